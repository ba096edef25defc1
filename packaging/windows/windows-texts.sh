#!/usr/bin/env bash
# Makes text files read well in Windows editors, in place: CR LF line ends,
# and a byte-order mark on a UTF-8 text with letters beyond ASCII (without
# one, Notepad before Windows 10 reads it in the ANSI code page).
#   windows-texts.sh FILE...
set -euo pipefail
for text in "$@"; do
    sed -i 's/\r*$/\r/' "$text"
    if [ "$(head -c 3 "$text" | od -An -tx1 | tr -d ' \n')" != efbbbf ] &&
        LC_ALL=C grep -q '[^ -~[:cntrl:]]' "$text" &&
        iconv -f UTF-8 -t UTF-8 "$text" >/dev/null 2>&1; then
        sed -i '1s/^/\xef\xbb\xbf/' "$text"
    fi
done
