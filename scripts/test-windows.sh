#!/usr/bin/env bash
# Cross-builds for Windows, 64-bit into build-windows/ and 32-bit into
# build-windows-i686/ (scripts/build-windows.sh), then for each runs the test
# suites under Wine through ctest, compares the Windows command line's output
# with the Linux one's and tries it on a console. Extra arguments go to ctest.
#   TAVIENCRYPT_LINUX_CLI=PATH      the Linux taviencrypt-cli to compare with;
#                                   without it, build/'s (or build-linux-cli/'s) is built
#   TAVIENCRYPT_WINDOWS_ARCHS=LIST  the builds to test (default "x86_64 i686")
#   TAVIENCRYPT_I686_VM=0|1         where the kernel runs no 32-bit code: 1 (the
#                                   default) runs the 32-bit suites in an emulated
#                                   machine, 0 only checks the 32-bit build's files
# 32-bit Wine needs a kernel that runs 32-bit programs: where this one does
# not (scripts/can-run-32-bit.sh says why), the 32-bit build gets the checks
# that read its files here (ctest -L files: exports, imports, PE flags) and
# its suites run in an emulated machine (scripts/test-windows-i686-vm.sh),
# or, with TAVIENCRYPT_I686_VM=0, the script says that they were not run.
# A build whose suites all passed gets BUILD/suites-passed, naming the
# programs' hashes: scripts/package-windows.sh packs the 32-bit build only then.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

archs=${TAVIENCRYPT_WINDOWS_ARCHS:-x86_64 i686}
export WINEDEBUG=-all
# No Mono or Gecko installer prompts on a machine without a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# The Linux command line to compare with: the normal build's when there is
# one, else a build of its own; built once for all the Windows builds.
linuxCli=${TAVIENCRYPT_LINUX_CLI:-}
linuxCli() {
    [ -z "$linuxCli" ] || return 0
    local linuxBuild=$top/build start=$SECONDS
    [ -f "$linuxBuild/CMakeCache.txt" ] || linuxBuild=$top/build-linux-cli
    scripts/install-deps.sh
    cmake -S . -B "$linuxBuild" -DTAVIENCRYPT_WERROR=ON >/dev/null
    cmake --build "$linuxBuild" --parallel "$(nproc)" --target taviencrypt-cli
    linuxCli=$linuxBuild/app/cli/taviencrypt-cli
    echo "== the Linux command line built in $((SECONDS - start)) s" >&2
}

# One wineserver per prefix for the whole run instead of one started per test
# program; the current one stopped on the way out, however the run ends.
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

testBuild() {
    local arch=$1 build wineArch start err
    shift
    case $arch in
        x86_64) build=$top/build-windows wineArch=win64 ;;
        i686) build=$top/build-windows-i686 wineArch=win32 ;;
        *)
            echo "unknown Windows architecture $arch (x86_64 or i686)" >&2
            exit 2
            ;;
    esac
    rm -f "$build/suites-passed" "$build/installer-untested"
    start=$SECONDS
    scripts/build-windows.sh "$arch"
    echo "== [$arch] cross-built in $((SECONDS - start)) s" >&2

    if [ "$arch" = i686 ] && ! scripts/can-run-32-bit.sh; then
        start=$SECONDS
        # Listing the suites' cases would start them: not here.
        TAVIENCRYPT_WINDOWS_NO_DISCOVERY=1 ctest --test-dir "$build" --output-on-failure -L files "$@"
        echo "== [$arch] checks of the built files ran in $((SECONDS - start)) s" >&2
        if [ "${TAVIENCRYPT_I686_VM:-1}" = 0 ]; then
            echo "== [$arch] 32-bit Wine cannot start programs here and TAVIENCRYPT_I686_VM=0:" \
                "the build's files are checked, its suites, the comparison with Linux" \
                "and the console test NOT run" >&2
            return 0
        fi
        echo "== [$arch] 32-bit Wine cannot start programs here: its suites run in an emulated machine" >&2
        linuxCli
        start=$SECONDS
        scripts/test-windows-i686-vm.sh "$build" "$linuxCli"
        echo "== [$arch] suites in the emulated machine ran in $((SECONDS - start)) s" >&2
        suitesPassed "$build" vm
        return 0
    fi

    # Debian's wine command starts every program through 32-bit Wine when
    # wine32 is installed, which fails on a kernel that runs no 32-bit code.
    if ! err=$(wine --version 2>&1 >/dev/null); then
        echo "wine does not start ($err)" >&2
        scripts/can-run-32-bit.sh ||
            echo "wine32 is installed where it cannot run: apt-get remove wine32:i386" >&2
        exit 1
    fi

    # A prefix of the build's own, of its architecture (a 32-bit Windows for
    # the 32-bit build); created on first use, which takes a while.
    export WINEPREFIX=$build/wine-prefix
    export WINEARCH=$wineArch
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== [$arch] creating the Wine prefix" >&2
        start=$SECONDS
        wineboot --init
        # The prefix is complete when its wineserver has gone.
        wineserver -w
        echo "== [$arch] Wine prefix created in $((SECONDS - start)) s" >&2
    fi
    # \\localhost\C$ as Windows has it, for the tests of paths in UNC form: Wine
    # finds \\HOST\SHARE under the prefix's dosdevices/unc/HOST/SHARE.
    local unc=$WINEPREFIX/dosdevices/unc/localhost
    mkdir -p "$unc"
    ln -sfn "$WINEPREFIX/drive_c" "$unc/c\$"
    # (exits 2 when this prefix's server already runs: then that one serves.)
    wineserver -p || [ $? -eq 2 ]
    # Wine's services start with the first program; let that be this one.
    wine cmd.exe /c exit 0

    start=$SECONDS
    # A test that fails runs once more: Wine has been seen to end a program
    # at its start, without a line, once in a long run (a case that passed
    # in every other run failed in 0.03 s). Both runs show in the output.
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --repeat until-pass:2 "$@"
    echo "== [$arch] tests under Wine ran in $((SECONDS - start)) s" >&2

    linuxCli
    start=$SECONDS
    tests/windows/compare_with_linux.sh "$linuxCli" "$build/bin/taviencrypt-cli.exe"
    echo "== [$arch] Windows and Linux outputs compared in $((SECONDS - start)) s" >&2
    start=$SECONDS
    tests/windows/console.sh "$linuxCli" "$build/bin/taviencrypt-cli.exe"
    echo "== [$arch] the command line on a console ran in $((SECONDS - start)) s" >&2

    wineserver -k 2>/dev/null || true
    unset WINEPREFIX WINEARCH
    suitesPassed "$build"
}

# The mark that this build's suites passed, with the hashes of what they ran;
# and whether the installer's test was among them (the emulated machine can
# be told to leave it out: TAVIENCRYPT_VM_EXCLUDE_LABELS).
suitesPassed() {
    (cd "$1/bin" && sha256sum taviencrypt.exe taviencrypt-cli.exe libquorvel.dll) >"$1/suites-passed"
    rm -f "$1/installer-untested"
    if [ "${2:-}" = vm ] && grep -q install <<<"${TAVIENCRYPT_VM_EXCLUDE_LABELS:-files}"; then
        touch "$1/installer-untested"
    fi
}

for arch in $archs; do
    begin=$SECONDS
    testBuild "$arch" "$@"
    echo "== [$arch] all of it took $((SECONDS - begin)) s" >&2
done
