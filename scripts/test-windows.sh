#!/usr/bin/env bash
# Cross-builds for Windows (scripts/build-windows.sh), then runs the test
# suites under Wine through ctest, then compares the Windows command line's
# output with the Linux one's and tries it on a console. Extra arguments go
# to ctest.
#   TAVIENCRYPT_LINUX_CLI=PATH  the Linux taviencrypt-cli to compare with;
#                               without it, build/'s (or build-linux-cli/'s) is built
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
# \\localhost\C$ as Windows has it, for the tests of paths in UNC form: Wine
# finds \\HOST\SHARE under the prefix's dosdevices/unc/HOST/SHARE.
unc=$WINEPREFIX/dosdevices/unc/localhost
mkdir -p "$unc"
ln -sfn "$WINEPREFIX/drive_c" "$unc/c\$"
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

# The Linux command line to compare with: the normal build's when there is
# one, else a build of its own.
linuxCli=${TAVIENCRYPT_LINUX_CLI:-}
if [ -z "$linuxCli" ]; then
    linuxBuild=$top/build
    [ -f "$linuxBuild/CMakeCache.txt" ] || linuxBuild=$top/build-linux-cli
    start=$SECONDS
    scripts/install-deps.sh
    cmake -S . -B "$linuxBuild" -DTAVIENCRYPT_WERROR=ON >/dev/null
    cmake --build "$linuxBuild" --parallel "$(nproc)" --target taviencrypt-cli
    linuxCli=$linuxBuild/app/cli/taviencrypt-cli
    echo "== the Linux command line built in $((SECONDS - start)) s" >&2
fi
start=$SECONDS
tests/windows/compare_with_linux.sh "$linuxCli" "$build/bin/taviencrypt-cli.exe"
echo "== Windows and Linux outputs compared in $((SECONDS - start)) s" >&2
start=$SECONDS
tests/windows/console.sh "$linuxCli" "$build/bin/taviencrypt-cli.exe"
echo "== the command line on a console ran in $((SECONDS - start)) s" >&2
