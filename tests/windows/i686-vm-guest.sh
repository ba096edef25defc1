#!/usr/bin/env bash
# Runs in the emulated 32-bit test machine (scripts/test-windows-i686-vm.sh
# stages it as the job's guest.sh): unpacks the source tree and the i686 build
# into a tmpfs at the paths they have on the host, so that ctest's files name
# them as they are, then runs the suites as scripts/test-windows.sh does under
# 32-bit Wine, of the comparison with Linux only the Windows side. Each suite writes NAME.log and NAME.status (its exit status),
# and ctest its JUnit file, to the shared folder's out/; the host reads them.
set -uo pipefail
job=$(cd "$(dirname "$0")" && pwd)
. "$job/env"  # top, build, cpus, suites, scale, excludeLabels, ctestRegex
out=/share/out
say() { printf '== [guest] %s\n' "$*"; }

start=$SECONDS
mkdir -p "$top"
mount -t tmpfs -o size=75% tmpfs "$top" || exit 1
tar -C "$top" -xf "$job/source.tar" || exit 1
mkdir -p "$build"
case $build in
    "$top"/*) ;;
    *) mount -t tmpfs -o size=50% tmpfs "$build" || exit 1 ;;
esac
tar -C "$build" -xf "$job/build.tar" || exit 1
rm -f "$job/source.tar" "$job/build.tar"
say "the build unpacked in $((SECONDS - start)) s"

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
unset DISPLAY
# The prefix made with the image, for the suites in place (what they write to
# the guest's disk is dropped when it ends), and copies for the dialog's and
# the installer's tests, which take theirs as given when it is there.
start=$SECONDS
export WINEPREFIX=/opt/wine-prefix
cp -a /opt/wine-prefix "$build/wine-dialog-prefix"
cp -a /opt/wine-prefix "$build/wine-installer-prefix"
# \\localhost\C$ as Windows has it, as scripts/test-windows.sh makes it.
mkdir -p "$WINEPREFIX/dosdevices/unc/localhost"
ln -sfn "$WINEPREFIX/drive_c" "$WINEPREFIX/dosdevices/unc/localhost/c\$"
wineserver -p || [ $? -eq 2 ]
wine cmd.exe /c exit 0
say "Wine started in $((SECONDS - start)) s"

# Every time limit of the suites, stretched for the emulated processor:
# those of ctest's tests (their TIMEOUT properties, the listing of the cases)
# and the waits of the dialog's script.
scale=${scale:-4}
find "$build" \( -name CTestTestfile.cmake -o -name '*_include.cmake' \) -print0 |
    xargs -0 perl -pi -e 's/(TIMEOUT;|TIMEOUT ")(\d+)/$1 . $2 * '"$scale"'/ge;
        s/(TEST_DISCOVERY_TIMEOUT \[==\[)(\d+)/$1 . $2 * '"$scale"'/ge'
export TAVIENCRYPT_TEST_PATIENCE=$scale
# The installer, made on the host from the same files.
for made in "$job"/installer/*.exe; do
    [ -f "$made" ] && export TAVIENCRYPT_TEST_INSTALLER=$made
done
# The dialog's test brings its programs' logs back.
export TAVIENCRYPT_TEST_LOG_DIR=$out/dialog-logs

cd "$top"
run() {  # run NAME COMMAND...: one suite, its output and status into out/
    local name=$1 begin=$SECONDS status=0
    shift
    say "$name: $*"
    "$@" >"$out/$name.log" 2>&1 </dev/null || status=$?
    echo "$status" >"$out/$name.status"
    echo "$((SECONDS - begin))" >"$out/$name.seconds"
    say "$name: exit $status after $((SECONDS - begin)) s"
}
linux=$job/linux/taviencrypt-cli
suite() {
    case $1 in
        ctest)
            # The checks that read the files ran on the host; and what else was asked.
            # One test more than processors: the dialog's and the installer's
            # tests, started first, wait on Wine much of their time.
            # A failed test runs once more, as under Wine on the host.
            run ctest ctest --test-dir "$build" --output-on-failure --parallel $((cpus + 1)) \
                --repeat until-pass:2 \
                -LE "$excludeLabels" --output-junit "$out/ctest.xml" --timeout $((300 * scale)) \
                ${ctestRegex:+-R "$ctestRegex"}
            # How many cases each test program ran (GoogleTest's reports of
            # the programs run whole), for the host's summary.
            mkdir -p "$out/test-results"
            for report in "$build"/tests/*/gtest-*.xml; do
                [ -f "$report" ] || continue
                cp "$report" "$out/test-results/"
                name=${report##*/gtest-}
                echo "${name%.xml} $(sed -n 's/^<testsuites tests="\([0-9]*\)".*/\1/p' "$report")"
            done >"$out/cases.txt"
            ;;
        compare)
            # The Windows side only: the host made the inputs and Linux's
            # outputs, and compares what goes back.
            run compare tests/windows/compare_with_linux.sh --windows-side "$job/compare" \
                "$build/bin/taviencrypt-cli.exe"
            (cd "$job/compare" && find . -name 'win*' -print0 | tar --null -T - -cf "$out/compare-windows.tar")
            ;;
        console)
            run console tests/windows/console.sh "$linux" "$build/bin/taviencrypt-cli.exe"
            ;;
        *)
            echo "unknown suite $1" >"$out/$1.log"
            echo 2 >"$out/$1.status"
            ;;
    esac
}
# ctest's suites beside the others: the comparison and the console test are
# each one Wine program after another, and the long tests among ctest's
# (the dialog's, the installer's) leave processors free for them.
pids=()
for name in $suites; do
    if [ "$name" = ctest ]; then
        suite ctest &
        pids+=($!)
    fi
done
for name in $suites; do
    [ "$name" = ctest ] || suite "$name"
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
wineserver -k 2>/dev/null || true
