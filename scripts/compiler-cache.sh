#!/usr/bin/env bash
# Prints the CMake arguments, one a line, that put ccache in front of the
# compilers where TAVIENCRYPT_COMPILER_CACHE names a folder for it (CI sets
# it), and that take it away again where it is unset or "off": the build
# scripts configure with them, so one folder never keeps a cache it was not
# asked for.
#
# The cache's paths are relative to the tree being built (CCACHE_BASEDIR,
# and the working folder is not hashed), so a fresh clone elsewhere finds
# the objects of an earlier one; what depends on the source, the flags or
# the compiler is compiled again as always. Everything it holds can go:
# rm -rf the folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${TAVIENCRYPT_COMPILER_CACHE:-off}
if [ "$folder" = off ]; then
    echo "-DCMAKE_C_COMPILER_LAUNCHER="
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER="
    exit 0
fi
if ! command -v ccache >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
        install -y --no-install-recommends ccache >&2 ||
        { "${sudo[@]}" apt-get update >&2 &&
            "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
                install -y --no-install-recommends ccache >&2; }
fi
mkdir -p "$folder"
launcher="env;CCACHE_DIR=$(realpath "$folder");CCACHE_BASEDIR=$top;CCACHE_NOHASHDIR=1;CCACHE_MAXSIZE=4G;$(command -v ccache)"
echo "-DCMAKE_C_COMPILER_LAUNCHER=$launcher"
echo "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"
