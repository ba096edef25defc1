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
# Cases: folders of BENCH_COUNTS files each (default "1000 8000"), and trees
# of FILES files spread over FOLDERS folders, BENCH_TREES "FILES:FOLDERS ..."
# (default "2000:100 100000:1000"); either one empty leaves its cases out.
# Every file holds 4 KiB of random data.
#
# Places (BENCH_PLACES, default "tmpfs disk"): "tmpfs" is a tmpfs this script
# mounts when run as root, else a folder under /dev/shm, or the folder
# BENCH_DIR if given; "disk" is a folder under BENCH_DISK_DIR (default
# /var/tmp).
#
# BENCH_ROUNDS (default 3): rounds in rotating order; the median is shown.
#
# Each tool's peak memory (maximum resident set size, as /usr/bin/time sees
# it) is shown beside its time. BENCH_CPUS (say "0,1") runs the whole
# benchmark, every tool, under taskset on those processors; the processors
# it ran on are printed either way.
set -euo pipefail

if [ -n "${BENCH_CPUS:-}" ] && [ -z "${BENCH_PINNED:-}" ]; then
    command -v taskset >/dev/null || { echo "needs taskset (util-linux)" >&2; exit 1; }
    BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" "$0" "$@"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/app/cli/taviencrypt-cli}
other=${2:-}
counts=${BENCH_COUNTS-1000 8000}
trees=${BENCH_TREES-2000:100 100000:1000}
rounds=${BENCH_ROUNDS:-3}
places=${BENCH_PLACES:-tmpfs disk}
for program in "$cli" ${other:+"$other"}; do
    [ -x "$program" ] || { echo "no taviencrypt-cli at $program (build first)" >&2; exit 1; }
done
cli=$(realpath "$cli")
[ -n "$other" ] && other=$(realpath "$other")
for tool in gzip rsync split cp find /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
for tree in $trees; do
    [[ "$tree" =~ ^[0-9]+:[1-9][0-9]*$ ]] || { echo "BENCH_TREES: FILES:FOLDERS, at least 1 folder, not $tree" >&2; exit 2; }
done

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
            if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=2g tmpfs "$dir"; then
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

# Makes the case $2 ("N" files in one folder, or "tree:FILES:FOLDERS") under
# place $1 as $1/in, and for a tree the list of its files, relative to it, in
# tree_list.
declare -a tree_list=()
make_case() {
    local in=$1/in
    rm -rf "$in" "$1/copy"
    mkdir "$in"
    if [[ "$2" == tree:* ]]; then
        local d n tree_files tree_folders
        IFS=: read -r _ tree_files tree_folders <<<"$2"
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
# the fallback for a tree that does not fit in one), under /usr/bin/time,
# which writes the peak memory in KiB to $rusage.
rusage=
run_one() {
    local in=$2/in
    local timed=(/usr/bin/time -f %M -o "$rusage")
    if (($1 < peers)); then
        local program=${programs[$1]}
        if [[ "$3" != tree:* ]]; then
            (cd "$in" && "${timed[@]}" "$program" encrypt -q -k "$key" f*)
        elif [ "${tree_form[$1]}" = "-r TREE" ]; then
            "${timed[@]}" "$program" encrypt -q -r -k "$key" "$in"
        elif [ "$tree_args" = array ]; then
            (cd "$in" && "${timed[@]}" "$program" encrypt -q -k "$key" "${tree_list[@]}")
        else
            # The largest of the calls xargs makes.
            (cd "$in" && printf '%s\0' "${tree_list[@]}" |
                "${timed[@]}" xargs -0 "$program" encrypt -q -k "$key")
        fi
        return
    fi
    case "${names[$1]}" in
    "gzip -k -1")
        if [[ "$3" == tree:* ]]; then
            "${timed[@]}" gzip -k -1 -r "$in"
        else
            (cd "$in" && "${timed[@]}" gzip -k -1 f*)
        fi
        ;;
    "cp -r") "${timed[@]}" cp -r "$in" "$2/copy" ;;
    "rsync -r --fsync") "${timed[@]}" rsync -r --fsync "$in/" "$2/copy/" ;;
    esac
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

label() {
    if [[ "$1" == tree:* ]]; then
        local files folders
        IFS=: read -r _ files folders <<<"$1"
        echo "$files in $folders dirs"
    else
        echo "$1 in 1 dir"
    fi
}

cases=()
for count in $counts; do
    cases+=("$count")
done
for tree in $trees; do
    cases+=("tree:$tree")
done

echo "Many 4 KiB files of random data, each tool over all of them in one call:"
echo "seconds, median of $rounds rounds in rotating order; outputs removed and"
echo "everything synced before each run. taviencrypt-cli and rsync --fsync flush"
echo "what they write; gzip and cp -r do not."
echo "processors: nproc $(nproc), affinity $(grep Cpus_allowed_list /proc/self/status | cut -f 2)" \
    "of $(getconf _NPROCESSORS_ONLN) online${BENCH_CPUS:+ (taskset -c $BENCH_CPUS)}"
for ((i = 0; i < peers; i++)); do
    echo "${names[$i]}: ${programs[$i]}"
    if [ -n "$trees" ]; then
        if [ "${tree_form[$i]}" = "-r TREE" ]; then
            echo "  tree given as: encrypt -q -r -k KEY TREE"
        else
            echo "  tree given as: its files as arguments (no --recursive in its help)"
        fi
    fi
done

key=
kinds=
declare -A med=() mem=()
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
    rusage=$dir/rusage
    for c in "${cases[@]}"; do
        make_case "$dir" "$c"
        tree_args="array"
        if [[ "$c" == tree:* ]] && ! tree_fits; then
            tree_args="xargs"
            echo "(the tree's files do not fit in one call's arguments: xargs, maybe several calls)"
        fi
        declare -A times=() peaks=()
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
                peaks[$i]+="$(tail -n 1 "$rusage") "
            done
        done
        clean "$dir"
        printf '%-6s %-19s' "$place" "$(label "$c")"
        for i in "${!names[@]}"; do
            # shellcheck disable=SC2086 # the rounds' times, one word each
            med[$place,$c,$i]=$(printf '%s\n' ${times[$i]} | median)
            # shellcheck disable=SC2086 # the rounds' peaks, one word each
            mem[$place,$c,$i]=$(printf '%s\n' ${peaks[$i]} | median)
            name=${names[$i]}
            printf ' %*s' "$((${#name} > 9 ? ${#name} : 9))" "$(printf '%.3f s' "${med[$place,$c,$i]}")"
        done
        printf '\n'
        unset times peaks
        rm -rf "$dir/in"
    done
    kinds+="$place is $kind at $dir; "
done
echo "(${kinds%; })"

echo
echo "Peak memory of each tool (maximum resident set size, MiB, median of the rounds):"
printf '%-6s %-19s' place files
for name in "${names[@]}"; do
    printf ' %*s' "$((${#name} > 9 ? ${#name} : 9))" "$name"
done
printf '\n'
for place in $places; do
    for c in "${cases[@]}"; do
        printf '%-6s %-19s' "$place" "$(label "$c")"
        for i in "${!names[@]}"; do
            name=${names[$i]}
            printf ' %*s' "$((${#name} > 9 ? ${#name} : 9))" \
                "$(awk -v k="${mem[$place,$c,$i]}" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
        done
        printf '\n'
    done
done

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

# How the time grows with the folder, where the disk does not hide it, and
# with the tree, against the first folder.
read -r -a flat <<<"$counts"
if ((${#flat[@]} > 0)) && [[ " $places " == *" tmpfs "* ]]; then
    first=${flat[0]}
    echo
    for ((i = 0; i < peers; i++)); do
        for c in "${cases[@]:1}"; do
            files=$(label "$c")
            files=${files%% *}
            printf 'tmpfs, %s: %s / %s: %s (the files grow %s times)\n' "${names[$i]}" \
                "$(label "$c")" "$(label "$first")" \
                "$(ratio "${med[tmpfs,$c,$i]}" "${med[tmpfs,$first,$i]}")" "$(ratio "$files" "$first")"
        done
    done
fi
