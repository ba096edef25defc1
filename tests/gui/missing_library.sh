#!/usr/bin/env bash
# Started where the loader cannot find the cipher library, the program does
# not start, and the loader's message names the library.
#   missing_library.sh path/to/taviencrypt
#
# A copy installed for the whole system (the libquorvel1 package) would be
# found, so the program runs in a mount namespace of its own in which every
# copy in the loader's folders is hidden; nothing outside it sees a change.
# Where no such namespace may be made, the test is skipped if there is a copy
# to hide.
set -euo pipefail
skip() { echo "skipped: $*" >&2; exit 77; }

# The folders the loader looks in: those of its cache and those ldconfig
# reads (the trusted ones and /etc/ld.so.conf's), each once by its real path.
libraryFolders() {
    {
        ldconfig -p | sed -n 's|.* => \(.*\)/[^/]*$|\1|p'
        ldconfig -N -v 2>/dev/null | sed -n 's|^\(/[^:]*\):.*|\1|p'
    } | sort -u | while read -r folder; do
        if [ -d "$folder" ]; then realpath "$folder"; fi
    done | sort -u
}

copiesIn() { find "$1" -maxdepth 1 -name 'libquorvel.so*'; }

# Inside the namespace: an overlay of each folder holding a copy whites the
# copy out, so the loader finds no file of that name, as on a system without
# the package. Where the kernel refuses that, an empty file is put over each
# copy instead: the loader then refuses it by its name.
whiteOut() {
    local folder=$1 layer=$2 copy
    mkdir -p "$layer/upper" "$layer/work"
    while read -r copy; do
        mknod "$layer/upper/${copy##*/}" c 0 0 || return 1
    done < <(copiesIn "$folder")
    mount -t overlay overlay \
        -o "lowerdir=$folder,upperdir=$layer/upper,workdir=$layer/work" "$folder" 2>/dev/null
}

hideCopies() {
    local work=$1 count=0 folder copy
    mount -t tmpfs tmpfs "$work/layers"
    : >"$work/empty"
    while read -r folder; do
        [ -n "$(copiesIn "$folder")" ] || continue
        count=$((count + 1))
        if whiteOut "$folder" "$work/layers/$count"; then
            echo "hidden from the loader:" "$(cd "$work/layers/$count/upper" && echo *)" "in $folder"
            continue
        fi
        while read -r copy; do
            mount --bind "$work/empty" "$copy"
        done < <(copiesIn "$folder")
        echo "no overlay on $folder: its copies are covered by an empty file"
    done < <(libraryFolders)
}

runProgram() {
    local work=$1 status=0
    env -u LD_LIBRARY_PATH -u LD_PRELOAD "$work/taviencrypt" >"$work/out" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

if [ "${1:-}" = --in-namespace ]; then
    hideCopies "$2"
    runProgram "$2"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/layers"
cp "$1" "$work/taviencrypt"
# The build tree's runpath names the library's folder by its absolute path,
# which would still lead a copy to it.
printf 'file(RPATH_REMOVE FILE "%s")\n' "$work/taviencrypt" >"$work/no-runpath.cmake"
cmake -P "$work/no-runpath.cmake"
# Private propagation, so that no mount made inside reaches the system's.
inNamespace=(unshare --mount --propagation private)
if refusal=$("${inNamespace[@]}" true 2>&1); then
    "${inNamespace[@]}" "$BASH" "$0" --in-namespace "$work"
elif [ -z "$(libraryFolders | while read -r folder; do copiesIn "$folder"; done)" ]; then
    echo "no mount namespace here, but no installed copy to hide either"
    runProgram "$work"
else
    skip "cannot make a mount namespace here to hide the installed copy of the library: $refusal"
fi
[ -f "$work/status" ] || { echo "the mount namespace could not be set up" >&2; exit 1; }
status=$(cat "$work/status")
if [ "$status" -eq 0 ]; then
    echo "the program started without its library" >&2
    exit 1
fi
grep -q 'libquorvel\.so' "$work/out" || { echo "message does not name the library:" >&2; cat "$work/out" >&2; exit 1; }
echo "ok: exit $status, $(head -1 "$work/out")"
