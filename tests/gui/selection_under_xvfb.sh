#!/usr/bin/env bash
# The real program on a virtual X server, started as a file manager starts
# it: three files with one key, typed again in its own box and not asked
# again for Enter after the result, a file whose output is another selected file
# left alone and a name that is not UTF-8 kept as its bytes; --decrypt
# selecting Decrypt; Escape during a long job answered Yes (the earlier
# output stays, no temporary, the dialog stays open) and No (the job
# finishes).
#   selection_under_xvfb.sh path/to/taviencrypt path/to/taviencrypt-cli
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1
cli=$2
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

source "$(dirname "$0")/xvfb_session.sh"

export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"

start_xvfb -screen 0 1024x768x24

caption='^Taviencrypt ver\. 0\.64$'
printf 'key from the test\n' >"$work/key"

# Starts the program with its arguments and types the key into it.
start_with_key() {
    "$program" "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(timeout 20 xdotool search --sync --name "$caption" | head -1)
    [ -n "$main" ] || { echo "no window with the caption" >&2; exit 1; }
    xdotool windowfocus --sync "$main"
    xdotool type --delay 5 'key from the test'
}

# Waits for a window named by the pattern, focuses it and presses a key.
# Only shown windows count: the toolkit's hidden leader window carries the
# program's name.
answer() {
    local window
    window=$(timeout "${3:-20}" xdotool search --sync --onlyvisible --name "$1" | head -1)
    [ -n "$window" ] || { echo "no window named $1" >&2; exit 1; }
    xdotool windowfocus --sync "$window"
    xdotool key "$2"
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    echo "window $1 stayed" >&2
    exit 1
}

# Escape ends the idle dialog with status 0.
close_dialog() {
    xdotool windowfocus --sync "$main"
    xdotool key Escape
    local status=0
    timeout 20 tail --pid="$app_pid" -f /dev/null || { echo "Escape did not end the program" >&2; exit 1; }
    wait "$app_pid" || status=$?
    app_pid=
    [ "$status" -eq 0 ] || { echo "the program exited with $status:" >&2; cat "$work/app.log" >&2; exit 1; }
}

# Three files, the third of them the first one's output, the second one's
# name not UTF-8: one key, one box.
mkdir "$work/three"
b=$(printf 'b\351.bin')  # Latin-1
head -c 5000 /dev/urandom >"$work/three/a.bin"
head -c 70000 /dev/urandom >"$work/three/$b"
head -c 300 /dev/urandom >"$work/three/a.bin.enc"
cp "$work/three/a.bin.enc" "$work/before"
start_with_key "$work/three/a.bin" "$work/three/$b" "$work/three/a.bin.enc"
xdotool key Return
# Several files to encrypt: the key once more, in a box of its own.
key_box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Taviencrypt$' | head -1)
[ -n "$key_box" ] || { echo "no box asks for the key again" >&2; exit 1; }
xdotool windowfocus --sync "$key_box"
xdotool type --delay 5 'key from the test'
answer '^Taviencrypt$' Return
answer '^Info$' Return
# Enter runs the batch again, under the key confirmed already.
rm "$work/three/$b.enc"
xdotool windowfocus --sync "$main"
xdotool key Return
answer '^Info$' Return
[ -e "$work/three/$b.enc" ] || { echo "Enter after the box did not run the batch again" >&2; exit 1; }
sleep 0.5
if xdotool search --onlyvisible --name '^Info$' >/dev/null 2>&1; then
    echo "more than one box after the selection" >&2
    exit 1
fi
cmp "$work/before" "$work/three/a.bin.enc"
expected=$(printf '%s\n' a.bin a.bin.enc a.bin.enc.enc "$b" "$b.enc" | LC_ALL=C sort)
[ "$(cd "$work/three" && printf '%s\n' * | LC_ALL=C sort)" = "$expected" ] ||
    { echo "after the selection:" >&2; ls -b "$work/three" >&2; exit 1; }
"$cli" decrypt --key-file "$work/key" "$work/three/$b.enc" "$work/three/a.bin.enc.enc" >/dev/null
cmp "$work/three/$b" "$work/three/$b.enc.dec"
cmp "$work/three/a.bin.enc" "$work/three/a.bin.enc.enc.dec"
close_dialog

# --decrypt: Enter decrypts.
rm "$work/three/$b.enc.dec"
start_with_key --decrypt "$work/three/$b.enc"
xdotool key Return
answer '^Info$' Return
[ ! -e "$work/three/$b.enc.enc" ] || { echo "--decrypt encrypted" >&2; exit 1; }
cmp "$work/three/$b" "$work/three/$b.enc.dec"
close_dialog

# Escape during a long job, answered Yes: the earlier output stays as it
# was, no temporary is left, and the dialog stays open.
mkdir "$work/large"
truncate -s 3G "$work/large/input"
printf 'earlier output' >"$work/large/input.enc"
start_with_key "$work/large/input"
xdotool key Return
sleep 1
xdotool key Escape
answer '^Taviencrypt$' y
answer '^Info$' Return
kill -0 "$app_pid" || { echo "the dialog did not stay open" >&2; exit 1; }
[ "$(ls -A "$work/large" | tr '\n' ' ')" = "input input.enc " ] ||
    { echo "after Yes, left:" >&2; ls -A "$work/large" >&2; exit 1; }
[ "$(cat "$work/large/input.enc")" = "earlier output" ] || { echo "the earlier output changed" >&2; exit 1; }
close_dialog

# Answered No, which is the default: the job finishes.
# The same 3 GiB: a job long enough that Escape lands in it on a fast disk.
rm "$work/large/input.enc"
start_with_key "$work/large/input"
xdotool key Return
sleep 1
xdotool key Escape
answer '^Taviencrypt$' Return
answer '^Info$' Return 120
[ "$(stat -c %s "$work/large/input.enc")" -eq $((3 << 30)) ] || { echo "after No, no whole output" >&2; exit 1; }
[ "$(ls -A "$work/large" | tr '\n' ' ')" = "input input.enc " ] ||
    { echo "after No, left:" >&2; ls -A "$work/large" >&2; exit 1; }
close_dialog
echo "ok: three files with one key, --decrypt, Escape answered Yes and No"
