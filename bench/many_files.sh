#!/usr/bin/env bash
# Many small files in one call: taviencrypt-cli encrypt beside gzip -k -1,
# cp -r (a copy) and rsync -r --fsync (a copy) over the same files, in the
# same run, both on a tmpfs (so that what grows with the folder shows and the
# disk does not hide it) and on the disk (where the flushes count).
#
#   bench/many_files.sh [path/to/taviencrypt-cli [path/to/another/taviencrypt-cli]]
#
# A second program (say, a build of main) is measured beside the first.
#
# Cases: folders of BENCH_COUNTS files each (default "1000 8000"), and a tree
# of BENCH_TREE_FILES files (default 2000; 0 leaves it out) spread over
# BENCH_TREE_FOLDERS folders (default 100). Every file holds 4 KiB of random
# data.
#
# Places (BENCH_PLACES, default "tmpfs disk"): "tmpfs" is a tmpfs this script
# mounts when run as root, else a folder under /dev/shm, or the folder
# BENCH_DIR if given; "disk" is a folder under BENCH_DISK_DIR (default
# /var/tmp).
#
# BENCH_ROUNDS (default 3): rounds in rotating order; the median is shown.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/app/cli/taviencrypt-cli}
other=${2:-}
counts=${BENCH_COUNTS:-1000 8000}
tree_files=${BENCH_TREE_FILES:-2000}
tree_folders=${BENCH_TREE_FOLDERS:-100}
rounds=${BENCH_ROUNDS:-3}
places=${BENCH_PLACES:-tmpfs disk}
for program in "$cli" ${other:+"$other"}; do
    [ -x "$program" ] || { echo "no taviencrypt-cli at $program (build first)" >&2; exit 1; }
done
cli=$(realpath "$cli")
[ -n "$other" ] && other=$(realpath "$other")
for tool in gzip rsync split cp find; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
((tree_files == 0 || tree_folders > 0)) || { echo "BENCH_TREE_FOLDERS must be at least 1" >&2; exit 2; }

# Every folder made here, and the tmpfs mounted here, go at exit.
mounted=
made=()
cleanup() {
    if [ -n "$mounted" ]; then
        umount "$mounted"
    fi
    if ((${#made[@]})); then
        rm -rf "${made[@]}"
    fi
}
trap cleanup EXIT

# Makes the folder to work in for place $1, as dir.
make_place() {
    case "$1" in
    tmpfs)
        if [ -n "${BENCH_DIR:-}" ]; then
            dir=$(mktemp -d -p "$BENCH_DIR" taviencrypt-many.XXXXXX)
        else
            dir=$(mktemp -d -p /var/tmp taviencrypt-many-tmpfs.XXXXXX)
            made+=("$dir")
            if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1g tmpfs "$dir"; then
                mounted=$dir
                return 0
            fi
            rmdir "$dir"
            [ -d /dev/shm ] || { echo "no tmpfs to work on: run as root, or give BENCH_DIR" >&2; exit 1; }
            dir=$(mktemp -d -p /dev/shm taviencrypt-many.XXXXXX)
        fi
        ;;
    disk) dir=$(mktemp -d -p "${BENCH_DISK_DIR:-/var/tmp}" taviencrypt-many-disk.XXXXXX) ;;
    *) echo "unknown place $1 (tmpfs or disk)" >&2; exit 2 ;;
    esac
    made+=("$dir")
}

names=("taviencrypt-cli")
programs=("$cli")
[ -n "$other" ] && names+=("taviencrypt-cli (2nd)") && programs+=("$other")
peers=${#names[@]}  # the peers' index, from here on
names+=("gzip -k -1" "cp -r" "rsync -r --fsync")

# How each program is given a tree: -r where its help offers --recursive, else
# every file of the tree as arguments of one call.
declare -a tree_form=()
for ((i = 0; i < peers; i++)); do
    if "${programs[$i]}" --help 2>&1 | grep -q -- --recursive; then
        tree_form[i]="-r TREE"
    else
        tree_form[i]="files"
    fi
done

# Makes the case $2 ("N" files in one folder, or "tree") under place $1 as
# $1/in, and for a tree the list of its files, relative to it, in tree_list.
declare -a tree_list=()
make_case() {
    local in=$1/in
    rm -rf "$in" "$1/copy"
    mkdir "$in"
    if [ "$2" = tree ]; then
        local d n
        for ((d = 0; d < tree_folders; d++)); do
            n=$((tree_files / tree_folders + (d < tree_files % tree_folders ? 1 : 0)))
            mkdir "$in/$(printf 'd%03d' "$d")"
            ((n > 0)) || continue
            head -c "$((n * 4096))" /dev/urandom |
                (cd "$in/$(printf 'd%03d' "$d")" && split -b 4096 -a 6 -d - f)
        done
        mapfile -d '' -t tree_list < <(cd "$in" && find . -type f -print0 | sort -z)
    else
        head -c "$(($2 * 4096))" /dev/urandom | (cd "$in" && split -b 4096 -a 6 -d - f)
    fi
}

# Whether the tree's files fit in one call's arguments: each name, its
# terminator and its pointer, with half of ARG_MAX left for the environment.
tree_fits() {
    local bytes=0 name
    for name in "${tree_list[@]}"; do
        bytes=$((bytes + ${#name} + 1 + 8))
    done
    ((bytes < $(getconf ARG_MAX) / 2))
}

# Removes what any tool made of the case under place $1.
clean() {
    find "$1/in" \( -name '*.enc' -o -name '*.gz' \) -delete
    rm -rf "$1/copy"
}

# Runs tool $1 over the case $3 under place $2, in one call (xargs may split
# the fallback for a tree that does not fit in one).
run_one() {
    local in=$2/in
    if (($1 < peers)); then
        local program=${programs[$1]}
        if [ "$3" != tree ]; then
            (cd "$in" && "$program" encrypt -q -k "$key" f*)
        elif [ "${tree_form[$1]}" = "-r TREE" ]; then
            "$program" encrypt -q -r -k "$key" "$in"
        elif [ "$tree_args" = array ]; then
            (cd "$in" && "$program" encrypt -q -k "$key" "${tree_list[@]}")
        else
            (cd "$in" && printf '%s\0' "${tree_list[@]}" |
                xargs -0 "$program" encrypt -q -k "$key")
        fi
        return
    fi
    case "${names[$1]}" in
    "gzip -k -1")
        if [ "$3" = tree ]; then
            gzip -k -1 -r "$in"
        else
            (cd "$in" && gzip -k -1 f*)
        fi
        ;;
    "cp -r") cp -r "$in" "$2/copy" ;;
    "rsync -r --fsync") rsync -r --fsync "$in/" "$2/copy/" ;;
    esac
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

label() {
    if [ "$1" = tree ]; then
        echo "$tree_files in $tree_folders dirs"
    else
        echo "$1 in 1 dir"
    fi
}

cases=()
for count in $counts; do
    cases+=("$count")
done
((tree_files > 0)) && cases+=(tree)

echo "Many 4 KiB files of random data, each tool over all of them in one call:"
echo "seconds, median of $rounds rounds in rotating order; outputs removed and"
echo "everything synced before each run. taviencrypt-cli and rsync --fsync flush"
echo "what they write; gzip and cp -r do not."
for ((i = 0; i < peers; i++)); do
    echo "${names[$i]}: ${programs[$i]}"
    if ((tree_files > 0)); then
        if [ "${tree_form[$i]}" = "-r TREE" ]; then
            echo "  tree given as: encrypt -q -r -k KEY TREE"
        else
            echo "  tree given as: its files as arguments (no --recursive in its help)"
        fi
    fi
done

key=
kinds=
declare -A med=()
printf '\n%-6s %-19s' place files
for name in "${names[@]}"; do
    printf ' %*s' "$((${#name} > 9 ? ${#name} : 9))" "$name"
done
printf '\n'
for place in $places; do
    make_place "$place"
    kind=$(df --output=fstype "$dir" | tail -n 1)
    key=$dir/key
    echo "bench key text" > "$key"
    for c in "${cases[@]}"; do
        make_case "$dir" "$c"
        tree_args="array"
        if [ "$c" = tree ] && ! tree_fits; then
            tree_args="xargs"
            echo "(the tree's files do not fit in one call's arguments: xargs, maybe several calls)"
        fi
        declare -A times=()
        for ((round = 0; round < rounds; round++)); do
            # Rotating order, so that no tool always runs first.
            for ((k = 0; k < ${#names[@]}; k++)); do
                i=$(((round + k) % ${#names[@]}))
                clean "$dir"
                sync
                start=$(date +%s.%N)
                run_one "$i" "$dir" "$c"
                end=$(date +%s.%N)
                times[$i]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') "
            done
        done
        clean "$dir"
        printf '%-6s %-19s' "$place" "$(label "$c")"
        for i in "${!names[@]}"; do
            # shellcheck disable=SC2086 # the rounds' times, one word each
            med[$place,$c,$i]=$(printf '%s\n' ${times[$i]} | median)
            name=${names[$i]}
            printf ' %*s' "$((${#name} > 9 ? ${#name} : 9))" "$(printf '%.3f s' "${med[$place,$c,$i]}")"
        done
        printf '\n'
        unset times
        rm -rf "$dir/in"
    done
    kinds+="$place is $kind at $dir; "
done
echo "(${kinds%; })"

echo
echo "taviencrypt-cli's time over each peer's (below 1: taviencrypt-cli is faster):"
printf '%-6s %-19s' place files
for ((i = 0; i < peers; i++)); do
    for ((j = peers; j < ${#names[@]}; j++)); do
        head=$([ "$i" -eq 0 ] && echo cli || echo 2nd)" / ${names[$j]%% *}"
        printf ' %12s' "$head"
    done
done
printf '\n'
for place in $places; do
    for c in "${cases[@]}"; do
        printf '%-6s %-19s' "$place" "$(label "$c")"
        for ((i = 0; i < peers; i++)); do
            for ((j = peers; j < ${#names[@]}; j++)); do
                printf ' %12s' "$(ratio "${med[$place,$c,$i]}" "${med[$place,$c,$j]}")"
            done
        done
        printf '\n'
    done
done

# How the time grows with the folder, where the disk does not hide it.
read -r -a flat <<<"$counts"
if ((${#flat[@]} > 1)) && [[ " $places " == *" tmpfs "* ]]; then
    first=${flat[0]}
    last=${flat[${#flat[@]} - 1]}
    echo
    for ((i = 0; i < peers; i++)); do
        printf 'tmpfs, %s: %s files / %s files: %s (the files grow %s times)\n' "${names[$i]}" \
            "$last" "$first" "$(ratio "${med[tmpfs,$last,$i]}" "${med[tmpfs,$first,$i]}")" \
            "$(ratio "$last" "$first")"
    done
fi
