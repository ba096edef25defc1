#!/usr/bin/env bash
# Makes the Windows installer from a folder laid out as the zip is.
#   build-installer.sh STAGE VERSION OUTPUT [x64|x86]
# (x64 by default; x86 makes the 32-bit installer of the 32-bit programs.)
# Installs Debian's nsis when makensis is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(realpath "$1")
version=$2
output=$(realpath -m "$3")
arch=()
case ${4:-x64} in
    x64) ;;
    x86) arch=(-DX86) ;;
    *) echo "unknown installer architecture $4 (x64 or x86)" >&2; exit 2 ;;
esac

if ! command -v makensis >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nsis
fi
mkdir -p "$(dirname "$output")"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$output" "${arch[@]}" \
    "$here/taviencrypt.nsi" >&2
