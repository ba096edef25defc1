#!/usr/bin/env bash
# Packs a Windows build into build-windows/taviencrypt-VERSION-windows-ARCH.zip
# (ARCH x64 or x86, as the build's DLL is): the programs, libquorvel.dll with
# its import library and header, the README, the licence, and the licence
# texts of everything linked statically; and the installer from the same
# files, build-windows/taviencrypt-VERSION-setup.exe for the 64-bit build,
# taviencrypt-VERSION-setup-x86.exe for the 32-bit one. The 32-bit build is
# packed only when its suites passed in this run (BUILD/suites-passed).
#   scripts/package-windows.sh                 builds both first (scripts/build-windows.sh)
#   scripts/package-windows.sh BUILD_DIR...    packs existing cross-builds
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ $# -eq 0 ]; then
    scripts/build-windows.sh x86_64
    scripts/build-windows.sh i686
    set -- "$top/build-windows" "$top/build-windows-i686"
fi
if [ $# -gt 1 ]; then
    for dir in "$@"; do
        "$top/scripts/package-windows.sh" "$dir"
    done
    exit 0
fi
build=$(realpath "$1")
start=$SECONDS

# The one version, as project(VERSION) gave it to the build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
# The architecture, as the DLL's header has it.
[ -f "$build/bin/libquorvel.dll" ] || { echo "no $build/bin/libquorvel.dll" >&2; exit 1; }
format=$(x86_64-w64-mingw32-objdump -f "$build/bin/libquorvel.dll" | sed -n 's/.*file format //p')
case $format in
    pei-x86-64) arch=x64 host=x86_64-w64-mingw32 ;;
    pei-i386) arch=x86 host=i686-w64-mingw32 ;;
    *)
        echo "$build/bin/libquorvel.dll is neither x64 nor x86 ($format)" >&2
        exit 1
        ;;
esac
name=taviencrypt-$version-windows-$arch
# The 32-bit build is packed only when its suites passed in this run, on
# these very programs (scripts/test-windows.sh leaves their hashes in
# BUILD/suites-passed): its file checks alone once let a build whose every
# key digest crashed be shipped.
if [ "$arch" = x86 ] &&
    ! (cd "$build/bin" && sha256sum --quiet --strict -c "$build/suites-passed") >/dev/null 2>&1; then
    echo "== NO $name.zip nor x86 installer: the 32-bit build's suites did not pass in this run" \
        "(scripts/test-windows.sh runs them; see the README's Windows section)" >&2
    rm -f "$top/build-windows/$name.zip" "$top/build-windows/taviencrypt-$version-setup-x86.exe"
    exit 0
fi
# The licence texts are gathered by the dependency build of the same
# architecture, which names their folder to the build.
licenses=$(sed -n 's/^TAVIENCRYPT_WINDOWS_LICENSES:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$licenses" ]; then
    licenses=$top/build-windows/licenses
    [ "$arch" = x64 ] || licenses=$top/build-windows-i686/licenses
fi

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
    $host-strip --strip-unneeded "$binary"
done
# Stripped, they keep their relocations and hardening flags.
OBJDUMP=$host-objdump scripts/check-pe-hardening.sh "$stage/$name"/*.exe "$stage/$name"/*.dll >/dev/null
# Line ends and byte-order marks as Windows editors expect in the texts.
packaging/windows/windows-texts.sh "$stage/$name/README.md" "$stage/$name/LICENSE" \
    "$stage/$name/licenses"/*

# The installer, made from the same folder, beside the zip.
if [ "$arch" = x64 ]; then
    packaging/windows/build-installer.sh "$stage/$name" "$version" \
        "$top/build-windows/taviencrypt-$version-setup.exe"
elif [ -f "$build/installer-untested" ]; then
    rm -f "$top/build-windows/taviencrypt-$version-setup-x86.exe"
    echo "== NO taviencrypt-$version-setup-x86.exe: its test was left out of this run" >&2
else
    packaging/windows/build-installer.sh "$stage/$name" "$version" \
        "$top/build-windows/taviencrypt-$version-setup-x86.exe" x86
fi

zipFile=$top/build-windows/$name.zip
mkdir -p "$(dirname "$zipFile")"
rm -f "$zipFile"
(cd "$stage" && zip -q -r -X "$zipFile" "$name")
echo "== $zipFile" >&2
unzip -l "$zipFile" >&2
echo "== $name packed in $((SECONDS - start)) s" >&2
