# Sourced by the tests that run the real program on a virtual X server: a
# scratch folder ($work) that goes with the test, the program's and the
# server's processes ended with it, and start_xvfb [XVFB ARGUMENT...], which
# starts a server on a free display and exports DISPLAY.

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The free display is reported by the server itself. It keeps running when
# its last client leaves, so the next one can connect at once.
mkfifo "$work/display"
exec 3<>"$work/display"
start_xvfb() {
    Xvfb -displayfd 3 "$@" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 20 display <&3 || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$display"
}
