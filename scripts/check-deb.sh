#!/usr/bin/env bash
# Builds the Debian packages (scripts/package-deb.sh), holds them to lintian,
# installs the four, uses them as a user and a developer would (the command
# line against a known answer, a C program built through pkg-config and one
# through find_package, the dialog started offscreen), then purges them and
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

if ! command -v lintian >/dev/null; then
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends lintian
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

[ "$(taviencrypt-cli --version)" = "Taviencrypt ver. $upstream" ]

# Known answer: a key text whose SHA-256 is a published FIPS 180 vector (one
# without a zero among its last three bytes, which would zero every word that
# the recurrence forms). An all-zero input encrypts to the initial register
# (the low bytes of Tavi words 0 to 127) in every block, since each block is
# the plaintext combined with the ciphertext before it. The words are
# computed here from their definition, apart from the library.
expected=$(perl -e '
    sub mul {
        my ($a, $b) = @_;
        my $p = 0;
        for (0 .. 7) {
            $p ^= $a if $b & 1;
            $b >>= 1;
            $a <<= 1;
            $a ^= 0x11D if $a & 0x100;
        }
        return $p;
    }
    # Check values of the field: 2 * 0x80 and 0x53 * 0xCA.
    die "field\n" unless mul(2, 0x80) == 0x1D && mul(0x53, 0xCA) == 0x8F;
    my @key = map { hex } unpack("(A2)*",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    my @t;
    for my $i (0 .. 127) {
        $t[$i] = $i < @key ? mul($key[$i], 9)
               : $i % 9   ? mul($t[$i - 3], $t[$i - 2])
               :            mul($t[$i - 2], $t[$i - 4]);
    }
    my $block = join("", map { sprintf "%02x", $_ } @t);
    print substr($block x 3, 0, 600);')
echo abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq >"$work/key"
head -c 300 /dev/zero >"$work/zeros"
taviencrypt-cli encrypt --key-file "$work/key" "$work/zeros"
[ "$(od -An -v -tx1 "$work/zeros.enc" | tr -d ' \n')" = "$expected" ] || {
    echo "encrypted zeros differ from the known answer" >&2
    exit 1
}
taviencrypt-cli decrypt --key-file "$work/key" "$work/zeros.enc"
cmp "$work/zeros" "$work/zeros.enc.dec"
echo "ok: installed taviencrypt-cli gives the known answer and decrypts it"

# Debian's own pc files print only the library for the default folders.
read -ra flags <<<"$(pkg-config --cflags --libs quorvel)"
[ "${flags[*]}" = "-lquorvel" ] || {
    echo "pkg-config prints: ${flags[*]}" >&2
    exit 1
}
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$tree/tests/cipher/header_c_test.c" \
    $(pkg-config --cflags --libs quorvel) -o "$work/roundtrip-pc"
"$work/roundtrip-pc"
# The installed library, found by the loader's cache (/lib is /usr/lib).
libs=$(ldd "$work/roundtrip-pc")
grep -Eq 'libquorvel\.so\.1 => (/usr)?/lib/' <<<"$libs" || {
    echo "$libs" >&2
    exit 1
}
cmake -S "$tree/tests/install/consumer" -B "$work/consumer" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/roundtrip"
echo "ok: C programs build against libquorvel-dev (pkg-config, find_package) and run"

# --version answers before the toolkit starts, so it needs no display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY taviencrypt --version)" = "Taviencrypt ver. $upstream" ]
# The dialog has nothing to do offscreen but wait: still running after a few
# seconds means it started without crashing.
rc=0
XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen timeout 5 taviencrypt >"$work/dialog.log" 2>&1 || rc=$?
if [ "$rc" -ne 124 ]; then
    echo "the installed dialog ended with status $rc before it was stopped:" >&2
    cat "$work/dialog.log" >&2
    exit 1
fi
echo "ok: installed taviencrypt starts offscreen"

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
