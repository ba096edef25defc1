#!/usr/bin/env bash
# Runs the 32-bit Windows build's suites in an emulated 32-bit-capable machine,
# for a machine whose kernel runs no 32-bit code: ctest's suites (core,
# cipher, the command line, the resources, the dialog under Xvfb), the
# byte-for-byte comparison with the Linux command line (its Linux side here)
# and the console test, under 32-bit Wine in the guest. Reports each as the host would have run
# it, and fails on a suite that failed or left no result.
#   scripts/test-windows-i686-vm.sh BUILD LINUX_CLI
#   TAVIENCRYPT_VM_TIMEOUT  seconds the guest may take in all (default 2400)
#   TAVIENCRYPT_VM_SUITES   the suites (default "ctest compare console")
#   TAVIENCRYPT_VM_EXCLUDE_LABELS  ctest's tests with these labels are not run
#                           there (a regular expression; default "files": the
#                           checks of the files, which run on the host)
#   TAVIENCRYPT_VM_TESTS    only ctest's tests matching this expression
#   TAVIENCRYPT_VM_SHARE    the folder shared with the guest (default BUILD/vm-share)
#   TAVIENCRYPT_VM_CPUS     the guest's processors (default this machine's, at most 4)
#   TAVIENCRYPT_VM_TIME_SCALE  how many times the suites' time limits are
#                           stretched under the emulated processor (default 4)
# The image comes from scripts/i686-vm-image.sh (made when not current).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD LINUX_CLI" >&2; exit 2; }
build=$(realpath "$1")
linuxCli=$(realpath "$2")
suites=${TAVIENCRYPT_VM_SUITES:-ctest compare console}
limit=${TAVIENCRYPT_VM_TIMEOUT:-2400}
say() { printf '== [i686-vm] %s\n' "$*" >&2; }

start=$SECONDS
image=$("$top/scripts/i686-vm-image.sh")
[ -f "$image/rootfs.img" ] || { say "FAILED: no image at '$image'"; exit 1; }
say "image ready in $((SECONDS - start)) s: $image"

# The job: the source tree and the build as tar files (the guest unpacks them
# to a tmpfs at the same paths), the Linux command line with the libraries it
# loads, and the script.
start=$SECONDS
share=${TAVIENCRYPT_VM_SHARE:-$build/vm-share}
rm -rf "$share"
mkdir -p "$share/job/linux/lib"
tar -C "$top" --exclude='./build*' --exclude=./.git -cf "$share/job/source.tar" .
# What the suites run and read; not the dependencies' build nor the objects.
tar -C "$build" --exclude=./deps --exclude=./vm-share --exclude='./wine-*prefix' \
    --exclude='*.obj' --exclude='*.o' -cf "$share/job/build.tar" .
cp "$linuxCli" "$share/job/linux/taviencrypt-cli.bin"
# The libraries it loads but the C runtime's, which the guest has in the same
# version (the guest is this machine's release).
ldd "$linuxCli" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
    grep -Ev '/(libc|libm|libpthread|libdl|librt|ld-linux[^/]*)\.so' |
    while read -r lib; do cp -L "$lib" "$share/job/linux/lib/"; done
cat >"$share/job/linux/taviencrypt-cli" <<'EOF'
#!/bin/sh
here=$(dirname "$(readlink -f "$0")")
LD_LIBRARY_PATH=$here/lib exec "$here/taviencrypt-cli.bin" "$@"
EOF
chmod 755 "$share/job/linux/taviencrypt-cli"
cp "$top/tests/windows/i686-vm-guest.sh" "$share/job/guest.sh"
# The comparison's inputs and the Linux side's outputs are made here; the
# guest runs only the Windows side on them and brings its outputs back.
compare=$share/job/compare
if grep -qw compare <<<"$suites"; then
    "$top/tests/windows/compare_with_linux.sh" --linux-side "$compare" "$linuxCli"
fi
# The x86 installer is made here, where makensis is not emulated, by the
# installer test's own staging from the same files; the test in the guest
# installs that one.
excludeLabels=${TAVIENCRYPT_VM_EXCLUDE_LABELS:-files}
if grep -qw ctest <<<"$suites" && ! [[ install =~ $excludeLabels ]]; then
    begin=$SECONDS
    TAVIENCRYPT_TEST_MAKE_INSTALLER=$share/job/installer TAVIENCRYPT_WINDOWS_NO_DISCOVERY=1 \
        ctest --test-dir "$build" -R '^installer_under_wine$' --output-on-failure >"$share/installer.log" 2>&1 ||
        { cat "$share/installer.log" >&2; say "FAILED: the installer could not be made"; exit 1; }
    ls "$share/job/installer/"*.exe >/dev/null 2>&1 || { say "FAILED: the installer test made no installer"; exit 1; }
    say "installer made in $((SECONDS - begin)) s"
fi
cpus=${TAVIENCRYPT_VM_CPUS:-$(nproc)}
[ "$cpus" -le 4 ] || cpus=4
printf 'top=%q\nbuild=%q\ncpus=%q\nsuites=%q\nscale=%q\nexcludeLabels=%q\nctestRegex=%q\n' \
    "$top" "$build" "$cpus" "$suites" "${TAVIENCRYPT_VM_TIME_SCALE:-4}" \
    "$excludeLabels" "${TAVIENCRYPT_VM_TESTS:-}" >"$share/job/env"
say "job staged in $((SECONDS - start)) s ($(du -sm "$share/job" | cut -f1) MiB)"

start=$SECONDS
status=0
TAVIENCRYPT_VM_IMAGE_DIR=$image TAVIENCRYPT_VM_CPUS=$cpus \
    "$top/scripts/i686-vm-run.sh" --boot-only "$share" "$limit" || status=$?
say "the guest ran for $((SECONDS - start)) s"
[ ! -f "$share/out/guest.log" ] || sed 's/^/   /' "$share/out/guest.log" >&2

# The comparison's check, here: Linux decrypts what Windows wrote, and each
# output is compared with Linux's. Its lines join the suite's output.
if grep -qw compare <<<"$suites" && [ -s "$share/out/compare.status" ]; then
    begin=$SECONDS
    checked=0
    { tar -C "$compare" -xf "$share/out/compare-windows.tar" &&
        "$top/tests/windows/compare_with_linux.sh" --check "$compare" "$linuxCli"; } \
        >>"$share/out/compare.log" 2>&1 || checked=$?
    if [ "$checked" -ne 0 ] && [ "$(cat "$share/out/compare.status")" = 0 ]; then
        echo "$checked" >"$share/out/compare.status"
    fi
    echo "$(($(cat "$share/out/compare.seconds" 2>/dev/null || echo 0) + SECONDS - begin))" \
        >"$share/out/compare.seconds"
fi
[ ! -d "$share/out/dialog-logs" ] || say "the dialog's programs' logs: $share/out/dialog-logs"
# Each suite's output, as it would have shown on the host, and its result.
passed=0
failed=0
for suite in $suites; do
    log=$share/out/$suite.log
    if [ -f "$log" ]; then
        echo "== [i686-vm] $suite's output:" >&2
        cat "$log"
    fi
    if [ ! -s "$share/out/$suite.status" ]; then
        say "FAILED: $suite left no result"
        failed=$((failed + 1))
    elif [ "$(cat "$share/out/$suite.status")" != 0 ]; then
        say "FAILED: $suite exited $(cat "$share/out/$suite.status") after $(cat "$share/out/$suite.seconds" 2>/dev/null) s"
        failed=$((failed + 1))
    else
        say "passed: $suite in $(cat "$share/out/$suite.seconds" 2>/dev/null) s"
        passed=$((passed + 1))
    fi
done
if [ -s "$share/out/cases.txt" ]; then
    say "cases run by each test program in the guest: $(tr '\n' ',' <"$share/out/cases.txt" | sed 's/,$//; s/,/, /g')"
fi
say "the i686 suites in the emulated machine: $passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
