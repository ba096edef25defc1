#!/usr/bin/env bash
# The library and the programs as built: hardened at link time, and started
# where /proc is missing (a container or a chroot without it), where the
# loader cannot expand $ORIGIN and so needs an absolute runpath.
#   built_files_test.sh libquorvel.so taviencrypt-cli taviencrypt
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
library=$1
cli=$2
gui=$3

"$here/../../scripts/check-elf-hardening.sh" "$library" "$cli" "$gui"

libraryDir=$(cd "$(dirname "$library")" && pwd -P)
for program in "$cli" "$gui"; do
    runpath=$(readelf -dW "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    [ -n "$runpath" ] || { echo "$program has no runpath" >&2; exit 1; }
    case ":$runpath:" in
    *'$ORIGIN'* | *'${ORIGIN}'*) echo "$program: runpath depends on \$ORIGIN: $runpath" >&2; exit 1 ;;
    *":$libraryDir:"*) ;;
    *) echo "$program: runpath $runpath does not name $libraryDir" >&2; exit 1 ;;
    esac
done
echo "ok: the programs' runpath names the library's folder by its absolute path"

# Without /proc: a mount namespace of its own, where only root may unmount it.
if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "skipped: the start without /proc needs root and unshare"
    exit 77
fi
export CLI=$cli GUI=$gui
unshare -m --propagation private sh -euc '
    umount -l /proc
    [ ! -e /proc/self ] || { echo "/proc is still there" >&2; exit 1; }
    for program in "$CLI" "$GUI"; do
        out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version) ||
            { echo "$program did not start without /proc" >&2; exit 1; }
        case $out in
        "Taviencrypt ver. "*) ;;
        *) echo "$program --version printed: $out" >&2; exit 1 ;;
        esac
    done'
echo "ok: both programs start without /proc"
