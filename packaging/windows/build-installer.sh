#!/usr/bin/env bash
# Makes the Windows installer from a folder laid out as the zip is.
#   build-installer.sh STAGE VERSION OUTPUT
# Installs Debian's nsis when makensis is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(realpath "$1")
version=$2
output=$(realpath -m "$3")

if ! command -v makensis >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nsis
fi
mkdir -p "$(dirname "$output")"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$output" \
    "$here/taviencrypt.nsi" >&2
