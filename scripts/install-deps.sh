#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when
# any of them is missing. Uses sudo when not run as root, and waits up to
# five minutes for another apt's lock.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config file dpkg-dev ccache
    libjerasure-dev libgf-complete-dev libcrypto++-dev
    qt6-base-dev libxcb1-dev
    # tests
    libgtest-dev googletest xvfb xauth xfonts-base fonts-dejavu-core xdotool x11-utils
    desktop-file-utils appstream locales imagemagick
    # the Files (Nautilus) extension, imported with the real typelib
    python3 python3-gi gir1.2-nautilus-4.0
    # the dialog's accessible tree, read over the accessibility bus
    at-spi2-core python3-pyatspi dbus
    # a Wayland session with XWayland, headless, and the toolkit's Wayland client
    weston xwayland qt6-wayland
    # a file system without unnamed temporary files, for the job's tests
    bindfs fuse3
    # the power-cut file system of the job's crash tests
    libfuse3-dev
    # a file system without owners and modes
    dosfstools
    # the folder listings of a call, counted
    strace
    # the fuzz targets: libFuzzer and the sanitizers' runtimes for Clang
    clang libclang-rt-14-dev
    # the README's recipe for moving files off the format
    age gnupg
    # benchmarks
    openssl hyperfine time rsync
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
# Another apt may hold the package lock for a while (unattended upgrades on
# a fresh desktop): wait for it, as the packaging scripts do, instead of
# stopping at once.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
echo "Installing: ${missing[*]}" >&2
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
