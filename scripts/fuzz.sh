#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz/) side by side for SECONDS (60 unless
# given) under libFuzzer with AddressSanitizer and UBSan, built with Clang in
# build-fuzz/. Each starts from its seeds in tests/fuzz/corpus/NAME and keeps
# what it finds in build-fuzz/fuzz-corpus/NAME; an input that crashes a target
# is left in build-fuzz/fuzz-crashes/NAME/ and fails the run.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=${1:-60}
case $seconds in
'' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
build=build-fuzz
targets=(command_line dialog_command_line handoff key_line printable text_codec)

scripts/install-deps.sh
launchers=$(scripts/compiler-cache.sh)
mapfile -t launchers <<<"$launchers"
# The library links with --no-undefined, and Clang puts the sanitizers'
# runtime into programs only: library and programs share its shared one.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVIENCRYPT_FUZZ=ON -DTAVIENCRYPT_SANITIZE=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-shared-libsan -DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan "${launchers[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

runtime=$(clang -print-file-name="libclang_rt.asan-$(uname -m).so")
export LD_LIBRARY_PATH=$(dirname "$runtime")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# With the shared runtime, the C++ one may be loaded before it; the check
# that refuses to start then is turned off, as the folder-flush test does.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
pids=()
for name in "${targets[@]}"; do
    mkdir -p "$build/fuzz-corpus/$name" "$build/fuzz-crashes/$name"
    # The targets' own lines (usage errors, help) go nowhere; libFuzzer's and
    # the sanitizers' reports still reach the log.
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -close_fd_mask=3 \
        -artifact_prefix="$build/fuzz-crashes/$name/" \
        "$build/fuzz-corpus/$name" "tests/fuzz/corpus/$name" >"$build/fuzz-$name.log" 2>&1 &
    pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed+=("${targets[$i]}")
    fi
done
for name in "${targets[@]}"; do
    echo "$name: $(grep -E '^(#[0-9]+|Done)' "$build/fuzz-$name.log" | tail -1)"
done
if [ ${#failed[@]} -gt 0 ]; then
    for name in "${failed[@]}"; do
        echo "== $name failed; its log, $build/fuzz-$name.log, ends:" >&2
        tail -40 "$build/fuzz-$name.log" >&2
    done
    exit 1
fi
