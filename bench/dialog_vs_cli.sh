#!/usr/bin/env bash
# A job through the dialog, under a virtual X server and driven by xdotool,
# beside the same job from taviencrypt-cli, in one run on one cached file.
# The dialog's time runs from Enter to the moment its output file appears
# (the output gets its name only once it is complete and on disk); the
# command line's from its start to its exit. Each job starts right after the
# previous output was removed and synced: how long the disk then waits varies
# with how long ago that was, so both wait alike, and the two alternate.
# The wait for the dialog's output polls with the shell's own read timeout:
# starting a sleep process 200 times a second would take a core's fifth from
# the job it measures.
#
#   bench/dialog_vs_cli.sh [build folder]
#
# Environment: BENCH_DIR (scratch folder, default under /var/tmp),
# BENCH_SIZE_MIB (default 1024), BENCH_ROUNDS (default 7). Prints the median
# of the rounds for each and their ratio, and the load average before and after.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
dialog=$build/app/gui/taviencrypt
cli=$build/app/cli/taviencrypt-cli
size_mib=${BENCH_SIZE_MIB:-1024}
rounds=${BENCH_ROUNDS:-7}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}" taviencrypt-bench.XXXXXX)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
exec 3<>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 display <&3
export DISPLAY=":$display"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
mkfifo "$work/tick"
exec 4<>"$work/tick"  # never written: read -t on it is a sleep without a process

input=$work/input
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$input"
cat "$input" >/dev/null
echo "bench key" >"$work/key"

# EPOCHREALTIME is the shell's own clock: no process is started to read it.
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cli_times=()
dialog_times=()
for ((round = 0; round < rounds; round++)); do
    rm -f "$input.enc"; sync
    start=$EPOCHREALTIME
    "$cli" encrypt -f --key-file "$work/key" "$input" >/dev/null 2>&1
    cli_times+=("$(elapsed "$start" "$EPOCHREALTIME")")

    "$dialog" "$input" >/dev/null 2>&1 &
    pid=$!
    window=$(xdotool search --sync --name '^Taviencrypt ver')
    xdotool windowfocus --sync "$window"
    xdotool type 'bench key'
    rm -f "$input.enc"; sync
    start=$EPOCHREALTIME
    xdotool key Return
    while [ ! -e "$input.enc" ]; do read -r -t 0.005 -u 4 || true; done
    dialog_times+=("$(elapsed "$start" "$EPOCHREALTIME")")
    info=$(xdotool search --sync --name '^Info$')
    xdotool windowfocus --sync "$info"
    xdotool key Return
    sleep 0.2
    xdotool windowfocus --sync "$window"
    xdotool key Escape
    wait "$pid"
done
cli_median=$(median "${cli_times[@]}")
dialog_median=$(median "${dialog_times[@]}")
echo "$size_mib MiB, median of $rounds rounds (load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  taviencrypt-cli  $cli_median s   (${cli_times[*]})"
echo "  dialog           $dialog_median s   (${dialog_times[*]})"
awk -v c="$cli_median" -v d="$dialog_median" 'BEGIN { printf "  dialog / cli     %.3f\n", d / c }'
