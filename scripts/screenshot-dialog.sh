#!/usr/bin/env bash
# Takes a picture of the real dialog under a virtual X server, with a key
# typed and a file given, for the README.
#   scripts/screenshot-dialog.sh [build folder] [output.png]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$top/docs/taviencrypt-dialog.png}
program=$build/app/gui/taviencrypt
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/display"
exec 3<>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 display <&3
export DISPLAY=":$display"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" HOME="$work"

# A path that reads well in the picture.
mkdir -p "$work/Documents"
printf 'notes\n' >"$work/Documents/notes.txt"
(cd "$work" && exec "$program" Documents/notes.txt) >/dev/null 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --name '^Taviencrypt ver' | head -1)
xdotool windowfocus --sync "$window"
xdotool type --delay 5 'correct horse'
sleep 0.5  # the caret and the last character drawn
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "wrote $out"
