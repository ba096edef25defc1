#!/usr/bin/env bash
# Throughput and peak memory of taviencrypt-cli beside cp, dd and openssl, in
# one run on the same file, which is read into the page cache first. Beside
# each wall time, the CPU time (user + system) of the same run.
#
#   bench/throughput.sh [path/to/taviencrypt-cli]
#
# Environment: BENCH_DIR (scratch folder, default under /var/tmp),
# BENCH_SIZE_MIB (default 1024), BENCH_ROUNDS (default 3), BENCH_PAIRS
# (alternating dd and taviencrypt-cli pairs per size, default 7),
# BENCH_TINY_JOBS (4 KiB jobs per timing, default 200).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/app/cli/taviencrypt-cli}
size_mib=${BENCH_SIZE_MIB:-1024}
rounds=${BENCH_ROUNDS:-3}
[ -x "$cli" ] || { echo "no taviencrypt-cli at $cli (build first)" >&2; exit 1; }
for tool in openssl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}" taviencrypt-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
input=$work/input
key=$work/key
echo "bench key text" > "$key"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$input"
head -c $((1024 * 1024)) /dev/urandom > "$work/small"
cat "$input" > /dev/null

# The CPU time (user + system, seconds) of the last command run under $cpu_of.
rusage=$work/rusage
cpu_of=(/usr/bin/time -f "%U %S" -o "$rusage")
cpu_used() {
    awk '{ printf "%.2f", $1 + $2 }' "$rusage"
}

names=(cp "dd conv=fsync" "openssl aes-256-ctr" taviencrypt-cli)
run_one() {
    case "$1" in
        0) "${cpu_of[@]}" cp "$input" "$work/out.cp" ;;
        1) "${cpu_of[@]}" dd if="$input" of="$work/out.dd" bs=1M conv=fsync status=none ;;
        2) "${cpu_of[@]}" openssl enc -aes-256-ctr -K "$(printf '%064d' 0)" -iv "$(printf '%032d' 0)" \
               -in "$input" -out "$work/out.ossl" ;;
        3) "${cpu_of[@]}" "$cli" encrypt -q --key-file "$key" "$input" ;;
    esac
}

declare -a best best_cpu
for ((round = 0; round < rounds; round++)); do
    for i in "${!names[@]}"; do
        rm -f "$work"/out.* "$input.enc"
        sync
        start=$(date +%s.%N)
        run_one "$i"
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "${best[$i]:-}" ] || awk -v t="$t" -v b="${best[$i]}" 'BEGIN { exit !(t < b) }'; then
            best[$i]=$t
        fi
        cpu=$(cpu_used)
        if [ -z "${best_cpu[$i]:-}" ] || awk -v t="$cpu" -v b="${best_cpu[$i]}" 'BEGIN { exit !(t < b) }'; then
            best_cpu[i]=$cpu
        fi
    done
done

echo "Throughput on $size_mib MiB, best of $rounds rounds (ratio to cp; lower is faster),"
echo "and the least CPU time (user + system) of the rounds:"
for i in "${!names[@]}"; do
    awk -v n="${names[$i]}" -v t="${best[$i]}" -v cp="${best[0]}" -v mib="$size_mib" \
        -v c="${best_cpu[$i]}" \
        'BEGIN { printf "  %-22s %8.3f s  %7.1f MiB/s  %5.2f x cp   CPU %6.2f s\n", n, t, mib / t, t / cp, c }'
done
awk -v t="${best[3]}" -v dd="${best[1]}" -v o="${best[2]}" \
    'BEGIN { printf "  taviencrypt-cli / dd conv=fsync: %.2f   taviencrypt-cli / openssl: %.2f\n", t / dd, t / o }'

# Alternating pairs, each run started from the same synced state; the median
# of the per-pair ratios is steadier than any single run on a busy machine.
pairs=${BENCH_PAIRS:-7}
# Prints the wall time and the CPU time (user + system) of one run.
timed() {
    rm -f "$work"/out.* "$1.enc"
    sync
    local start end
    start=$(date +%s.%N)
    if [ "$2" = dd ]; then
        "${cpu_of[@]}" dd if="$1" of="$work/out.dd" bs=1M conv=fsync status=none
    else
        "${cpu_of[@]}" "$cli" encrypt -q --key-file "$key" "$1"
    fi
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
    printf ' %s' "$(cpu_used)"
}
median_of() {
    printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }'
}
echo "taviencrypt-cli / dd bs=1M conv=fsync, median of $pairs alternating pairs, wall time;"
echo "for $size_mib MiB also the CPU time (user + system), its median in seconds and of the ratios:"
for f in input small; do
    ratios=()
    cpu_ratios=()
    cpu_dd=()
    cpu_cli=()
    for ((pair = 0; pair < pairs; pair++)); do
        read -r d dc <<<"$(timed "$work/$f" dd)"
        read -r c cc <<<"$(timed "$work/$f" cli)"
        ratios+=("$(awk -v c="$c" -v d="$d" 'BEGIN { printf "%.4f", c / d }')")
        cpu_dd+=("$dc")
        cpu_cli+=("$cc")
        cpu_ratios+=("$(awk -v c="$cc" -v d="$dc" 'BEGIN { printf "%.4f", (d > 0 ? c / d : 0) }')")
    done
    printf "  %6s MiB: %s   (pairs: %s)\n" "$([ "$f" = small ] && echo 1 || echo "$size_mib")" \
        "$(median_of "${ratios[@]}")" "${ratios[*]}"
    if [ "$f" = input ]; then
        printf "      CPU: taviencrypt-cli %s s, dd %s s; ratio %s   (pairs: %s)\n" \
            "$(median_of "${cpu_cli[@]}")" "$(median_of "${cpu_dd[@]}")" \
            "$(median_of "${cpu_ratios[@]}")" "${cpu_ratios[*]}"
    fi
done

# A 4 KiB job takes milliseconds, so each timing is many jobs in a loop, each
# from nothing: the output removed, then one taviencrypt-cli call, or dd of the
# same 4 KiB followed by "sync FOLDER", which fsyncs the output folder (coreutils
# sync with arguments fsyncs each one; -f would sync the whole file system).
# taviencrypt-cli flushes its output and its folder the same way. The order in
# a pair alternates.
tiny_jobs=${BENCH_TINY_JOBS:-200}
mkdir "$work/tiny"
head -c 4096 /dev/urandom > "$work/tiny/in"
tiny_timed() {
    local start end j
    sync
    start=$(date +%s.%N)
    for ((j = 0; j < tiny_jobs; j++)); do
        rm -f "$work/tiny/out" "$work/tiny/in.enc"
        if [ "$1" = dd ]; then
            dd if="$work/tiny/in" of="$work/tiny/out" bs=1M conv=fsync status=none
            sync "$work/tiny"
        else
            "$cli" encrypt -q --key-file "$key" "$work/tiny/in"
        fi
    done
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
ratios=()
for ((pair = 0; pair < pairs; pair++)); do
    if ((pair % 2 == 0)); then
        d=$(tiny_timed dd)
        c=$(tiny_timed cli)
    else
        c=$(tiny_timed cli)
        d=$(tiny_timed dd)
    fi
    ratios+=("$(awk -v c="$c" -v d="$d" 'BEGIN { printf "%.4f", c / d }')")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')
printf "  %6s KiB: %s   (pairs: %s)\n" 4 "$median" "${ratios[*]}"
printf "              %s jobs a timing, dd then sync of its folder; last pair: %.2f and %.2f ms a job\n" \
    "$tiny_jobs" "$(awk -v t="$c" -v n="$tiny_jobs" 'BEGIN { print 1000 * t / n }')" \
    "$(awk -v t="$d" -v n="$tiny_jobs" 'BEGIN { print 1000 * t / n }')"

echo "Peak memory (maximum resident set size):"
for f in small input; do
    rm -f "$work/$f.enc"
    kib=$(/usr/bin/time -f %M "$cli" encrypt -q --key-file "$key" "$work/$f" 2>&1 >/dev/null | tail -1)
    printf "  %-8s %6s MiB input: %6d KiB\n" "$f" "$([ "$f" = small ] && echo 1 || echo "$size_mib")" "$kib"
done
