; Test program for DOS: appends "<NAME>:" and its own command tail (PSP
; offset 80h holds the length, 81h the bytes) plus CR LF to TAILS.TXT in the
; current directory, creating the file when it is missing.
; Build: nasm -f bin -DNAME='"DOOM"' -o DOOM.EXE tail.asm
; DOS loads an image without the EXE header as a .COM program, whatever its
; name ends with.

        org 100h

%ifndef NAME
%define NAME "TAIL"
%endif

start:
        mov ax, 3D01h           ; open for writing
        mov dx, fileName
        int 21h
        jnc opened
        mov ah, 3Ch             ; create, no attributes
        xor cx, cx
        mov dx, fileName
        int 21h
        jc failed
opened:
        mov bx, ax
        mov ax, 4202h           ; seek to the end
        xor cx, cx
        xor dx, dx
        int 21h
        jc failed

        mov ah, 40h             ; the program's marker
        mov cx, markerEnd - marker
        mov dx, marker
        int 21h
        jc failed

        mov ah, 40h             ; the tail itself
        xor ch, ch
        mov cl, [80h]
        mov dx, 81h
        int 21h
        jc failed

        mov ah, 40h             ; CR LF
        mov cx, 2
        mov dx, crlf
        int 21h
        jc failed

        mov ah, 3Eh             ; close
        int 21h
        jc failed
        mov ax, 4C00h
        int 21h

failed:
        mov ax, 4C01h
        int 21h

fileName db "TAILS.TXT", 0
marker  db NAME, ":"
markerEnd:
crlf    db 13, 10
