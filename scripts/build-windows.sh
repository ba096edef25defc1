#!/usr/bin/env bash
# Cross-builds Taviencrypt for Windows, 64-bit into build-windows/ or 32-bit
# into build-windows-i686/.
#   build-windows.sh [x86_64|i686]   (default x86_64, or $TAVIENCRYPT_WINDOWS_ARCH)
#
# Installs MinGW-w64, Wine and the autotools when missing (for i686 also 32-bit
# Wine, adding the i386 architecture to dpkg for it, where the kernel runs
# 32-bit programs: scripts/can-run-32-bit.sh), builds gf-complete, Jerasure and
# Crypto++ from their Debian source packages as static libraries into
# BUILD/deps/ (once per architecture: reused while the source versions match),
# and gathers the licence texts of everything linked statically into
# BUILD/licenses/. Then configures and builds the project with the
# architecture's MinGW-w64 toolchain file. Runs as root or through sudo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

arch=${1:-${TAVIENCRYPT_WINDOWS_ARCH:-x86_64}}
case $arch in
    x86_64)
        build=$top/build-windows
        debArch=x86-64
        ;;
    i686)
        build=$top/build-windows-i686
        debArch=i686
        ;;
    *)
        echo "usage: $0 [x86_64|i686]" >&2
        exit 2
        ;;
esac
deps=$build/deps
prefix=$deps/prefix
host=$arch-w64-mingw32
jobs=$(nproc)
# The 32-bit build runs on any i686 (the compiler's default, named here so that
# no configure script or makefile picks another): no SSE is assumed, and
# Crypto++ is built without its assembly and SIMD code paths, whose -msse2
# objects would otherwise lend their inline functions to the whole program.
#
# layoutDefines: the macros that change the layout of Crypto++'s types or its
# inline functions (CRYPTOPP_DISABLE_ASM decides CRYPTOPP_BOOL_ALIGN16, and so
# sizeof(CryptoPP::SHA256)). This one list goes to the dependency build and to
# the project's configure (TAVIENCRYPT_DEPENDENCY_DEFINES, given to every
# object), and the dependency build records the layout it got, which the
# project's build compares with its own (cmake/dependency-layout/): the build
# fails where the two differ.
cflags="-O2"
cxxflags="-DNDEBUG -O2"
layoutDefines=()
if [ "$arch" = i686 ]; then
    cflags="-O2 -march=i686 -mtune=generic"
    cxxflags="-DNDEBUG -O2 -march=i686 -mtune=generic"
    layoutDefines=(CRYPTOPP_DISABLE_ASM)
fi
for define in "${layoutDefines[@]}"; do
    cxxflags+=" -D$define"
done

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

say() { printf '== %s\n' "$*" >&2; }

packages=(
    cmake make pkg-config dpkg-dev xz-utils ca-certificates ccache
    g++-mingw-w64-$debArch binutils-mingw-w64-$debArch
    wine wine64
    autoconf automake libtool zip
    icoutils nsis xvfb xdotool xclip
    googletest
)
# 32-bit Windows programs run in the i386 build of Wine, which only a kernel
# that runs 32-bit Linux programs can start. Where it cannot, wine32 is left
# out (Debian's wine command would pick its loader for every program, 64-bit
# ones too, and fail), and no i386 architecture is added to dpkg: the suites
# run in an emulated machine instead (scripts/test-windows.sh).
# There every Wine process costs seconds, so each test program runs there as
# one test, all its cases in one process (GoogleTest reports each case).
wholePrograms=OFF
if [ "$arch" = i686 ]; then
    if scripts/can-run-32-bit.sh; then
        packages+=(wine32:i386)
    else
        say "not installing wine32: the 32-bit suites run in an emulated machine (scripts/test-windows.sh)"
        wholePrograms=ON
    fi
fi
missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
    say "installing: ${missing[*]}"
    if [[ " ${missing[*]} " == *" wine32:i386 "* ]] &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        say "adding the i386 architecture to dpkg, for wine32"
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    "${sudo[@]}" apt-get update
    updated=1
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Source packages need a deb-src entry; mirror the machine's deb entries when
# there is none (deb822 files and one-line lists alike).
haveDebSrc() {
    grep -Eqs '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
        grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
if ! haveDebSrc; then
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # One stanza per paragraph; keep those that carry plain deb.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)[[:space:]]*Types:[^\n]*deb([[:space:]]|$)/ && !/(^|\n)[[:space:]]*Enabled:[[:space:]]*no/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    if [ -s "$tmp" ]; then
        say "adding deb-src entries: /etc/apt/sources.list.d/taviencrypt-deb-src.sources"
        "${sudo[@]}" install -m 644 "$tmp" /etc/apt/sources.list.d/taviencrypt-deb-src.sources
    else
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp"
        done
        [ -s "$tmp" ] || { echo "no deb entry to mirror as deb-src" >&2; exit 1; }
        say "adding deb-src entries: /etc/apt/sources.list.d/taviencrypt-deb-src.list"
        "${sudo[@]}" install -m 644 "$tmp" /etc/apt/sources.list.d/taviencrypt-deb-src.list
    fi
    rm -f "$tmp"
    updated=0
fi
if [ "$updated" -eq 0 ] && ! apt-cache showsrc gf-complete 2>/dev/null | grep -q '^Package:'; then
    "${sudo[@]}" apt-get update
fi

# The .dsc that apt-get source would fetch, as name_version.
sources=(gf-complete jerasure libcrypto++)
declare -A dscOf
for src in "${sources[@]}"; do
    dsc=$(apt-get source --print-uris --only-source "$src" 2>/dev/null |
        awk '$2 ~ /\.dsc$/ { print $2; exit }')
    [ -n "$dsc" ] || { echo "no source package $src" >&2; exit 1; }
    dscOf[$src]=$dsc
done
stamp=$deps/versions
# The source versions, the flags and the compiler: a change of any builds
# them again.
wanted=$(for src in "${sources[@]}"; do echo "${dscOf[$src]%.dsc}"; done
    echo "CFLAGS=$cflags"
    echo "CXXFLAGS=$cxxflags"
    echo "CXX=$($host-g++-posix --version | head -n 1)")

# What was built is kept outside the clone as well, so that a fresh clone (as
# CI makes one) takes it from there: TAVIENCRYPT_DEPS_CACHE, by default beside
# the emulated machine's image; "off" keeps nothing there. One entry per
# architecture and recipe: the libraries and headers, the downloads and the
# licence texts.
cacheRoot=${TAVIENCRYPT_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/taviencrypt/windows-deps}
cacheEntry=
if [ "$cacheRoot" != off ]; then
    cacheEntry=$cacheRoot/$arch-$(printf '%s\n' "$wanted" | sha256sum | cut -c1-16)
fi
licenceFiles() {
    (cd "$deps" && find src -maxdepth 3 -type f \( -name COPYING -o -name License.txt \
        -o -name LICENSE -o -path '*/debian/copyright' \))
}
storeInCache() {
    [ -n "$cacheEntry" ] || return 0
    mkdir -p "$cacheRoot"
    local staged
    staged=$(mktemp -d "$cacheRoot/.new.XXXXXX")
    if cp -a "$deps/prefix" "$deps/download" "$stamp" "$staged/" &&
        (cd "$deps" && licenceFiles | xargs -r cp -a --parents -t "$staged"); then
        # Older recipes of this architecture go; the new one appears whole.
        rm -rf "$cacheRoot/$arch"-*
        mv "$staged" "$cacheEntry"
        say "dependencies kept in $cacheEntry"
    else
        rm -rf "$staged"
        say "the dependencies could not be kept in $cacheRoot; going on"
    fi
}

# Unpacks one source package into $deps/src/<name>; with only the .orig
# tarball at hand, its SHA-256 must match the .dsc.
unpack() {
    local src=$1 dsc=${dscOf[$1]} dir=$deps/src/$1
    (
        cd "$deps/download"
        if [ ! -f "$dsc" ] || ! dpkg-source --no-check -x "$dsc" "$dir" >/dev/null 2>&1; then
            [ -f "$dsc" ] || { echo "$dsc did not arrive" >&2; exit 1; }
            echo "building $src from its .orig tarball: the Debian part is missing" >&2
            local orig
            orig=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
                        on && $3 ~ /\.orig\.tar\./ { print $1 " " $3; exit }' "$dsc")
            [ -n "$orig" ] || { echo "no .orig tarball in $dsc" >&2; exit 1; }
            echo "${orig%% *}  ${orig#* }" | sha256sum -c --quiet - ||
                { echo "${orig#* } does not match $dsc" >&2; exit 1; }
            rm -rf "$dir"
            mkdir -p "$dir"
            tar -xf "${orig#* }" -C "$dir" --strip-components=1
        fi
    )
}

# Runs one step with its output in BUILD/deps/log/NAME.log, and shows
# the end of that when the step fails.
logged() {
    local log=$deps/log/$1.log
    shift
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "failed: $* (all of it in ${deps#"$top"/}/log/${log##*/})" >&2
        return 1
    fi
}

# Both configure scripts probe the build machine's processor for SIMD; the
# programs must run on any x86-64 (or i686), and the library needs one product
# table.
buildGfComplete() {
    cd "$deps/src/gf-complete"
    [ -x configure ] || logged gf-complete autoreconf -fi
    logged gf-complete ./configure --host=$host --prefix="$prefix" \
        --disable-shared --enable-static --disable-sse CC=$host-gcc-posix CFLAGS="$cflags"
    # The library and its headers; its tools and tests are not needed.
    logged gf-complete make -C src -j"$jobs" install
    logged gf-complete make install-includeHEADERS
}

buildJerasure() {
    cd "$deps/src/jerasure"
    [ -x configure ] || logged jerasure autoreconf -fi
    logged jerasure ./configure --host=$host --prefix="$prefix" \
        --disable-shared --enable-static --disable-sse CC=$host-gcc-posix CFLAGS="$cflags" \
        CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
    logged jerasure make -C src -j"$jobs" install
}

buildCryptopp() {
    cd "$deps/src/libcrypto++"
    local tools=(CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib)
    logged cryptopp make -f GNUmakefile-cross -j"$jobs" static "${tools[@]}" \
        CXXFLAGS="$cxxflags"
    logged cryptopp make -f GNUmakefile-cross install-lib PREFIX="$prefix" "${tools[@]}"
}

# The layout Crypto++'s objects were compiled with, as the constants that
# cmake/dependency-layout/layout.cpp defines when compiled with the library's
# own flags, read from the assembly: a header that the project's build holds
# its own compilation of the same file to.
layoutHeader=$prefix/include/taviencrypt/dependency_layout.h
recordLayout() {
    local probe=$deps/log/layout-probe.s header=$layoutHeader
    mkdir -p "$deps/log"
    $host-g++-posix $cxxflags -DTAVIENCRYPT_RECORD_LAYOUT -I"$prefix/include" \
        -S "$top/cmake/dependency-layout/layout.cpp" -o "$probe"
    mkdir -p "$(dirname "$header")"
    {
        echo "// Written by scripts/build-windows.sh: Crypto++'s layout as it was built, with"
        echo "// CXXFLAGS=$cxxflags"
        # "_taviencrypt_layout_NAME:" followed by ".long VALUE" (".space 4" for 0).
        awk '/^_*taviencrypt_layout_[A-Za-z0-9_]*:$/ { name = $1; sub(/^_*taviencrypt_layout_/, "", name)
                                                      sub(/:$/, "", name); next }
             name != "" && $1 == ".long" { print "#define TAVIENCRYPT_DEPENDENCY_LAYOUT_" name " " $2 }
             name != "" && ($1 == ".space" || $1 == ".zero") { print "#define TAVIENCRYPT_DEPENDENCY_LAYOUT_" name " 0" }
             { name = "" }' "$probe"
    } >"$header"
    grep -q TAVIENCRYPT_DEPENDENCY_LAYOUT_sizeof_SHA256 "$header" ||
        { echo "no layout recorded in $header" >&2; return 1; }
}

# Runs one build function in a subshell and says how long it took.
timed() {
    local begin=$SECONDS
    ("$1")
    say "$2 built in $((SECONDS - begin)) s"
}

built=0
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ] && [ -n "$cacheEntry" ] &&
    [ "$(cat "$cacheEntry/versions" 2>/dev/null)" = "$wanted" ]; then
    rm -rf "$deps/src" "$deps/log" "$prefix" "$stamp"
    mkdir -p "$deps"
    cp -a "$cacheEntry/." "$deps/"
    mkdir -p "$deps/log"
    say "dependencies taken from $cacheEntry"
fi
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    say "building the dependencies: $(echo $wanted)"
    start=$SECONDS
    # Downloads are kept; what was built from them is not.
    rm -rf "$deps/src" "$deps/log" "$prefix" "$stamp"
    mkdir -p "$deps/download" "$deps/src" "$deps/log" "$prefix"
    fetch=()
    for src in "${sources[@]}"; do
        [ -f "$deps/download/${dscOf[$src]}" ] || fetch+=("$src")
    done
    if [ ${#fetch[@]} -gt 0 ]; then
        # A failed download of one file leaves the others; unpack decides.
        (cd "$deps/download" && apt-get source --download-only "${fetch[@]}") \
            2>"$deps/log/download.log" >&2 ||
            echo "some source files did not download (see ${deps#"$top"/}/log/download.log)" >&2
    fi
    for src in "${sources[@]}"; do
        unpack "$src"
    done
    timed buildGfComplete gf-complete
    timed buildJerasure Jerasure
    timed buildCryptopp Crypto++
    rm -f "$layoutHeader"
    echo "$wanted" >"$stamp"
    built=1
    say "dependencies built in $((SECONDS - start)) s"
else
    say "dependencies up to date: $(echo $wanted)"
fi
# The layout is recorded again when what records it changed.
if [ ! -f "$layoutHeader" ] || [ "$top/cmake/dependency-layout/layout.cpp" -nt "$layoutHeader" ]; then
    recordLayout
fi
if [ "$built" -eq 1 ]; then
    storeInCache
fi

# Licence texts of everything linked statically into the programs and the DLL.
licenses=$build/licenses
rm -rf "$licenses"
mkdir -p "$licenses"
copyFirst() {
    local out=$1
    shift
    for f in "$@"; do
        if [ -f "$f" ]; then
            cp "$f" "$licenses/$out"
            return 0
        fi
    done
    echo "no licence text for $out among: $*" >&2
    exit 1
}
copyFirst gf-complete-license.txt "$deps/src/gf-complete/COPYING" "$deps/src/gf-complete/License.txt"
copyFirst jerasure-license.txt "$deps/src/jerasure/COPYING" "$deps/src/jerasure/License.txt"
copyFirst cryptopp-license.txt "$deps/src/libcrypto++/License.txt" "$deps/src/libcrypto++/LICENSE"
# Debian's copyright file beside each: from the source package, or, where its
# Debian part did not arrive, from the Linux build's installed package.
declare -A installedDoc=([gf-complete]=libgf-complete-dev [jerasure]=libjerasure-dev
    [libcrypto++]=libcrypto++-dev)
for src in "${sources[@]}"; do
    out=$licenses/${src/libcrypto++/cryptopp}-debian-copyright.txt
    for f in "$deps/src/$src/debian/copyright" "/usr/share/doc/${installedDoc[$src]}/copyright"; do
        if [ -f "$f" ]; then
            cp "$f" "$out"
            break
        fi
    done
done
# The MinGW-w64 runtime and winpthreads; libgcc and libstdc++ with the GCC
# runtime library exception.
copyFirst mingw-w64-runtime-copyright.txt /usr/share/doc/mingw-w64-$debArch-dev/copyright
copyFirst gcc-runtime-copyright.txt /usr/share/doc/gcc-mingw-w64-base/copyright

say "configuring and building in ${build#"$top"/}/"
launchers=$(scripts/compiler-cache.sh)
mapfile -t launchers <<<"$launchers"
cmake -S . -B "$build" "${launchers[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-$arch.cmake" \
    -DTAVIENCRYPT_WINDOWS_LICENSES="$build/licenses" \
    -DTAVIENCRYPT_WINDOWS_RUN_TESTS=ON \
    -DTAVIENCRYPT_WINDOWS_WHOLE_PROGRAMS=$wholePrograms \
    -DTAVIENCRYPT_WINDOWS_DEPS="$prefix" \
    -DTAVIENCRYPT_DEPENDENCY_DEFINES="$(IFS=';'; echo "${layoutDefines[*]}")" \
    -DTAVIENCRYPT_WERROR=ON
start=$SECONDS
cmake --build "$build" --parallel "$jobs"
say "project built in $((SECONDS - start)) s"
