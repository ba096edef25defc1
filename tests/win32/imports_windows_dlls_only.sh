#!/usr/bin/env bash
# The programs import from Windows' own DLLs and from libquorvel.dll only: a
# MinGW runtime DLL (libgcc_s_*, libstdc++-6, libwinpthread-1) left dynamic
# would be missing on the user's machine, and Wine, which lacks them as well,
# cannot show it where it cannot start the programs (a 32-bit build on a
# 64-bit-only kernel).
#   imports_windows_dlls_only.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
bad=0
for program in "$@"; do
    imports=$("$objdump" -p "$program" | awk '/DLL Name:/ { print $3 }')
    [ -n "$imports" ] || { echo "FAIL: no imports read from $program" >&2; bad=1; continue; }
    foreign=$(grep -iv '^libquorvel\.dll$' <<<"$imports" | grep -i '^lib' || true)
    if [ -n "$foreign" ]; then
        echo "FAIL: $program imports $(echo $foreign), which Windows does not have" >&2
        bad=1
    else
        echo "ok: $program imports $(echo $imports)"
    fi
done
exit "$bad"
