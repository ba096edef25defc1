#!/usr/bin/env bash
# An X server that answers but refuses the client (it wants a cookie the
# client lacks, as after su without the user's authority): the program says
# it has no display, in its one line, and exits 1 instead of aborting. With
# the cookie, the same server shows the dialog.
#   refused_display.sh path/to/taviencrypt
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1
for tool in Xvfb xauth xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

source "$(dirname "$0")/xvfb_session.sh"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export HOME="$work/home"
mkdir -p "$HOME"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# The server reads every cookie of its -auth file, whatever display it names.
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
: >"$work/server-auth"
xauth -q -f "$work/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
start_xvfb -auth "$work/server-auth" -screen 0 800x600x24

# No cookie, and an empty authority file.
for authority in "$work/none" "$work/empty"; do
    : >"$work/empty"
    status=0
    XAUTHORITY=$authority "$program" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || { echo "refused ($authority): exit $status" >&2; cat "$work/err" >&2; exit 1; }
    expected='taviencrypt: no display to show the dialog on; on a terminal use taviencrypt-cli'
    [ "$(cat "$work/err")" = "$expected" ] ||
        { echo "refused ($authority): not the no-display line:" >&2; cat "$work/err" >&2; exit 1; }
    [ ! -s "$work/out" ]
done

# A wrong cookie for this very display is refused the same way.
: >"$work/wrong"
xauth -q -f "$work/wrong" add ":$display" MIT-MAGIC-COOKIE-1 "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
status=0
XAUTHORITY=$work/wrong "$program" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] && grep -q 'taviencrypt-cli' "$work/err" ||
    { echo "wrong cookie: exit $status" >&2; cat "$work/err" >&2; exit 1; }

# The right cookie lets the dialog in.
: >"$work/client-auth"
xauth -q -f "$work/client-auth" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
export XAUTHORITY=$work/client-auth
"$program" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(timeout 20 xdotool search --sync --name '^Taviencrypt ver\. 0\.64$' | head -1) || true
[ -n "$main" ] || { echo "with the cookie: no dialog" >&2; cat "$work/app.log" >&2; exit 1; }
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
echo "ok: a refusing X server gives the no-display line and exit 1; its cookie lets the dialog in"
