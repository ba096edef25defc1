#!/usr/bin/env bash
# A Wayland session whose compositor also serves X clients (XWayland): the
# dialog goes through X, where its boxes open over it as windows transient
# for it, instead of wherever the compositor opens a new window. (A platform
# the user names is the display route test's: the toolkit's Wayland client
# cannot run on a compositor without a seat, as this one is.) Needs weston,
# Xwayland and the toolkit's Wayland plugin; without them it is skipped.
#   program_under_wayland.sh path/to/taviencrypt
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1
skip() { echo "skipped: $*" >&2; exit 77; }
for tool in weston Xwayland xdotool xprop; do
    command -v "$tool" >/dev/null || skip "no $tool"
done
plugins=$(sed -n 's/^QT_INSTALL_PLUGINS:\(.*\)$/\1/p' < <(qtpaths6 --query 2>/dev/null || true))
[ -z "$plugins" ] && plugins=$(dirname "$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' -print -quit)")/..
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 || skip "no Wayland plugin for the toolkit"

work=$(mktemp -d)
weston_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
# Xwayland's sockets go where every X server's do.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix

# A compositor without a screen, with XWayland; it names the X display it serves.
socket=taviencrypt-test
weston --backend=headless-backend.so --xwayland --socket="$socket" --idle-time=0 \
    --width=1024 --height=768 >"$work/weston.log" 2>&1 &
weston_pid=$!
display=
for _ in $(seq 100); do
    display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log")
    [ -n "$display" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$display" ] || { echo "weston did not start with XWayland" >&2; cat "$work/weston.log" >&2; exit 1; }
# What a Wayland session sets; the toolkit picks Wayland by it when it may.
export WAYLAND_DISPLAY=$socket DISPLAY=$display XDG_SESSION_TYPE=wayland
unset QT_QPA_PLATFORM XAUTHORITY

# Nothing named: the dialog is an X window, and its box is transient for it.
"$program" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(timeout 20 xdotool search --sync --name '^Taviencrypt ver\. 0\.64$' | head -1) || true
[ -n "$main" ] || { echo "the dialog is not an X window" >&2; cat "$work/app.log" >&2; exit 1; }
xdotool windowactivate "$main" 2>/dev/null || true
xdotool windowfocus "$main"
sleep 0.3
# OK without a key: the "Error" box.
xdotool key --window "$main" Return
box=$(timeout 10 xdotool search --sync --name '^Error$' | head -1) || true
[ -n "$box" ] || { echo "no Error box on X" >&2; exit 1; }
owner=$(xprop -id "$box" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ -n "$owner" ] && [ $((owner)) -eq "$main" ] ||
    { echo "the box is transient for '$owner', not the dialog ($main)" >&2; exit 1; }
echo "the dialog goes through X under a Wayland session, and its box is transient for it"
