#!/usr/bin/env bash
# Installs what is missing, builds (the same build/ as scripts/test.sh, so
# either one after the other builds nothing new), and starts Taviencrypt.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/build.sh

dialog=build/app/gui/taviencrypt
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here, so the dialog cannot open. Use the command line instead:" >&2
    echo "  build/app/cli/taviencrypt-cli --help" >&2
    exit 1
fi
exec "$dialog"
