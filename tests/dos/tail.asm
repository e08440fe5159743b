; Stand-in for the game's DOS programs: appends "<NAME>:" and its own
; command tail (PSP offset 80h holds the length, 81h the bytes) plus CR LF
; to TAILS.TXT in the current directory, creating the file when it is
; missing.
;
; Assembled with -DIPX it then asks for the IPX driver (INT 2Fh, AX=7A00h)
; and appends "IPX:" and AL in hex. With the driver there it talks to the
; other nodes of the game, as many as its tail's -nodesN says (2 without
; it): it broadcasts "<", its tail and ">" on IPX socket 869Ch every quarter
; second and keeps the first whole text of each node that sends one, told
; apart by the node address the packet came from. Once it has heard all
; the others it goes on sending for two seconds, so that they hear it too;
; then it appends "PEER:" and the text of each node, in the order it heard
; them, and "PEER?" when fewer than all the others spoke within 30 seconds.
;
; Assembled with -DSERIAL it then uses the COM port its tail names (-comN)
; as the game does: with -dial NUMBER it sends ATDT NUMBER to the modem and
; waits for CONNECT; with -answer it waits for RING, sends ATA and waits for
; CONNECT; without either (null-modem) it talks at once. For a modem it
; appends "MODEM:" and what the modem said (CR and LF shown as "|").
;
; Talking to the other side of a serial link: it sends "<", its tail and ">" every quarter
; second and appends "PEER:" and the first whole "<...>" text that arrives
; from the other side, or "PEER?" and what arrived when none did within 30
; seconds; it goes on sending for two seconds after it received, so the
; other side gets its text too.
;
; Build: nasm -f bin -DNAME='"DOOM"' [-DIPX|-DSERIAL] -o DOOM.EXE tail.asm
; DOS loads an image without the EXE header as a .COM program, whatever its
; name ends with.

        cpu 8086
        org 100h

%ifndef NAME
%define NAME "TAIL"
%endif

TICKS_PER_QUARTER equ 5         ; the BIOS clock ticks 18.2 times a second
TICKS_TWO_SECONDS equ 36
TICKS_30_SECONDS equ 546

start:
        ; The tail, without its CR, as the program's own copy.
        cld
        xor ch, ch
        mov cl, [80h]
        mov [tailLength], cx
        mov si, 81h
        mov di, tail
        rep movsb

        mov dx, marker
        mov cx, markerEnd - marker
        call append
        mov dx, tail
        mov cx, [tailLength]
        call append
        call appendLineEnd

%ifdef IPX
        call ipxLink
%endif
%ifdef SERIAL
        call serialLink
%endif

        mov ax, 4C00h
        int 21h

fail:
        mov ax, 4C01h
        int 21h

; Appends CX bytes at DS:DX to TAILS.TXT.
append:
        push cx
        push dx
        mov ax, 3D01h           ; open for writing
        mov dx, fileName
        int 21h
        jnc .opened
        mov ah, 3Ch             ; create, no attributes
        xor cx, cx
        mov dx, fileName
        int 21h
        jc fail
.opened:
        mov bx, ax
        mov ax, 4202h           ; seek to the end
        xor cx, cx
        xor dx, dx
        int 21h
        jc fail
        pop dx
        pop cx
        mov ah, 40h
        int 21h
        jc fail
        mov ah, 3Eh             ; close
        int 21h
        jc fail
        ret

appendLineEnd:
        mov dx, crlf
        mov cx, 2
        jmp append

; Appends AL as two hex digits.
appendHex:
        mov ah, al
        mov cl, 4
        shr al, cl
        call hexDigit
        mov [hexBuffer], al
        mov al, ah
        and al, 0Fh
        call hexDigit
        mov [hexBuffer + 1], al
        mov dx, hexBuffer
        mov cx, 2
        jmp append

hexDigit:
        add al, '0'
        cmp al, '9'
        jbe .done
        add al, 'A' - '9' - 1
.done:
        ret

%ifdef IPX
%define LINK
%endif
%ifdef SERIAL
%define LINK
%endif

%ifdef LINK

; The low word of the BIOS tick count in AX.
now:
        push ds
        xor ax, ax
        mov ds, ax
        mov ax, [046Ch]
        pop ds
        ret

; Sets the deadline BX ticks from now.
setDeadline:
        call now
        add ax, bx
        mov [deadline], ax
        ret

; Carry set once the deadline has passed.
pastDeadline:
        call now
        sub ax, [deadline]
        cmp ax, 8000h           ; AX - deadline stays "negative" until then
        ret

; The exchange with the other side through two routines of the link:
; [sendText] sends "<", the tail and ">"; [receiveByte] gives the next byte
; that arrived in AL with carry clear, or carry set when none waits.
exchange:
        mov bx, TICKS_30_SECONDS
        call setDeadline
        mov word [heardLength], 0
        mov byte [peerState], 0
        call now
        mov [nextSend], ax
.round:
        call now
        sub ax, [nextSend]
        js .receive
        call now
        add ax, TICKS_PER_QUARTER
        mov [nextSend], ax
        call [sendText]
.receive:
        call pastDeadline
        jc .done
        call [receiveByte]
        jc .round
        cmp byte [peerState], 2
        je .round
        cmp al, '<'
        jne .notStart
        mov word [heardLength], 0
        mov byte [peerState], 1
        jmp .round
.notStart:
        cmp byte [peerState], 1
        jne .round
        cmp al, '>'
        jne .collect
        mov byte [peerState], 2
        mov bx, TICKS_TWO_SECONDS   ; long enough for the other side to hear us
        call setDeadline
        jmp .round
.collect:
        call keepHeard
        jmp .round
.done:
        mov dx, peerLabel
        cmp byte [peerState], 2
        je .heardPeer
        mov dx, noPeerLabel
.heardPeer:
        mov cx, 5
        call append
        mov dx, heard
        mov cx, [heardLength]
        call append
        jmp appendLineEnd

; Adds AL to `heard` while there is room.
keepHeard:
        mov bx, [heardLength]
        cmp bx, heardEnd - heard
        jae .full
        mov [heard + bx], al
        inc word [heardLength]
.full:
        ret

; Finds the CX bytes at SI in the tail; AX = the offset after them, carry
; clear, or carry set when they are not there.
findInTail:
        mov [needle], si
        mov [needleLength], cx
        xor bx, bx
.next:
        mov ax, [tailLength]
        sub ax, bx
        cmp ax, [needleLength]
        jb .missing
        mov si, [needle]
        mov di, tail
        add di, bx
        mov cx, [needleLength]
        repe cmpsb
        je .found
        inc bx
        jmp .next
.found:
        mov ax, bx
        add ax, [needleLength]
        clc
        ret
.missing:
        stc
        ret

peerLabel db "PEER:"
noPeerLabel db "PEER?"
sendText dw 0
receiveByte dw 0
deadline dw 0
nextSend dw 0
needle  dw 0
needleLength dw 0
peerState db 0
heardLength dw 0
heard   times 200 db 0
heardEnd:
%endif

%ifdef IPX

IPX_SOCKET equ 869Ch            ; as the IPX header holds it: high byte first
PEER_ROOM equ 3                 ; the others of a game of four
PEER_TEXT_ROOM equ 128          ; a tail and more

ipxLink:
        mov ax, 7A00h
        int 2Fh
        mov [ipxState], al
        mov [ipxEntry], di
        mov [ipxEntry + 2], es
        push cs
        pop es
        mov dx, ipxLabel
        mov cx, 4
        call append
        mov al, [ipxState]
        call appendHex
        call appendLineEnd
        cmp byte [ipxState], 0FFh
        jne .done

        mov [listenSegment], cs
        mov [sendSegment], cs
        mov bx, 0009h           ; our own address, to know our packets
        mov si, ownAddress
        call ipx
        mov al, 0               ; open the socket until the program ends
        mov dx, IPX_SOCKET
        mov bx, 0000h
        call ipx
        cmp al, 0
        jne .done
        call listen
        call ipxExchange
        mov dx, IPX_SOCKET
        mov bx, 0001h           ; close the socket
        call ipx
.done:
        ret

; Calls the IPX driver with BX as the function and ES = DS = CS.
ipx:
        push cs
        pop es
        call far [ipxEntry]
        push cs
        pop ds
        push cs
        pop es
        ret

listen:
        mov si, listenBlock
        mov bx, 0004h
        jmp ipx

ipxSendText:
        cmp byte [sendBlock + 8], 0     ; the last packet still on its way
        jne .busy
        mov al, '<'
        mov di, sendData
        stosb
        mov si, tail
        mov cx, [tailLength]
        rep movsb
        mov al, '>'
        stosb
        mov ax, di
        sub ax, sendHeader
        mov [sendSize], ax
        xchg al, ah
        mov [sendHeader + 2], ax        ; the length, high byte first
        mov si, sendBlock
        mov bx, 0003h
        call ipx
.busy:
        mov bx, 000Ah           ; relinquish control
        jmp ipx

; The exchange with the other nodes (see the top of the file).
ipxExchange:
        mov byte [peersWanted], 1
        mov si, nodesOption
        mov cx, 6
        call findInTail
        jc .counted
        mov bx, ax
        cmp bx, [tailLength]
        jae .counted
        mov al, [tail + bx]
        sub al, '2'
        cmp al, PEER_ROOM - 1
        ja .counted
        inc al
        mov [peersWanted], al
.counted:
        mov bx, TICKS_30_SECONDS
        call setDeadline
        mov byte [peerCount], 0
        call now
        mov [nextSend], ax
.round:
        call now
        sub ax, [nextSend]
        js .receive
        call now
        add ax, TICKS_PER_QUARTER
        mov [nextSend], ax
        call ipxSendText
.receive:
        call pastDeadline
        jc .done
        call ipxReceivePacket
        jc .round
        mov al, [peerCount]
        cmp al, [peersWanted]
        jb .round
        mov bx, TICKS_TWO_SECONDS   ; long enough for the others to hear us
        call setDeadline
        jmp .round
.done:
        mov byte [peerIndex], 0
.write:
        mov al, [peerIndex]
        cmp al, [peerCount]
        jae .written
        mov dx, peerLabel
        mov cx, 5
        call append
        call peerSlot
        lea dx, [peerTexts + bx]
        mov cx, [peerLengths + si]
        call append
        call appendLineEnd
        inc byte [peerIndex]
        jmp .write
.written:
        mov al, [peerCount]
        cmp al, [peersWanted]
        jae .end
        mov dx, noPeerLabel
        mov cx, 5
        call append
        call appendLineEnd
.end:
        ret

; BX = the offset of entry [peerIndex] of peerTexts, SI that of peerLengths,
; DI its node in peerNodes.
peerSlot:
        xor ah, ah
        mov al, [peerIndex]
        mov si, ax
        shl si, 1
        mov di, ax
        mov cl, 6
        mul cl
        add ax, peerNodes
        xchg ax, di
        inc cl
        shl ax, cl
        mov bx, ax
        ret

; Takes the packet that arrived, if one did, and listens again. Carry clear
; when it was the text of a node not heard before, which is then kept (while
; fewer than all the others are known).
ipxReceivePacket:
        cmp byte [listenBlock + 8], 0   ; still listening
        jne .none
        cmp byte [listenBlock + 9], 0   ; completion code
        jne .again
        ; Our own broadcast coming back is not another node's.
        mov si, receiveHeader + 16h
        mov di, ownAddress + 4
        mov cx, 6
        repe cmpsb
        je .again
        mov ah, [receiveHeader + 2]
        mov al, [receiveHeader + 3]
        sub ax, 30 + 2                  ; the header, "<" and ">"
        jb .again
        cmp ax, PEER_TEXT_ROOM
        ja .again
        mov [textLength], ax
        cmp byte [receiveData], '<'
        jne .again
        mov bx, ax
        cmp byte [receiveData + 1 + bx], '>'
        jne .again
        mov al, [peerCount]
        cmp al, [peersWanted]
        jae .again
        mov byte [peerIndex], 0
.known:
        mov al, [peerIndex]
        cmp al, [peerCount]
        jae .new
        call peerSlot
        mov si, receiveHeader + 16h
        mov cx, 6
        repe cmpsb
        je .again
        inc byte [peerIndex]
        jmp .known
.new:
        call peerSlot
        mov ax, [textLength]
        mov [peerLengths + si], ax
        mov si, receiveHeader + 16h
        mov cx, 6
        rep movsb
        lea di, [peerTexts + bx]
        mov si, receiveData + 1
        mov cx, ax
        rep movsb
        inc byte [peerCount]
        call listen
        clc
        ret
.again:
        call listen
.none:
        stc
        ret

ipxLabel db "IPX:"
nodesOption db "-nodes"
ipxState db 0
ipxEntry dd 0
ownAddress times 10 db 0
peersWanted db 0
peerCount db 0
peerIndex db 0
textLength dw 0
peerNodes times PEER_ROOM * 6 db 0
peerLengths times PEER_ROOM dw 0
peerTexts times PEER_ROOM * PEER_TEXT_ROOM db 0

; Event control blocks: link, service routine, in use, completion code,
; socket, workspaces, immediate address, one fragment.
listenBlock:
        dd 0, 0
        db 0, 0
        dw IPX_SOCKET
        times 16 db 0
        times 6 db 0
        dw 1
        dw receiveHeader
listenSegment dw 0
        dw receiveEnd - receiveHeader
sendBlock:
        dd 0, 0
        db 0, 0
        dw IPX_SOCKET
        times 16 db 0
        times 6 db 0FFh         ; immediate address: broadcast
        dw 1
        dw sendHeader
sendSegment dw 0
sendSize dw 0
sendHeader:
        dw 0FFFFh, 0
        db 0, 4                 ; transport control, packet type
        times 4 db 0            ; destination network: this one
        times 6 db 0FFh         ; destination node: everyone
        dw IPX_SOCKET
        times 12 db 0           ; source, filled in by the driver
sendData times 132 db 0
receiveHeader times 30 db 0
receiveData times 546 db 0
receiveEnd:
%endif

%ifdef SERIAL

; Sends AL; gives up on the byte when the transmitter stays busy.
sendByte:
        push ax
        mov cx, 0FFFFh
        mov dx, [comBase]
        add dx, 5
.wait:
        in al, dx
        test al, 20h            ; transmitter holding register empty
        jnz .ready
        loop .wait
.ready:
        pop ax
        mov dx, [comBase]
        out dx, al
        ret

; Sends CX bytes at SI.
sendBytes:
        jcxz .done
.next:
        lodsb
        push cx
        call sendByte
        pop cx
        loop .next
.done:
        ret

serialSendText:
        mov al, '<'
        call sendByte
        mov si, tail
        mov cx, [tailLength]
        call sendBytes
        mov al, '>'
        jmp sendByte

serialReceiveByte:
        mov dx, [comBase]
        add dx, 5
        in al, dx
        test al, 01h            ; data ready
        jz .none
        mov dx, [comBase]
        in al, dx
        clc
        ret
.none:
        stc
        ret

; Keeps what the modem says in `heard` until it ends with the CX bytes at
; SI; carry set when the deadline passes first.
listenFor:
        mov [needle], si
        mov [needleLength], cx
.poll:
        call pastDeadline
        jc .timeout
        call serialReceiveByte
        jc .poll
        cmp al, 13
        je .bar
        cmp al, 10
        jne .keep
.bar:
        mov al, '|'
.keep:
        call keepHeard
        mov bx, [heardLength]
        cmp bx, [needleLength]
        jb .poll
        sub bx, [needleLength]
        lea di, [heard + bx]
        mov si, [needle]
        mov cx, [needleLength]
        repe cmpsb
        jne .poll
        clc
        ret
.timeout:
        stc
        ret

serialLink:
        mov si, comOption
        mov cx, 4
        call findInTail
        jc .done
        mov bx, ax
        mov al, [tail + bx]
        sub al, '1'
        cmp al, 3
        ja .done
        xor ah, ah
        shl ax, 1
        mov bx, ax
        push ds
        xor ax, ax
        mov ds, ax
        mov ax, [0400h + bx]    ; the port's base in the BIOS data area
        pop ds
        mov [comBase], ax
        test ax, ax
        jz .done

        ; 115200 baud, 8 bits, no parity, 1 stop bit, no interrupts,
        ; FIFOs on, DTR and RTS.
        mov dx, ax
        add dx, 3
        mov al, 80h
        out dx, al
        mov dx, [comBase]
        mov al, 1
        out dx, al
        inc dx
        xor al, al
        out dx, al
        add dx, 2
        mov al, 03h
        out dx, al
        mov dx, [comBase]
        inc dx
        xor al, al
        out dx, al
        inc dx
        mov al, 07h
        out dx, al
        add dx, 2
        mov al, 03h
        out dx, al

        mov word [sendText], serialSendText
        mov word [receiveByte], serialReceiveByte
        mov si, dialOption
        mov cx, 6
        call findInTail
        jnc .dial
        mov si, answerOption
        mov cx, 7
        call findInTail
        jnc .answer
        jmp exchange

.dial:
        ; ATDT and the number: the tail up to the next blank or its end.
        mov bx, ax
        mov si, atdt
        mov cx, 4
        call sendBytes
.digit:
        cmp bx, [tailLength]
        jae .dialled
        mov al, [tail + bx]
        cmp al, ' '
        je .dialled
        push bx
        call sendByte
        pop bx
        inc bx
        jmp .digit
.dialled:
        mov al, 13
        call sendByte
        jmp .awaitConnect

.answer:
        mov bx, TICKS_30_SECONDS
        call setDeadline
        mov si, ring
        mov cx, 4
        call listenFor
        jc .modemDone
        mov si, ata
        mov cx, 4
        call sendBytes
.awaitConnect:
        mov bx, TICKS_30_SECONDS
        call setDeadline
        mov si, connect
        mov cx, 7
        call listenFor
.modemDone:
        pushf
        mov dx, modemLabel
        mov cx, 6
        call append
        mov dx, heard
        mov cx, [heardLength]
        call append
        call appendLineEnd
        popf
        jc .done
        jmp exchange
.done:
        ret

comOption db "-com"
dialOption db "-dial "
answerOption db "-answer"
atdt    db "ATDT"
ata     db "ATA", 13
ring    db "RING"
connect db "CONNECT"
modemLabel db "MODEM:"
comBase dw 0
%endif

fileName db "TAILS.TXT", 0
marker  db NAME, ":"
markerEnd:
crlf    db 13, 10
hexBuffer db 0, 0
tailLength dw 0
tail    times 128 db 0
