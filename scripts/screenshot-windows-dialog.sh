#!/usr/bin/env bash
# Takes a picture of the real Windows dialog under Wine on a virtual X server,
# in a Wine desktop so that the window has its frame and caption, with a key
# typed and a file given, for the README.
#   scripts/screenshot-windows-dialog.sh [build folder] [output.png]
# The build folder is a Windows cross-build with the programs (default
# build-windows/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-windows}" && pwd)
out=${2:-$top/docs/taviencrypt-dialog-windows.png}
program=$build/bin/taviencrypt.exe
for tool in Xvfb xdotool import convert wine wineboot wineserver; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/build-windows.sh installs it)" >&2; exit 1; }
done
[ -f "$program" ] || { echo "no $program: build first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display from 97 up, apart from the Linux tests' ones.
mkfifo "$work/display"
exec 3<>"$work/display"
display=
for number in $(seq 97 140); do
    Xvfb ":$number" -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    while kill -0 "$xvfb_pid" 2>/dev/null; do
        if read -r -t 0.2 display <&3; then
            break 2
        fi
    done
    xvfb_pid=
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# A prefix of its own, thrown away afterwards.
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wineserver -w

mkdir -p "$work/app"
cp "$program" "$build/bin/libquorvel.dll" "$work/app/"
# A path that reads well in the picture.
(cd "$work" && exec wine explorer /desktop=shot,480x300 "$work/app/taviencrypt.exe" \
    'C:\Users\Public\Documents\notes.txt') >/dev/null 2>&1 &
window=$(timeout 60 xdotool search --sync --name '^Taviencrypt ver' | head -1)
[ -n "$window" ] || { echo "the dialog did not appear" >&2; exit 1; }
xdotool windowfocus --sync "$window"
xdotool type --delay 20 'correct horse'
sleep 1  # the caret and the last character drawn
desktop=$(xdotool search --name '^shot - Wine desktop$' | head -1)
mkdir -p "$(dirname "$out")"
import -window "${desktop:-root}" "$work/desktop.png"
# The dialog's frame only: everything that is not the desktop's background.
convert "$work/desktop.png" -fuzz 2% -trim +repage "$out"
echo "wrote $out"
