#!/usr/bin/env bash
# Holds ELF files to the link-time hardening every build of the project has:
# bound at load (BIND_NOW or FLAGS_1 NOW), a read-only relocation segment
# (GNU_RELRO), and the stack protector's failure routine imported, which the
# compiler only calls from functions it protected.
#   check-elf-hardening.sh FILE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "readelf is missing (binutils)" >&2; exit 1; }
bad=0
for file in "$@"; do
    dynamic=$(readelf -dW "$file")
    segments=$(readelf -lW "$file")
    symbols=$(readelf --dyn-syms -W "$file")
    missing=()
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || missing+=("BIND_NOW")
    grep -q 'GNU_RELRO' <<<"$segments" || missing+=("GNU_RELRO")
    awk '$7 == "UND" && $8 ~ /^__stack_chk_fail(@|$)/ { found = 1 } END { exit !found }' \
        <<<"$symbols" || missing+=("__stack_chk_fail")
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$file lacks: ${missing[*]}" >&2
        bad=1
    else
        echo "ok: $file binds now, has RELRO and a stack protector"
    fi
done
exit "$bad"
