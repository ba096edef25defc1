#!/usr/bin/env bash
# The Windows command line on a console, under Wine on a pseudo-terminal
# (script(1) makes one): the key asked for twice without echo, Ctrl-C at the
# prompt and during a job, and the bar sized to the console.
#
#   tests/windows/console.sh LINUX_CLI WINDOWS_CLI_EXE
#
# Wine's environment (WINEPREFIX, a running wineserver) comes from the caller.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_CLI WINDOWS_CLI_EXE" >&2
    exit 2
fi
linux=$(realpath "$1")
windows=$(realpath "$2")

work=$(mktemp -d)
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -z "${session:-}" ] || kill "$session" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# What the console showed, without the cursor's escapes, carriage returns as
# line ends.
shown() {
    tr '\r' '\n' <screen | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g'
}

# Starts the command on a console of COLUMNS columns; keys go in through fd 3.
start() {
    local columns=$1
    shift
    rm -f keys screen
    mkfifo keys
    : >screen
    script -qefc "stty cols $columns; wine $(printf '%q ' "$windows" "$@"); echo \"status=\$?\"" \
        /dev/null <keys >screen &
    session=$!
    exec 3>keys
}

# Waits until the console shows TEXT; false after 30 s.
waitFor() {
    local i
    for ((i = 0; i < 300; i++)); do
        shown | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    return 1
}

finish() {
    exec 3>&-
    wait "$session" || true
    session=
}

head -c 1000 /dev/urandom >in
printf 'correct horse\n' >key

# Asked twice, echoed never; the Linux command line undoes the result.
start 80 encrypt in
if waitFor "Key:"; then
    printf 'correct horse\r' >&3
    waitFor "Key again:" || fail "the prompt did not ask again"
    printf 'correct horse\r' >&3
    waitFor "status=" || fail "the prompted job did not end"
else
    fail "no prompt"
fi
finish
shown | grep -q "status=0" || fail "prompted job: $(shown | tail -n 3)"
! shown | grep -q "correct horse" || fail "the key was echoed"
"$linux" decrypt -q -k key -o back in.enc && cmp -s back in ||
    fail "the prompted key's output does not decrypt with the key"
rm -f in.enc back

# Ctrl-C at the prompt ends the program with 130 and writes nothing.
start 80 encrypt in
waitFor "Key:" || fail "no prompt"
printf 'half a key\003' >&3
waitFor "status=" || fail "Ctrl-C did not end the prompt"
finish
shown | grep -q "status=130" || fail "Ctrl-C at the prompt: $(shown | tail -n 3)"
[ ! -e in.enc ] || fail "Ctrl-C at the prompt left in.enc"

# A long job on 60 columns: every bar fits, Ctrl-C ends it with 130, the bar
# is gone before the result line, and nothing is left behind.
truncate -s 4G big
start 60 encrypt -k key big
waitFor "MiB/s" || fail "no bar"
sleep 1
printf '\003' >&3
waitFor "status=" || fail "Ctrl-C did not end the job"
finish
shown | grep -q "status=130" || fail "Ctrl-C during the job: $(shown | tail -n 3)"
bars=$(shown | grep -c "MiB/s" || true)
[ "$bars" -ge 2 ] || fail "only $bars bars drawn"
while IFS= read -r line; do
    [ "${#line}" -lt 60 ] || fail "a bar of ${#line} characters on 60 columns: $line"
done < <(shown | grep "MiB/s")
# The erase (CR, ESC [ K) comes between the last bar and the result; the
# console's own cursor escapes aside.
sed 's/\x1b\[?25[lh]//g' screen | tr -d '\n' |
    grep -aq $'MiB/s[^\r]*\r\x1b\\[K[^\r]*big: Job interrupted' ||
    fail "the last bar was not erased before the result line"
leftover=$(ls -A | grep -v -x -e in -e key -e big -e keys -e screen || true)
[ -z "$leftover" ] || fail "the interrupted job left: $leftover"

echo "console: $failures failures" >&2
[ "$failures" -eq 0 ]
