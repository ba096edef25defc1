#!/usr/bin/env bash
# The PE hardening check refuses each program linked without one of its
# flags, and names that flag.
#   pe_hardening_refuses.sh CHECKER FLAG=FILE...
set -euo pipefail
checker=$1
shift
for pair in "$@"; do
    flag=${pair%%=*}
    file=${pair#*=}
    status=0
    err=$("$checker" "$file" 2>&1 >/dev/null) || status=$?
    [ "$status" -eq 1 ] || { echo "FAIL: $file (without $flag) passed the check" >&2; exit 1; }
    grep -q "lacks: .*$flag" <<<"$err" || { echo "FAIL: $file: '$err' does not name $flag" >&2; exit 1; }
    echo "refused as it must be: $err"
done
