#!/usr/bin/env bash
# With a library that lacks one of the seven names, both programs refuse to
# start: they bind every import at start, so the loader stops them before any
# file is touched, even when the missing name is the one a job calls last.
#   lacking_name.sh variant-library missing-name taviencrypt taviencrypt-cli
set -euo pipefail
variant=$(realpath -s "$1")
missing=$2
gui=$(realpath "$3")
cli=$(realpath "$4")
variantDir=$(dirname "$variant")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The variant is the library with that one name gone.
exports=$(nm -D --defined-only --format=posix "$variant" | awk '{print $1}' | sort)
if grep -qx "$missing" <<<"$exports"; then
    fail "the variant still exports $missing"
fi
[ "$(wc -l <<<"$exports")" -eq 6 ] || fail "the variant should export six names: $exports"

cd "$work"
printf 'a key text\n' >key
printf 'some data to encrypt\n' >plain

# The same job works with the real library, so that an absent output below
# means the program did not run, not that the job could not have made one.
"$cli" encrypt --key-file key plain >/dev/null 2>&1 || fail "the job fails with the real library"
[ -f plain.enc ] || fail "the job made no output with the real library"
rm plain.enc

for program in "$gui" "$cli"; do
    name=$(basename "$program")
    # The variant's folder, given in LD_LIBRARY_PATH, wins over the runpath
    # that points at the real library beside the program.
    loaded=$(LD_LIBRARY_PATH=$variantDir LD_TRACE_LOADED_OBJECTS=1 "$program" |
        awk '/libquorvel/ { print $3 }')
    [ -n "$loaded" ] || fail "$name does not load the library"
    [ "$(realpath "$loaded")" = "$(realpath "$variant")" ] ||
        fail "$name loads $loaded, not the variant"

    status=0
    LD_LIBRARY_PATH=$variantDir QT_QPA_PLATFORM=offscreen HOME=$work \
        timeout 60 "$program" encrypt --key-file key plain >out 2>err || status=$?
    [ "$status" -ne 0 ] || fail "$name started with a library lacking $missing"
    grep -q "undefined symbol: $missing" err || {
        cat err >&2
        fail "$name (exit $status) did not stop for the missing $missing"
    }
    [ ! -s out ] || fail "$name wrote to standard output: $(cat out)"
    leftover=$(ls -A | grep -vx -e key -e plain -e out -e err || true)
    [ -z "$leftover" ] || fail "$name left files behind: $leftover"
    echo "ok: $name exit $status, $(head -1 err)"
done
