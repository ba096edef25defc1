#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as others would: a C
# program through pkg-config, a CMake project through find_package(Quorvel),
# the installed command line (also without /proc), the validators on the
# desktop files, the file managers' entries in their folders, and the
# README's uninstall through the install manifest.
#   install_test.sh build-folder
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
# Installing writes the build's install_manifest.txt, which the README's
# uninstall reads: the one of a real install is put back afterwards.
manifest=$build/install_manifest.txt
[ ! -e "$manifest" ] || cp -p "$manifest" "$prefix.manifest"
restore() {
    if [ -e "$prefix.manifest" ]; then mv -f "$prefix.manifest" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$prefix"
}
trap restore EXIT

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

# The runpath: beside the program first, then the configured libdir by its
# absolute path, which the loader still reads where /proc is missing.
configuredLibdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
configuredPrefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
case $configuredLibdir in /*) ;; *) configuredLibdir=$configuredPrefix/$configuredLibdir ;; esac
for program in taviencrypt-cli taviencrypt; do
    runpath=$(readelf -dW "$prefix/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    expected="\$ORIGIN/../$(basename "$configuredLibdir"):$configuredLibdir"
    [ "$runpath" = "$expected" ] || { echo "installed $program: runpath '$runpath', not '$expected'" >&2; exit 1; }
done
echo "ok: installed runpath \$ORIGIN/../lib, then $configuredLibdir"
# Without /proc, as installed under the configured prefix: the scratch
# install mounted there in a mount namespace of its own (root only; never
# over /usr, which the loader and the shell need).
if [ "$(id -u)" -eq 0 ] && [ "$configuredPrefix" != /usr ] && unshare -m --propagation private true 2>/dev/null; then
    export PREFIX=$configuredPrefix SCRATCH=$prefix/usr
    unshare -m --propagation private sh -euc '
        mkdir -p "$PREFIX"
        mount --bind "$SCRATCH" "$PREFIX"
        umount -l /proc
        for program in taviencrypt-cli taviencrypt; do
            out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$PREFIX/bin/$program" --version)
            [ "$out" = "Taviencrypt ver. 0.64" ] || { echo "$program without /proc: $out" >&2; exit 1; }
        done'
    echo "ok: installed programs start without /proc"
else
    echo "not checked: a start without /proc from the installed tree needs root, unshare and a prefix other than /usr"
fi

desktop-file-validate "$prefix/usr/share/applications/org.taviencrypt.Taviencrypt.desktop"
metainfo=$prefix/usr/share/metainfo/org.taviencrypt.Taviencrypt.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$prefix/validate.log" 2>&1 ||
    { cat "$prefix/validate.log" >&2; exit 1; }
# Not even a note (such as a tag it does not know), only the pedantic ones.
if grep -E '^[EWI]:' "$prefix/validate.log" >&2; then exit 1; fi
# Software centres show who made it.
grep -q '<developer_name>Taviencrypt developers</developer_name>' "$metainfo"
for size in 16 24 32 48 128; do
    [ -f "$prefix/usr/share/icons/hicolor/${size}x${size}/apps/taviencrypt.png" ]
done
[ -f "$prefix/usr/share/man/man1/taviencrypt-cli.1" ] && [ -f "$prefix/usr/share/man/man1/taviencrypt.1" ]
# The file managers read their entries from these folders; in /usr/share a
# service menu need not be executable, and none of them is a program.
for entry in kio/servicemenus/taviencrypt-servicemenu.desktop \
    nemo/actions/taviencrypt-encrypt.nemo_action nemo/actions/taviencrypt-decrypt.nemo_action \
    nautilus-python/extensions/taviencrypt_nautilus.py; do
    [ "$(stat -c %a "$prefix/usr/share/$entry")" = 644 ] ||
        { echo "not installed as a 644 file: share/$entry" >&2; exit 1; }
done
echo "ok: desktop entry, metainfo, icons, man pages, file manager entries"

# The README's uninstall: every file the manifest lists goes, and only the
# folders are left.
xargs -d '\n' rm -f -- <"$manifest"
left=$(find "$prefix/usr" ! -type d)
[ -z "$left" ] || { echo "left after uninstalling by the manifest:" >&2; echo "$left" >&2; exit 1; }
echo "ok: the install manifest removes every installed file"
