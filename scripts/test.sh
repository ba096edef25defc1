#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              the normal build, in build/ (shared with scripts/run.sh)
#   scripts/test.sh --sanitize   with AddressSanitizer and UBSan, in build-sanitize/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=build
case "${1:-}" in
"") ;;
--sanitize)
    build=build-sanitize
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
    ;;
*) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac

scripts/build.sh "$@"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
