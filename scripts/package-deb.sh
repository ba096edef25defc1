#!/usr/bin/env bash
# Builds the Debian packages (libquorvel1, libquorvel-dev, taviencrypt-cli,
# taviencrypt and their -dbgsym) into build-deb/, from a copy of a commit
# exported there, so that the build sees only committed files and every
# artefact lands in build-deb/. Installs the Build-Depends first when any is
# missing. The build's output is also kept in build-deb/build.log, whose
# compile lines scripts/check-deb.sh reads.
#   package-deb.sh [COMMIT]      (default: HEAD)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
commit=${1:-HEAD}
out=$top/build-deb
tree=$out/source

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)

rm -rf "$tree"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo "$out"/build.log
mkdir -p "$tree"
git archive "$commit" | tar -x -C "$tree"

if ! command -v dpkg-checkbuilddeps >/dev/null || ! (cd "$tree" && dpkg-checkbuilddeps 2>/dev/null); then
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends dpkg-dev
    "${apt[@]}" build-dep -y --no-install-recommends "$tree"
fi

(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$(nproc)") 2>&1 | tee "$out/build.log"
ls "$out"/*.deb
