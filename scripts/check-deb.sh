#!/usr/bin/env bash
# Builds the Debian packages (scripts/package-deb.sh), holds them to lintian
# and their compile lines and files to the hardening flags, installs the four,
# runs their autopkgtests (debian/tests: the command line against known
# answers, C programs built against the library, the dialog on a virtual X
# server) with autopkgtest's null runner on this machine, then purges them and
# checks that nothing they installed is left.
#   check-deb.sh [COMMIT]        (default: HEAD; see package-deb.sh)
set -euo pipefail
trap 'echo "check-deb.sh: failed at line $LINENO" >&2' ERR
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
packages=(libquorvel1 libquorvel-dev taviencrypt-cli taviencrypt)

tools=()
command -v lintian >/dev/null || tools+=(lintian)
command -v autopkgtest >/dev/null || tools+=(autopkgtest)
if [ ${#tools[@]} -gt 0 ]; then
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends "${tools[@]}"
fi

scripts/package-deb.sh "$@"
out=$top/build-deb
tree=$out/source
version=$(cd "$tree" && dpkg-parsechangelog -S Version)
upstream=${version%-*}

# Errors and warnings fail; informational tags are shown. Overrides, each with
# its reason, are in debian/*.lintian-overrides.
lintian --fail-on error,warning --display-info "$out"/taviencrypt_"${version}"_*.changes
echo "ok: lintian reports no error and no warning"

# Every compile line of the build has the flags debian/rules adds; on x86
# also control-flow protection. (hardening-check cannot tell the latter from
# the files: the system's start files carry no such note.)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
wanted=(-fstack-protector-strong -fstack-clash-protection)
case $arch in amd64 | i386) wanted+=(-fcf-protection) ;; esac
grep -E '(^|&& )/usr/bin/(c\+\+|cc|g\+\+|gcc)(-[0-9]+)? .* -c [^ ]+\.(c|cpp)$' "$out/build.log" |
    sed 's/^cd [^&]* && //' >"$out/compile-lines" || true
[ -s "$out/compile-lines" ] || { echo "no compile line in $out/build.log" >&2; exit 1; }
for flag in "${wanted[@]}"; do
    grep -v -- " $flag\( \|$\)" "$out/compile-lines" >"$out/compile-lines-without" || true
    if [ -s "$out/compile-lines-without" ]; then
        head -3 "$out/compile-lines-without" >&2
        echo "$(wc -l <"$out/compile-lines-without") compile lines without $flag, among them those above" >&2
        exit 1
    fi
done
echo "ok: $(wc -l <"$out/compile-lines") compile lines, each with ${wanted[*]}"

debs=()
for pkg in "${packages[@]}"; do
    debs+=("$(ls "$out/${pkg}_${version}_"*.deb)")
done
# The programs carry Crypto++ from its static archive: their packages name
# the source it came from, and none of them needs the shared library.
cryptopp=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libcrypto++-dev)
for pkg in taviencrypt-cli taviencrypt; do
    deb=$(ls "$out/${pkg}_${version}_"*.deb)
    [ "$(dpkg-deb -f "$deb" Built-Using)" = "$cryptopp" ] || {
        echo "$pkg: Built-Using is '$(dpkg-deb -f "$deb" Built-Using)', not '$cryptopp'" >&2
        exit 1
    }
    if dpkg-deb -f "$deb" Depends | grep -q 'libcrypto++'; then
        echo "$pkg depends on the shared Crypto++ library" >&2
        exit 1
    fi
done
echo "ok: the programs name the Crypto++ source they carry (Built-Using)"
work=$(mktemp -d)
cleanup() {
    "${apt[@]}" purge -y "${packages[@]}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# The packaged library and programs bind now, have RELRO and a stack protector.
for pkg in libquorvel1 taviencrypt-cli taviencrypt; do
    dpkg-deb -x "$(ls "$out/${pkg}_${version}_"*.deb)" "$work/unpacked"
done
scripts/check-elf-hardening.sh "$work"/unpacked/usr/lib/*/libquorvel.so.1.* \
    "$work/unpacked/usr/bin/taviencrypt-cli" "$work/unpacked/usr/bin/taviencrypt"

# The build refuses a changelog whose upstream version is not project(VERSION).
if cmake -S "$tree" -B "$work/other-version" -DTAVIENCRYPT_BUILD_TESTS=OFF \
    -DTAVIENCRYPT_PACKAGE_VERSION="$upstream.1" >"$work/other-version.log" 2>&1; then
    echo "configured although the package's version differs from the project's" >&2
    exit 1
fi
grep -q "is not the project's version" "$work/other-version.log"
echo "ok: a changelog of another upstream version fails the build"

"${apt[@]}" install -y --no-install-recommends "${debs[@]}"

# A server without a display: nothing the command line needs pulls in Qt.
deps=$(apt-cache depends --recurse --important taviencrypt-cli)
grep -q '^libquorvel1$' <<<"$deps"
if grep -i 'qt[0-9]' <<<"$deps"; then
    echo "taviencrypt-cli depends on Qt" >&2
    exit 1
fi
echo "ok: taviencrypt-cli needs no Qt package"

# The command line against known answers, the library built against, the
# dialog on a virtual X server: debian/tests, run by autopkgtest on this
# machine (the null runner) from a clean copy of the packaged commit, with the
# packages just built satisfying their dependencies.
git archive "${1:-HEAD}" | (mkdir "$work/source" && tar -x -C "$work/source")
if ! autopkgtest --no-built-binaries --output-dir "$work/autopkgtest" \
    "${debs[@]}" "$work/source/" -- null; then
    # What the failing tests wrote on standard error is only in their logs.
    for log in "$work"/autopkgtest/*-stderr; do
        [ -s "$log" ] && { echo "== $(basename "$log"):"; cat "$log"; } >&2
    done
    exit 1
fi
echo "ok: the autopkgtests pass on the installed packages"

# Purged, the packages leave none of their files, no folder that nobody else
# owns, and no library in the loader's cache.
for pkg in "${packages[@]}"; do dpkg-query -L "$pkg"; done | grep -vx '/\.' | sort -u >"$work/installed"
"${apt[@]}" purge -y "${packages[@]}"
left=0
while IFS= read -r path; do
    if [ -L "$path" ] || [ -f "$path" ]; then
        echo "left after purge: $path" >&2
        left=1
    elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
        echo "folder left after purge: $path" >&2
        left=1
    fi
done <"$work/installed"
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
    case $status in
    "" | un*) ;;
    *) echo "$pkg not purged: $status" >&2; left=1 ;;
    esac
done
if grep -q libquorvel <<<"$(ldconfig -p)"; then
    echo "libquorvel is still in the loader's cache" >&2
    left=1
fi
[ "$left" -eq 0 ]
echo "ok: purged packages leave nothing behind"
