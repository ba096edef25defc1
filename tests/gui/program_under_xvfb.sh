#!/usr/bin/env bash
# The real program on a virtual X server: it starts with its caption, a job
# typed into it writes the right file, and Escape ends the process. Started
# with a file, the field holds it; without a display it says so and exits 1;
# a signal or a lost display during a job leaves no file behind.
#   program_under_xvfb.sh path/to/taviencrypt path/to/taviencrypt-cli
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1
cli=$2
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

source "$(dirname "$0")/xvfb_session.sh"

# No session bus: the toolkit would otherwise use the machine's, or start one
# that writes into the scratch home.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
unset WAYLAND_DISPLAY

# Without a display: one line that points to the command line, exit 1.
for display in "" ":987"; do
    status=0
    env -u QT_QPA_PLATFORM DISPLAY="$display" "$program" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || { echo "without a display ('$display'): exit $status" >&2; cat "$work/err" >&2; exit 1; }
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q 'taviencrypt-cli' "$work/err" ||
        { echo "without a display: not one line naming taviencrypt-cli:" >&2; cat "$work/err" >&2; exit 1; }
done
"$program" --version | grep -qx 'Taviencrypt ver\. 0\.64'
"$program" --help | grep -q '^Usage: taviencrypt \[--encrypt|--decrypt\] \[FILE\.\.\.\]'

start_xvfb -screen 0 1024x768x24

head -c 5000 /dev/urandom >"$work/input.bin"
printf 'key from the test\n' >"$work/key"

# A home of its own, to see that the program writes nothing there.
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"

# Started with a file, as a file manager does: the field holds it, so a key
# and Enter run the job on it.
"$program" "$work/input.bin" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(timeout 20 xdotool search --sync --name '^Taviencrypt ver\. 0\.64$' | head -1)
[ -n "$main" ] || { echo "no window with the caption" >&2; exit 1; }

xdotool windowfocus --sync "$main"
xdotool type --delay 5 'key from the test'
xdotool key Return

info=$(timeout 20 xdotool search --sync --name '^Info$' | head -1)
[ -n "$info" ] || { echo "no Info box after the job" >&2; exit 1; }
xdotool windowfocus --sync "$info"
xdotool key Return
for _ in $(seq 100); do
    xdotool search --name '^Info$' >/dev/null 2>&1 || break
    sleep 0.1
done

[ -f "$work/input.bin.enc" ] || { echo "no output file" >&2; exit 1; }
"$cli" decrypt --key-file "$work/key" "$work/input.bin.enc" >/dev/null
cmp "$work/input.bin" "$work/input.bin.enc.dec"

# Search opens the chooser. The button's centre, from its place in the
# dialog's 218 x 113 units, as a fraction of the window's size.
eval "$(xdotool getwindowgeometry --shell "$main")"
before=$(xdotool search --onlyvisible --name '.' 2>/dev/null | sort || true)
xdotool mousemove --window "$main" $((WIDTH * 32 / 218)) $((HEIGHT * 90 / 113)) click 1
# Window searches can race a window that is going away; an empty answer is retried.
visible() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort || true; }
for _ in $(seq 100); do
    chooser=$(comm -13 <(echo "$before") <(visible) | head -1)
    [ -n "$chooser" ] && [ "$chooser" != "$main" ] && break
    chooser=
    sleep 0.1
done
[ -n "$chooser" ] || { echo "Search opened no chooser" >&2; exit 1; }
xdotool windowfocus --sync "$chooser"
xdotool key Escape
for _ in $(seq 100); do
    visible | grep -qx "$chooser" || break
    sleep 0.1
done

xdotool windowfocus --sync "$main"
xdotool key Escape
for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    echo "Escape did not end the program" >&2
    exit 1
fi
status=0
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || { echo "the program exited with $status:" >&2; cat "$work/app.log" >&2; exit 1; }
app_pid=
left=$(find "$work/home" -type f)
[ -z "$left" ] || { echo "the program wrote: $left" >&2; exit 1; }

# A job that is ended by SIGTERM, and one whose display goes away, leave
# nothing beside their input; neither ends in an abort.
mkdir "$work/large"
truncate -s 3G "$work/large/input"
job_then() {
    "$program" "$work/large/input" >"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(timeout 20 xdotool search --sync --name '^Taviencrypt ver\. 0\.64$' | head -1)
    xdotool windowfocus --sync "$main"
    xdotool type --delay 5 'key'
    xdotool key Return
    sleep 1
    eval "$1"
    status=0
    wait "$app_pid" || status=$?
    app_pid=
    left=$(ls -A "$work/large")
    [ "$left" = input ] || { echo "after '$1' during a job, left: $left" >&2; exit 1; }
}
job_then 'kill -TERM "$app_pid"'
[ "$status" -eq $((128 + 15)) ] || { echo "SIGTERM during a job: exit $status" >&2; cat "$work/app.log" >&2; exit 1; }
job_then 'kill "$xvfb_pid"'
xvfb_pid=
[ "$status" -eq 1 ] || { echo "lost display during a job: exit $status" >&2; cat "$work/app.log" >&2; exit 1; }

# The key may not be read from a core dump or by a debugger of the same user:
# the process's files in /proc then belong to root, not to its user.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$work"
    QT_QPA_PLATFORM=offscreen HOME=/nonexistent \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$program" >/dev/null 2>&1 &
    app_pid=$!
    owner=
    for _ in $(seq 100); do
        [ "$(readlink "/proc/$app_pid/exe" 2>/dev/null)" = "$(readlink -f "$program")" ] &&
            owner=$(stat -c %u "/proc/$app_pid/status") && [ "$owner" = 0 ] && break
        sleep 0.05
    done
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    [ "$owner" = 0 ] || { echo "the process stayed dumpable (owner $owner)" >&2; exit 1; }
fi
echo "ok: no display, file argument, job, chooser, Escape, nothing stored, signal and lost display, not dumpable"
