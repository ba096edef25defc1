#!/usr/bin/env bash
# Builds the Debian package into build-deb/: installs what is missing,
# configures for /usr without a runpath, builds, and runs cpack.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/install-deps.sh
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTAVIENCRYPT_INSTALL_RPATH=OFF -DTAVIENCRYPT_BUILD_TESTS=OFF
cmake --build build-deb --parallel "$(nproc)"
(cd build-deb && cpack -G DEB)
ls build-deb/*.deb
