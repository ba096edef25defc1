#!/usr/bin/env bash
# Installs what is missing, then configures and builds one folder:
#   scripts/build.sh              the normal build, in build/
#   scripts/build.sh --sanitize   with AddressSanitizer and UBSan, in build-sanitize/
# run.sh and test.sh both build through here, with the same options for the
# same folder: options that differed would change the cache, and CMake would
# then compile everything again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=build
config=(-DTAVIENCRYPT_WERROR=ON)
case "${1:-}" in
"") ;;
--sanitize)
    build=build-sanitize
    config+=(-DTAVIENCRYPT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
*) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
launchers=$(scripts/compiler-cache.sh)
mapfile -t launchers <<<"$launchers"
cmake -S . -B "$build" "${config[@]}" "${launchers[@]}"
cmake --build "$build" --parallel "$(nproc)"
