#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as others would: a C
# program through pkg-config, a CMake project through find_package(Quorvel),
# the installed command line, and the validators on the desktop files.
#   install_test.sh build-folder source-folder
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
pc=$(dirname "$(find "$prefix" -name quorvel.pc | head -1)")
libdir=$(dirname "$(find "$prefix" -name 'libquorvel.so' | head -1)")

# pkg-config
export PKG_CONFIG_PATH=$pc
cc -std=c11 -Wall -Wextra -Werror "$here/../cipher/header_c_test.c" $(pkg-config --cflags --libs quorvel) \
    -o "$prefix/roundtrip-pc"
LD_LIBRARY_PATH=$libdir "$prefix/roundtrip-pc"
echo "ok: pkg-config build runs"

# find_package(Quorvel)
cmake -S "$here/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/roundtrip"
echo "ok: find_package build runs"

version=$("$prefix/usr/bin/taviencrypt-cli" --version)
[ "$version" = "Taviencrypt ver. 0.64" ] || { echo "installed --version printed: $version" >&2; exit 1; }
echo "ok: installed taviencrypt-cli --version"

desktop-file-validate "$prefix/usr/share/applications/org.taviencrypt.Taviencrypt.desktop"
appstreamcli validate --no-net "$prefix/usr/share/metainfo/org.taviencrypt.Taviencrypt.metainfo.xml"
for size in 16 24 32 48 128; do
    [ -f "$prefix/usr/share/icons/hicolor/${size}x${size}/apps/taviencrypt.png" ]
done
[ -f "$prefix/usr/share/man/man1/taviencrypt-cli.1" ] && [ -f "$prefix/usr/share/man/man1/taviencrypt.1" ]
echo "ok: desktop entry, metainfo, icons, man pages"
