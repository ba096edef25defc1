#!/usr/bin/env bash
# Started where the loader cannot find the cipher library, the program does
# not start, and the loader's message names the library.
#   missing_library.sh path/to/taviencrypt
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/taviencrypt"
# The build tree's runpath names the library's folder by its absolute path,
# which would still lead a copy to it.
printf 'file(RPATH_REMOVE FILE "%s")\n' "$work/taviencrypt" >"$work/no-runpath.cmake"
cmake -P "$work/no-runpath.cmake"
status=0
"$work/taviencrypt" >"$work/out" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    echo "the program started without its library" >&2
    exit 1
fi
grep -q 'libquorvel\.so' "$work/out" || { echo "message does not name the library:" >&2; cat "$work/out" >&2; exit 1; }
echo "ok: exit $status, $(head -1 "$work/out")"
