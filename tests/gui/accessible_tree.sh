#!/usr/bin/env bash
# The dialog's accessible tree, idle and during a job, read over the
# accessibility bus of a session bus of its own on a virtual X server.
#   accessible_tree.sh path/to/taviencrypt
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher=$candidate && break
done
# The bindings are the system's package: the system's interpreter, where
# another one may come first on the path.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
for tool in Xvfb xdotool dbus-run-session "$python"; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -n "$launcher" ] || { echo "missing at-spi-bus-launcher (at-spi2-core)" >&2; exit 1; }
"$python" -c 'import pyatspi' || { echo "missing pyatspi (python3-pyatspi)" >&2; exit 1; }

source "$here/xvfb_session.sh"

unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime"

start_xvfb -screen 0 1024x768x24

mkdir "$work/large"
# Named as an encrypted file, so that Decrypt asks nothing first.
truncate -s 3G "$work/large/input.enc"

# The toolkit exports its tree only where it sees an assistive technology,
# unless told to always.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
dbus-run-session -- bash -c '
    "$1" --launch-immediately >/dev/null 2>&1 &
    launcher_pid=$!
    status=0
    "$5" "$2" "$3" "$4" || status=$?
    kill "$launcher_pid" 2>/dev/null || true
    exit "$status"
' accessible-tree "$launcher" "$here/accessible_tree.py" "$program" "$work/large/input.enc" "$python"
left=$(ls -A "$work/large")
[ "$left" = input.enc ] || { echo "after the stopped job, left: $left" >&2; exit 1; }
