#!/usr/bin/env bash
# Packs the Windows build into build-windows/taviencrypt-VERSION-windows-x64.zip:
# the programs, libquorvel.dll with its import library and header, the README,
# the licence, and the licence texts of everything linked statically; and
# makes build-windows/taviencrypt-VERSION-setup.exe from the same files.
#   scripts/package-windows.sh            builds first (scripts/build-windows.sh)
#   scripts/package-windows.sh BUILD_DIR  packs an existing cross-build
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ $# -eq 0 ]; then
    scripts/build-windows.sh
    build=$top/build-windows
else
    build=$(realpath "$1")
fi
# The licence texts are gathered by the dependency build, beside its prefix.
licenses=$top/build-windows/licenses

# The one version, as project(VERSION) gave it to the build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=taviencrypt-$version-windows-x64

# The programs beside the DLL, where the Windows loader finds it.
programs=(taviencrypt.exe taviencrypt-cli.exe)
files=(
    "$build/bin/libquorvel.dll"
    "$build/cipher/libquorvel.dll.a:lib"
    "$top/cipher/include/quorvel.h:include"
    "$top/README.md"
    "$top/LICENSE"
)
for program in "${programs[@]}"; do
    files+=("$build/bin/$program")
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/licenses"
for entry in "${files[@]}"; do
    source=${entry%%:*}
    folder=
    [ "$source" = "$entry" ] || folder=${entry#*:}
    [ -f "$source" ] || { echo "missing from the package: $source" >&2; exit 1; }
    mkdir -p "$stage/$name/$folder"
    cp "$source" "$stage/$name/$folder/"
done
[ -n "$(ls -A "$licenses" 2>/dev/null)" ] ||
    { echo "no licence texts in $licenses (scripts/build-windows.sh gathers them)" >&2; exit 1; }
cp "$licenses"/* "$stage/$name/licenses/"
# The programs and the DLL without their debugging sections and symbols.
for binary in "$stage/$name"/*.exe "$stage/$name"/*.dll; do
    x86_64-w64-mingw32-strip --strip-unneeded "$binary"
done
# Line ends as Windows editors expect in the texts.
for text in "$stage/$name/README.md" "$stage/$name/LICENSE" "$stage/$name/licenses"/*; do
    sed -i 's/\r*$/\r/' "$text"
done

# The installer, made from the same folder, beside the zip.
packaging/windows/build-installer.sh "$stage/$name" "$version" \
    "$top/build-windows/taviencrypt-$version-setup.exe"

zipFile=$top/build-windows/$name.zip
mkdir -p "$(dirname "$zipFile")"
rm -f "$zipFile"
(cd "$stage" && zip -q -r -X "$zipFile" "$name")
echo "== $zipFile" >&2
unzip -l "$zipFile" >&2
