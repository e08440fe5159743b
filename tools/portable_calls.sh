#!/usr/bin/env bash
# Lists every use of an interface that only some POSIX systems have (Linux's
# epoll, signalfd, pipe2, pidfds, /proc and the like) that is not inside a
# preprocessor condition, where a portable path can stand beside it. Files
# are C++ sources and headers, named or found under the named folders;
# comments do not count.
#
#   tools/portable_calls.sh PATH...     exit status 1 when something is listed
set -euo pipefail
if (($# == 0)); then
    echo "usage: $0 PATH..." >&2
    exit 2
fi

# One extended regular expression per line; \< and \> mark the ends of a
# name (spelled out below: not every awk knows them).
names='
\<epoll_
\<signalfd
\<pipe2[[:space:]]*\(
\<accept4
\<dup3[[:space:]]*\(
\<ppoll[[:space:]]*\(
\<O_PATH\>
\<O_TMPFILE\>
\<close_range\>
\<CLOSE_RANGE_
\<pidfd_(open|send_signal|getfd)
\<SYS_[a-z]
\<syscall[[:space:]]*\(
\<memfd_create
\<inotify_
\<timerfd_
\<eventfd
\<getrandom[[:space:]]*\(
\<statx[[:space:]]*\(
\<renameat2
\<prctl[[:space:]]*\(
\<sendfile[[:space:]]*\(
\<execvpe
\<SOCK_CLOEXEC\>
\<SOCK_NONBLOCK\>
\<MSG_NOSIGNAL\>
\<ENOMEDIUM\>
\<EMEDIUMTYPE\>
\<secure_getenv
\<program_invocation_
\<get_current_dir_name
\<canonicalize_file_name
\<strchrnul
\<mempcpy
\<memrchr
\<rawmemchr
\<TEMP_FAILURE_RETRY
"/proc/
<linux/
<pty\.h>
<sys/(syscall|epoll|signalfd|eventfd|timerfd|inotify|prctl|sysinfo|sendfile)\.h>
<(malloc|mntent|features)\.h>
'
names=${names//'\<'/'(^|[^[:alnum:]_])'}
names=${names//'\>'/'([^[:alnum:]_]|$)'}

files=()
for path in "$@"; do
    if [[ -d $path ]]; then
        while IFS= read -r file; do files+=("$file"); done < <(find "$path" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
    else
        files+=("$path")
    fi
done
((${#files[@]})) || exit 0

# The names go through the environment: awk -v would take their backslashes
# for escapes.
NAMES=$names awk '
BEGIN { count = split(ENVIRON["NAMES"], pattern, "\n") }
FNR == 1 { depth = 0; inComment = 0 }
{
    line = $0
    # Block comments, then line comments, are no code.
    text = ""
    while (line != "") {
        if (inComment) {
            at = index(line, "*/")
            if (at == 0) { line = ""; break }
            line = substr(line, at + 2); inComment = 0
        } else {
            at = index(line, "/*")
            if (at == 0) { text = text line; line = ""; break }
            text = text substr(line, 1, at - 1); line = substr(line, at + 2); inComment = 1
        }
    }
    sub(/\/\/.*/, "", text)
    if (text ~ /^[[:space:]]*#[[:space:]]*if/) { depth++; next }
    if (text ~ /^[[:space:]]*#[[:space:]]*endif/) { if (depth > 0) depth--; next }
    if (depth > 0) next
    for (i = 1; i <= count; i++) {
        if (pattern[i] != "" && text ~ pattern[i]) {
            printf "%s:%d: outside a preprocessor condition: %s\n", FILENAME, FNR, $0
            found = 1
            break
        }
    }
}
END { exit found ? 1 : 0 }
' "${files[@]}"
