#!/usr/bin/env bash
# Builds the Debian package, installs it with its dependencies, runs the
# installed taviencrypt-cli on a small file both ways, then removes the package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

scripts/package-deb.sh
deb=$(ls build-deb/taviencrypt_*_*.deb | head -1)
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb"
work=$(mktemp -d)
trap 'rm -rf "$work"; "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y taviencrypt >/dev/null' EXIT

head -c 1000 /dev/urandom >"$work/sample"
echo "a key for the package check" >"$work/key"
/usr/bin/taviencrypt-cli encrypt --key-file "$work/key" "$work/sample"
/usr/bin/taviencrypt-cli decrypt --key-file "$work/key" "$work/sample.enc"
cmp "$work/sample" "$work/sample.enc.dec"
[ "$(/usr/bin/taviencrypt-cli --version)" = "Taviencrypt ver. 0.64" ]
pkg-config --exists quorvel
ldd /usr/bin/taviencrypt | grep -q 'libquorvel.so.1 => /'
echo "ok: package installs and its taviencrypt-cli round-trips a file"
