#!/usr/bin/env bash
# The Windows command line under Wine writes byte for byte what the Linux one
# writes, as a file job and as a stream, and each decrypts what the other
# encrypted: over sizes around the 128-byte block and key texts in ASCII,
# Windows-1252 letters and one of the code page's five unassigned positions.
#
#   tests/windows/compare_with_linux.sh LINUX_CLI WINDOWS_CLI_EXE
#
# Wine's environment (WINEPREFIX, a running wineserver) comes from the caller.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_CLI WINDOWS_CLI_EXE" >&2
    exit 2
fi
linux=$(realpath "$1")
windows=$(realpath "$2")
for program in "$linux" "$windows"; do
    [ -f "$program" ] || { echo "no program at $program" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Wine turns the arguments into UTF-16 from the locale's character set.
export LC_ALL=C.UTF-8

sizes=(0 1 127 128 129 300 $((3 << 20)))
# name and key text; the last is U+0090, byte 0x90 in Windows-1252 as on Windows.
keys=(
    "ascii|correct horse"
    "western|Grüße, café"
    "unassigned|key"$'\xc2\x90'"end"
)

failures=0
cases=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
same() {  # same FILE FILE WHAT
    cmp -s "$1" "$2" || fail "$3"
}
win() {
    wine "$windows" "$@"
}

for entry in "${keys[@]}"; do
    name=${entry%%|*}
    printf '%s\n' "${entry#*|}" >"key-$name"
    for size in "${sizes[@]}"; do
        what="key $name, $size bytes"
        cases=$((cases + 1))
        # A file name with letters beyond ASCII, through the UTF-16 command line.
        plain="plain-$name-$size-é"
        head -c "$size" /dev/urandom >"$plain"
        rm -f lin.enc win.enc win-stream.enc lin.dec win.dec

        "$linux" encrypt -q -k "key-$name" -o lin.enc "$plain" || fail "$what: Linux encrypt (status $?)"
        win encrypt -q -k "key-$name" -o win.enc "$plain" || fail "$what: Windows encrypt (status $?)"
        win encrypt -q -k "key-$name" - <"$plain" >win-stream.enc ||
            fail "$what: Windows stream encrypt (status $?)"
        same lin.enc win.enc "$what: the Windows file job's bytes differ from Linux's"
        same lin.enc win-stream.enc "$what: the Windows stream's bytes differ from Linux's"
        if [ "$size" -gt 0 ] && cmp -s lin.enc "$plain"; then
            fail "$what: encrypting changed nothing"
        fi

        "$linux" decrypt -q -k "key-$name" -o lin.dec win.enc || fail "$what: Linux decrypt (status $?)"
        win decrypt -q -k "key-$name" -o win.dec lin.enc || fail "$what: Windows decrypt (status $?)"
        same "$plain" lin.dec "$what: Linux does not decrypt the Windows output"
        same "$plain" win.dec "$what: Windows does not decrypt the Linux output"
    done
    # The default output name, beside the input, with the same name's letters.
    win encrypt -q -k "key-$name" "$plain" || fail "key $name: Windows encrypt beside (status $?)"
    same lin.enc "$plain.enc" "key $name: the output beside the input differs"
done

echo "compared $cases sizes and keys: $failures failures" >&2
[ "$failures" -eq 0 ]
