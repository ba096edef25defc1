#!/usr/bin/env bash
# Holds Windows programs and DLLs to the hardening the cross-build gives
# them: DYNAMIC_BASE (address space layout randomization) with the base
# relocations it needs, NX_COMPAT (data execution prevention) and, for PE32+
# (x64), HIGH_ENTROPY_VA (randomization across the whole 64-bit space); for a
# 32-bit program (PE32, not a DLL) LARGE_ADDRESS_AWARE. Reads DllCharacteristics
# back from the PE optional header and Characteristics from the file header.
#   check-pe-hardening.sh FILE...
#   OBJDUMP=PROGRAM  the objdump to use (default x86_64-w64-mingw32-objdump)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "$objdump is missing (binutils-mingw-w64)" >&2; exit 1; }
bad=0
for file in "$@"; do
    if ! header=$("$objdump" -p "$file" 2>&1); then
        echo "$file: not read by $objdump: $header" >&2
        bad=1
        continue
    fi
    magic=$(awk '$1 == "Magic" { print $2; exit }' <<<"$header")
    flags=$(awk '$1 == "DllCharacteristics" { print $2; exit }' <<<"$header")
    if [ -z "$flags" ] || [ -z "$magic" ]; then
        echo "$file: no PE optional header" >&2
        bad=1
        continue
    fi
    value=$((16#$flags))
    missing=()
    ((value & 0x0040)) || missing+=("DYNAMIC_BASE")
    ((value & 0x0100)) || missing+=("NX_COMPAT")
    # 020b is PE32+, the 64-bit header.
    if [ "$magic" = 020b ]; then
        ((value & 0x0020)) || missing+=("HIGH_ENTROPY_VA")
    else
        # A 32-bit program gets 4 GiB under 64-bit Windows only with this flag
        # in its file header's Characteristics (a DLL's is not read).
        characteristics=$(awk '$1 == "Characteristics" { print $2; exit }' <<<"$header")
        characteristics=$((16#${characteristics#0x}))
        if ! ((characteristics & 0x2000)) && ! ((characteristics & 0x0020)); then
            missing+=("LARGE_ADDRESS_AWARE")
        fi
    fi
    # Without relocations the loader cannot move the image, whatever the flag says.
    relocations=$(awk '/Base Relocation Directory/ { print $4; exit }' <<<"$header")
    [ -n "$relocations" ] && [ $((16#$relocations)) -gt 0 ] || missing+=("base relocations")
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$file lacks: ${missing[*]}" >&2
        bad=1
    else
        echo "ok: $file has DllCharacteristics $flags and base relocations"
    fi
done
exit "$bad"
