#!/usr/bin/env bash
# Boots the emulated 32-bit test machine (scripts/i686-vm-image.sh makes it)
# under qemu-system-x86_64 with software emulation, sharing one folder of
# this machine with it, and waits for it to end within a time limit.
#   i686-vm-run.sh --boot-only SHARE SECONDS
# SHARE/job/ is copied to a tmpfs in the guest and its guest.sh run there;
# the guest writes its output to SHARE/out/guest.log and guest.sh's exit status
# to SHARE/out/status. Exits with that status, or 1 with a line saying why the
# guest did not get that far (it did not boot, it hung, qemu failed). The
# disk is used read-write only when TAVIENCRYPT_VM_WRITABLE=1 (for making the
# image); otherwise what the guest writes to it is dropped when it ends.
#   TAVIENCRYPT_VM_IMAGE_DIR  the image's folder (default: the cache, made when not current)
#   TAVIENCRYPT_VM_CPUS       the guest's processors (default: this machine's, at most 4)
#   TAVIENCRYPT_VM_MEMORY     the guest's memory in MiB (default 4096)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
say() { printf '== [i686-vm] %s\n' "$*" >&2; }

if [ "${1:-}" != --boot-only ] || [ $# -ne 3 ]; then
    echo "usage: $0 --boot-only SHARE SECONDS" >&2
    exit 2
fi
share=$(realpath "$2")
limit=$3

image=${TAVIENCRYPT_VM_IMAGE_DIR:-}
if [ -z "$image" ]; then
    image=$("$top/scripts/i686-vm-image.sh")
fi
for f in rootfs.img vmlinuz initrd.img; do
    [ -f "$image/$f" ] || { echo "no $image/$f (scripts/i686-vm-image.sh makes it)" >&2; exit 1; }
done
[ -f "$share/job/guest.sh" ] || { echo "no $share/job/guest.sh" >&2; exit 1; }
rm -rf "$share/out"
mkdir -p "$share/out"

cpus=${TAVIENCRYPT_VM_CPUS:-$(nproc)}
[ "$cpus" -le 4 ] || cpus=4
memory=${TAVIENCRYPT_VM_MEMORY:-4096}
snapshot=on
[ "${TAVIENCRYPT_VM_WRITABLE:-0}" != 1 ] || snapshot=off
console=$share/console.log

# -cpu qemu64: with "max" the guest kernel oopsed at a 32-bit iret. panic=-1
# and -no-reboot: qemu ends when the guest's first process does.
start=$SECONDS
status=0
timeout --kill-after=15 "$limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu qemu64 -smp "$cpus" -m "$memory" \
    -display none -monitor none -serial "file:$console" \
    -no-reboot -nic none \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 init=/sbin/taviencrypt-init quiet loglevel=3" \
    -drive "file=$image/rootfs.img,format=raw,if=virtio,snapshot=$snapshot" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
    </dev/null >"$share/qemu.log" 2>&1 || status=$?
elapsed=$((SECONDS - start))

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    if grep -q '== guest: up' "$console" 2>/dev/null; then
        say "GUEST HUNG: still running after the limit of $limit s, stopped (console: $console)"
    else
        say "GUEST DID NOT BOOT within the limit of $limit s, stopped (console: $console)"
    fi
    tail -n 20 "$console" >&2 2>/dev/null || true
    exit 1
elif [ "$status" -ne 0 ]; then
    say "qemu failed with status $status after $elapsed s:"
    cat "$share/qemu.log" >&2
    exit 1
fi
if ! grep -q '== guest: up' "$console" 2>/dev/null; then
    say "GUEST DID NOT BOOT: qemu ended after $elapsed s without the guest's first process starting"
    tail -n 20 "$console" >&2 2>/dev/null || true
    exit 1
fi
boot=$(sed -n 's/.*== guest: up after \([0-9.]*\) s.*/\1/p' "$console" | head -n 1)
if [ ! -s "$share/out/status" ]; then
    say "NO RESULT: the guest ended after $elapsed s (up after ${boot} s) without writing its status"
    tail -n 20 "$console" >&2 2>/dev/null || true
    exit 1
fi
result=$(cat "$share/out/status")
say "guest up after ${boot} s, ended after $elapsed s in all; its job exited $result"
[ "$result" = 0 ]
