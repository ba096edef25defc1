#!/usr/bin/env bash
# Makes the emulated 32-bit test machine's disk image, kernel and initrd, for
# scripts/i686-vm-run.sh: a Debian root file system of this machine's release,
# from this machine's own apt sources (debootstrap --variant=minbase, as root),
# with a kernel, 32-bit Wine (wine32:i386), Xvfb, xdotool, a UTF-8 locale and
# the tools the suites call, and a 32-bit Wine prefix made once inside it (by
# booting it once: this machine's kernel runs no 32-bit code, the guest's does).
#
# Kept outside the clone, in
#   ${TAVIENCRYPT_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/taviencrypt/i686-vm}
# as rootfs.img, vmlinuz, initrd.img and recipe (the hash of what made them),
# and made again when one is missing, when the recipe changes (what this
# script puts into the guest, or the apt sources it comes from) or when older
# than 30 days. Remove the
# folder to drop it. Prints the folder on standard output.
#   scripts/i686-vm-image.sh [--check]   --check: exit 1 when it would be made, 0 when current
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAVIENCRYPT_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/taviencrypt/i686-vm}
maxAgeDays=30
say() { printf '== [i686-vm] %s\n' "$*" >&2; }

# The release and the apt sources of this machine, deb822 or one-line lists:
# the first URI that serves the release, and the first that serves its
# security updates.
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
uriFor() {  # uriFor SUITE
    local suite=$1 f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/) types = $i
                    else if ($i ~ /^URIs:/) uris = $i
                    else if ($i ~ /^Suites:/) suites = $i
                }
                if (types ~ /[[:space:]]deb([[:space:]]|$)/ && (suites " ") ~ ("[[:space:]]" suite "[[:space:]]")) {
                    sub(/^URIs:[[:space:]]*/, "", uris); split(uris, u, /[[:space:]]+/); print u[1]; exit
                }
            }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '$1 == "deb" {
                i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == suite) { print $i; exit }
            }' "$f"
    done
}
mirror=$(uriFor "$codename" | head -n 1)
security=$(uriFor "$codename-security" | head -n 1)
[ -n "$mirror" ] || { echo "no apt source serves $codename on this machine" >&2; exit 1; }

# What goes into the guest.
packages=(
    linux-image-amd64 kmod udev iproute2 procps util-linux bsdutils
    wine wine32:i386 xvfb xauth xdotool xclip x11-utils xfonts-base fonts-dejavu-core
    locales file zip unzip python3 cmake nsis binutils binutils-mingw-w64-i686
)

# The guest's first process: mounts what programs need, the host's shared
# folder (9p, tag "share"), copies the job to a tmpfs and runs it (running
# from the 9p mount, Wine's programs crash at start-up), writes its exit
# status beside its output and powers off. With panic=-1 and -no-reboot a
# guest whose first process dies ends qemu too.
read -r -d '' guestInit <<'EOF' || true
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
# (the initrd hands over /proc, /sys and /dev mounted)
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -o remount,rw / 2>/dev/null || true
hostname guest
ip link set lo up 2>/dev/null || true
echo "== guest: up after $(cut -d' ' -f1 /proc/uptime) s" >/dev/ttyS0
modprobe 9pnet_virtio 2>/dev/null; modprobe 9p 2>/dev/null
mkdir -p /share
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 share /share; then
    mkdir -p /share/out
    rm -rf /tmp/job
    cp -a /share/job /tmp/job
    cd /tmp/job
    bash /tmp/job/guest.sh >/share/out/guest.log 2>&1 </dev/null
    echo $? >/share/out/status
    sync
    umount /share
else
    echo "== guest: the shared folder did not mount" >/dev/ttyS0
fi
sync
mount -o remount,ro / 2>/dev/null
echo "== guest: powering off after $(cut -d' ' -f1 /proc/uptime) s" >/dev/ttyS0
echo o >/proc/sysrq-trigger
sleep 30
EOF

# The Wine prefix, made once in the guest itself: a 32-bit Windows.
read -r -d '' prefixJob <<'EOF' || true
set -e
export WINEPREFIX=/opt/wine-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine --version
wineboot --init
wineserver -w
test -f "$WINEPREFIX/system.reg"
echo "prefix made"
EOF

# The initrd's modules: the guest's disk is virtio, its file system ext4.
initrdModules=(virtio_pci virtio_blk ext4 crc32c_generic)

# The recipe: what goes into the guest (packages, first process, prefix,
# initrd) and the sources it comes from; any change makes the image again.
recipeVersion=1
recipe=$( {
    echo "$recipeVersion $codename $mirror $security"
    printf '%s\n' "${packages[@]}" "${initrdModules[@]}"
    printf '%s\n' "$guestInit" "$prefixJob"
} | sha256sum | cut -d' ' -f1)

current() {
    [ -f "$cache/rootfs.img" ] && [ -f "$cache/vmlinuz" ] && [ -f "$cache/initrd.img" ] &&
        [ "$(cat "$cache/recipe" 2>/dev/null)" = "$recipe" ] &&
        [ -n "$(find "$cache/recipe" -mtime -"$maxAgeDays" 2>/dev/null)" ]
}
why() {
    if [ ! -f "$cache/rootfs.img" ] || [ ! -f "$cache/vmlinuz" ] || [ ! -f "$cache/initrd.img" ]; then
        echo "it is missing"
    elif [ "$(cat "$cache/recipe" 2>/dev/null)" != "$recipe" ]; then
        echo "its recipe changed"
    else
        echo "it is older than $maxAgeDays days"
    fi
}

if [ "${1:-}" = --check ]; then
    current
    exit
fi

mkdir -p "$cache"
# One maker at a time; a second waits and then finds the image made.
exec 9>"$cache/.lock"
flock 9
if current; then
    say "image current in $cache"
    echo "$cache"
    exit 0
fi
say "making the image in $cache: $(why)"
# Standard output carries only the folder's path, at the end: what the tools
# print on the way (mkfs.ext4 says "Creating regular file" even with -q)
# goes to standard error.
exec 3>&1 1>&2
[ "$(id -u)" -eq 0 ] || { echo "making the image needs root (debootstrap)" >&2; exit 1; }

needed=()
for tool in debootstrap:debootstrap qemu-system-x86_64:qemu-system-x86 mkfs.ext4:e2fsprogs; do
    command -v "${tool%%:*}" >/dev/null || needed+=("${tool#*:}")
done
if [ ${#needed[@]} -gt 0 ]; then
    say "installing ${needed[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null
fi

begin=$SECONDS
work=$(mktemp -d "$cache/new.XXXXXX")
root=$work/root
mounted=()
cleanup() {
    local m
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

start=$SECONDS
say "debootstrap $codename from $mirror"
debootstrap --variant=minbase --arch=amd64 --components=main \
    --include=ca-certificates "$codename" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log" >&2
    exit 1
}
say "base system in $((SECONDS - start)) s"

{
    echo "deb $mirror $codename main"
    echo "deb $mirror $codename-updates main"
    [ -z "$security" ] || echo "deb $security $codename-security main"
} >"$root/etc/apt/sources.list"
# No services started while installing.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# A small initrd: the guest's disk is virtio, its file system ext4; all the
# others need not be packed (packing them took most of the image's time).
mkdir -p "$root/etc/initramfs-tools/conf.d"
echo "MODULES=list" >"$root/etc/initramfs-tools/conf.d/taviencrypt"
printf '%s\n' "${initrdModules[@]}" >>"$root/etc/initramfs-tools/modules"
echo "en_US.UTF-8 UTF-8" >"$root/etc/locale.gen"
for m in proc sys dev dev/pts; do
    case $m in
        proc) mount -t proc proc "$root/proc" ;;
        sys) mount -t sysfs sysfs "$root/sys" ;;
        dev) mount --bind /dev "$root/dev" ;;
        dev/pts) mount -t devpts devpts "$root/dev/pts" ;;
    esac
    mounted+=("$root/$m")
done

start=$SECONDS
say "installing: ${packages[*]}"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    /bin/sh -c 'dpkg --add-architecture i386 && apt-get update -q &&
        apt-get install -y -q --no-install-recommends "$@" && locale-gen &&
        apt-get clean && rm -rf /var/lib/apt/lists/*' sh "${packages[@]}" >"$work/install.log" 2>&1 || {
    tail -n 40 "$work/install.log" >&2
    exit 1
}
say "packages installed in $((SECONDS - start)) s"
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}"
done
mounted=()
rm -f "$root/usr/sbin/policy-rc.d"

printf '%s\n' "$guestInit" >"$root/sbin/taviencrypt-init"
chmod 755 "$root/sbin/taviencrypt-init"
echo "guest" >"$root/etc/hostname"
kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$(ls "$root"/boot/initrd.img-* | sort -V | tail -n 1)
cp "$kernel" "$work/vmlinuz"
cp "$initrd" "$work/initrd.img"

start=$SECONDS
size=$(( ($(du -sm "$root" | cut -f1) + 1536) ))
mkfs.ext4 -q -F -L root -d "$root" "$work/rootfs.img" "${size}M"
rm -rf "$root"
say "disk image of $size MiB in $((SECONDS - start)) s"

# The Wine prefix, made in the guest.
start=$SECONDS
mkdir -p "$work/share/job"
printf '%s\n' "$prefixJob" >"$work/share/job/guest.sh"
if ! TAVIENCRYPT_VM_IMAGE_DIR=$work TAVIENCRYPT_VM_WRITABLE=1 "$top/scripts/i686-vm-run.sh" --boot-only "$work/share" 600; then
    cat "$work/share/out/guest.log" >&2 2>/dev/null || true
    echo "making the Wine prefix in the guest failed" >&2
    exit 1
fi
say "Wine prefix made in the guest in $((SECONDS - start)) s"
rm -rf "$work/share"

for f in rootfs.img vmlinuz initrd.img; do
    mv -f "$work/$f" "$cache/$f"
done
echo "$recipe" >"$cache/recipe"
say "image made in $((SECONDS - begin)) s: $cache"
echo "$cache" >&3
