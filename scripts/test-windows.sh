#!/usr/bin/env bash
# Cross-builds for Windows (scripts/build-windows.sh), then runs the test
# suites under Wine through ctest. Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/build-windows.sh

build=$top/build-windows
# A prefix of the build's own; created on first use, which takes a while.
export WINEPREFIX=$build/wine-prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts on a machine without a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== creating the Wine prefix" >&2
    wineboot --init
    # The prefix is complete when its wineserver has gone.
    wineserver -w
fi
# One wineserver for the whole run instead of one started per test program;
# stopped on the way out, however the run ends.
# (exits 2 when this prefix's server already runs: then that one serves.)
wineserver -p || [ $? -eq 2 ]
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's services start with the first program; let that be this one.
wine cmd.exe /c exit 0

start=$SECONDS
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
echo "== tests under Wine ran in $((SECONDS - start)) s" >&2
