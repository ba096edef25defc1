#!/usr/bin/env bash
# The Windows command line under Wine writes byte for byte what the Linux one
# writes, as a file job and as a stream, and each decrypts what the other
# encrypted: over sizes around the 128-byte block and key texts in ASCII,
# Windows-1252 letters and one of the code page's five unassigned positions.
#
#   tests/windows/compare_with_linux.sh LINUX_CLI WINDOWS_CLI_EXE
#
# The three parts can also run apart, for a Windows side on another machine
# (the emulated one of the 32-bit suites), in one folder that travels:
#   compare_with_linux.sh --linux-side DIR LINUX_CLI        the inputs and Linux's outputs
#   compare_with_linux.sh --windows-side DIR WINDOWS_CLI_EXE  Windows' outputs (win* files)
#   compare_with_linux.sh --check DIR LINUX_CLI             Linux decrypts Windows' outputs,
#                                                           and every pair is compared
# Each exits non-zero on a failure; --check reports the Windows side's too.
#
# Wine's environment (WINEPREFIX, a running wineserver) comes from the caller.
set -euo pipefail
self=$(realpath "$0")
usage() {
    echo "usage: $0 LINUX_CLI WINDOWS_CLI_EXE" >&2
    echo "       $0 --linux-side|--windows-side|--check DIR PROGRAM" >&2
    exit 2
}
program() {
    [ -f "$1" ] || { echo "no program at $1" >&2; exit 1; }
    realpath "$1"
}
# Wine turns the arguments into UTF-16 from the locale's character set.
export LC_ALL=C.UTF-8

sizes=(0 1 127 128 129 300 $((3 << 20)))
# name and key text; the last is U+0090, byte 0x90 in Windows-1252 as on Windows.
keys=(
    "ascii|correct horse"
    "western|Grüße, café"
    "unassigned|key"$'\xc2\x90'"end"
)
# The case's folder, and its input: a name with letters beyond ASCII, through
# the UTF-16 command line.
caseDir() { echo "case-$1-$2"; }
plainName() { echo "plain-$1-$2-é"; }

failures=0
record=
fail() {
    echo "FAILED: $*" >&2
    [ -z "$record" ] || echo "FAILED: $*" >>"$record"
    failures=$((failures + 1))
}
same() {  # same FILE FILE WHAT
    cmp -s "$1" "$2" || fail "$3"
}
forEachCase() {  # forEachCase FUNCTION: FUNCTION NAME SIZE WHAT, in the case's folder
    local entry name size
    for entry in "${keys[@]}"; do
        name=${entry%%|*}
        for size in "${sizes[@]}"; do
            (failures=0 && cd "$(caseDir "$name" "$size")" && "$1" "$name" "$size" "key $name, $size bytes") ||
                failures=$((failures + 1))
        done
    done
}

linuxSide() {
    local entry name size dir
    for entry in "${keys[@]}"; do
        name=${entry%%|*}
        printf '%s\n' "${entry#*|}" >"key-$name"
        for size in "${sizes[@]}"; do
            dir=$(caseDir "$name" "$size")
            mkdir "$dir"
            head -c "$size" /dev/urandom >"$dir/$(plainName "$name" "$size")"
        done
    done
    linuxCase() {
        local plain
        plain=$(plainName "$1" "$2")
        "$linux" encrypt -q -k "../key-$1" -o lin.enc "$plain" || fail "$3: Linux encrypt (status $?)"
        if [ "$2" -gt 0 ] && cmp -s lin.enc "$plain"; then
            fail "$3: encrypting changed nothing"
        fi
        [ "$failures" -eq 0 ]
    }
    forEachCase linuxCase
}

# The Windows side writes only win* files (and its own failures to
# win-failures.txt), so that they can be carried back on their own.
windowsSide() {
    windowsCase() {
        local plain
        plain=$(plainName "$1" "$2")
        rm -f win.enc win-stream.enc win.dec win-beside.enc
        win encrypt -q -k "../key-$1" -o win.enc "$plain" || fail "$3: Windows encrypt (status $?)"
        win encrypt -q -k "../key-$1" - <"$plain" >win-stream.enc ||
            fail "$3: Windows stream encrypt (status $?)"
        win decrypt -q -k "../key-$1" -o win.dec lin.enc || fail "$3: Windows decrypt (status $?)"
        # The default output name, beside the input, with the same name's
        # letters: once per key, for its largest input.
        if [ "$2" = "${sizes[-1]}" ]; then
            win encrypt -q -k "../key-$1" "$plain" || fail "$3: Windows encrypt beside (status $?)"
            mv -f "$plain.enc" win-beside.enc 2>/dev/null || fail "$3: no output beside the input"
        fi
        [ "$failures" -eq 0 ]
    }
    win() {
        wine "$windows" "$@"
    }
    record=$PWD/win-failures.txt
    : >"$record"
    forEachCase windowsCase
    [ ! -s "$record" ]
}

check() {
    if [ -s win-failures.txt ]; then
        echo "the Windows side's failures:" >&2
        sed 's/^/  /' win-failures.txt >&2
        failures=$((failures + $(grep -c '^FAILED' win-failures.txt)))
    fi
    checkCase() {
        local plain
        plain=$(plainName "$1" "$2")
        same lin.enc win.enc "$3: the Windows file job's bytes differ from Linux's"
        same lin.enc win-stream.enc "$3: the Windows stream's bytes differ from Linux's"
        rm -f lin.dec
        "$linux" decrypt -q -k "../key-$1" -o lin.dec win.enc || fail "$3: Linux decrypt (status $?)"
        same "$plain" lin.dec "$3: Linux does not decrypt the Windows output"
        same "$plain" win.dec "$3: Windows does not decrypt the Linux output"
        if [ "$2" = "${sizes[-1]}" ]; then
            same lin.enc win-beside.enc "$3: the output beside the input differs"
        fi
        [ "$failures" -eq 0 ]
    }
    forEachCase checkCase
    echo "compared $((${#keys[@]} * ${#sizes[@]})) sizes and keys: $failures failures" >&2
    [ "$failures" -eq 0 ]
}

case ${1:-} in
    --linux-side | --windows-side | --check)
        [ $# -eq 3 ] || usage
        given=$(program "$3")
        mkdir -p "$2"
        cd "$2"
        case $1 in
            --linux-side)
                linux=$given
                [ -z "$(ls -A)" ] || { echo "$2 is not empty" >&2; exit 1; }
                linuxSide
                ;;
            --windows-side)
                windows=$given
                windowsSide
                ;;
            --check)
                linux=$given
                check
                ;;
        esac
        ;;
    *)
        [ $# -eq 2 ] || usage
        linux=$(program "$1")
        windows=$(program "$2")
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        status=0
        "$self" --linux-side "$work" "$linux" || status=1
        "$self" --windows-side "$work" "$windows" || status=1
        "$self" --check "$work" "$linux" || status=1
        exit "$status"
        ;;
esac
