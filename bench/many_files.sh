#!/usr/bin/env bash
# Many small files in one folder, one call each: taviencrypt-cli encrypt
# beside gzip -k -1 and rsync -r --fsync (a copy) over the same files, in the
# same run, on a tmpfs, so that what grows with the folder shows and the disk
# does not hide it.
#
#   bench/many_files.sh [path/to/taviencrypt-cli [path/to/another/taviencrypt-cli]]
#
# A second program (say, a build of main) is measured beside the first.
# Environment: BENCH_DIR (a folder to work in instead of a tmpfs of its own),
# BENCH_COUNTS (files per folder, default "500 2000 8000"), BENCH_ROUNDS
# (alternating rounds, default 3; the median is shown).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/app/cli/taviencrypt-cli}
other=${2:-}
counts=${BENCH_COUNTS:-500 2000 8000}
rounds=${BENCH_ROUNDS:-3}
for program in "$cli" ${other:+"$other"}; do
    [ -x "$program" ] || { echo "no taviencrypt-cli at $program (build first)" >&2; exit 1; }
done
cli=$(realpath "$cli")
[ -n "$other" ] && other=$(realpath "$other")
for tool in gzip rsync split; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

mounted=
if [ -n "${BENCH_DIR:-}" ]; then
    work=$(mktemp -d -p "$BENCH_DIR" taviencrypt-many.XXXXXX)
else
    work=$(mktemp -d -p /var/tmp taviencrypt-many.XXXXXX)
    if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1g tmpfs "$work"; then
        mounted=$work
    elif [ -d /dev/shm ]; then
        rmdir "$work"
        work=$(mktemp -d -p /dev/shm taviencrypt-many.XXXXXX)
    fi
fi
cleanup() {
    if [ -n "$mounted" ]; then
        umount "$mounted"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
echo "bench key text" > "$work/key"

names=("taviencrypt-cli")
[ -n "$other" ] && names+=("taviencrypt-cli (2nd)")
peers=${#names[@]}  # the peers' index, from here on
names+=("gzip -k -1" "rsync -r --fsync")

# Removes what any tool made of the folder $1.
clean() {
    find "$1" \( -name '*.enc' -o -name '*.gz' \) -delete
    rm -rf "$work/copy"
}

# Runs tool $1 over the folder $2 of files, in one call.
run_one() {
    local folder=$2
    case "${names[$1]}" in
        "taviencrypt-cli") (cd "$folder" && "$cli" encrypt -q -k "$work/key" f*) ;;
        "taviencrypt-cli (2nd)") (cd "$folder" && "$other" encrypt -q -k "$work/key" f*) ;;
        "gzip -k -1") (cd "$folder" && gzip -k -1 f*) ;;
        "rsync -r --fsync") rsync -r --fsync "$folder/" "$work/copy/" ;;
    esac
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

echo "4 KiB files of random data in one folder, one call each; median of $rounds rounds"
echo "in alternating order, seconds, and each taviencrypt-cli against its peers (x)."
echo "taviencrypt-cli: $cli"
[ -n "$other" ] && echo "taviencrypt-cli (2nd): $other"
printf '%-6s' files
for name in "${names[@]}"; do
    printf ' | %-22s' "$name"
done
for ((i = 0; i < peers; i++)); do
    for ((j = peers; j < ${#names[@]}; j++)); do
        printf ' | %s' "${names[$i]} x ${names[$j]%% *}"
    done
done
printf '\n'

for count in $counts; do
    folder=$work/files
    rm -rf "$folder" "$work/copy"
    mkdir "$folder"
    head -c "$((count * 4096))" /dev/urandom > "$work/all"
    (cd "$folder" && split -b 4096 -a 6 -d "$work/all" f)
    rm "$work/all"
    declare -A times=()
    for ((round = 0; round < rounds; round++)); do
        # Alternating order, so that no tool always runs first.
        order=("${!names[@]}")
        if ((round % 2 == 1)); then
            mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
        fi
        for i in "${order[@]}"; do
            clean "$folder"
            sync
            start=$(date +%s.%N)
            run_one "$i" "$folder"
            end=$(date +%s.%N)
            times[$i]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') "
        done
    done
    clean "$folder"
    declare -a med=()
    for i in "${!names[@]}"; do
        # shellcheck disable=SC2086 # the rounds' times, one word each
        med[i]=$(printf '%s\n' ${times[$i]} | median)
    done
    printf '%-6s' "$count"
    for i in "${!names[@]}"; do
        printf ' | %-22s' "$(printf '%.3f s' "${med[$i]}")"
    done
    for ((i = 0; i < peers; i++)); do
        for ((j = peers; j < ${#names[@]}; j++)); do
            printf ' | %s' "$(ratio "${med[$i]}" "${med[$j]}")"
        done
    done
    printf '\n'
    unset times med
done
