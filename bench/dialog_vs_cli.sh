#!/usr/bin/env bash
# A job through the dialog, under a virtual X server and driven by xdotool,
# beside the same job from taviencrypt-cli, in one run on one cached file.
# The dialog's time runs from Enter to the moment its output file appears.
# Each job starts right after the previous output was removed and synced: how
# long the disk then waits varies with how long ago that was, so both wait alike.
#
#   bench/dialog_vs_cli.sh [build folder]
#
# Environment: BENCH_DIR (scratch folder, default under /var/tmp),
# BENCH_SIZE_MIB (default 1024), BENCH_ROUNDS (default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
dialog=$build/app/gui/taviencrypt
cli=$build/app/cli/taviencrypt-cli
size_mib=${BENCH_SIZE_MIB:-1024}
rounds=${BENCH_ROUNDS:-5}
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

input=$work/input
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$input"
cat "$input" >/dev/null
echo "bench key" >"$work/key"

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
better() { awk -v t="$1" -v b="$2" 'BEGIN { exit !(b == "" || t < b) }'; }

best_cli=
best_dialog=
for ((round = 0; round < rounds; round++)); do
    rm -f "$input.enc"; sync
    start=$(now)
    "$cli" encrypt --key-file "$work/key" "$input" >/dev/null
    t=$(elapsed "$start" "$(now)")
    better "$t" "$best_cli" && best_cli=$t

    "$dialog" >/dev/null 2>&1 &
    pid=$!
    window=$(xdotool search --sync --name '^Taviencrypt ver')
    xdotool windowfocus --sync "$window"
    xdotool type 'bench key'
    xdotool key Tab
    xdotool type "$input"
    rm -f "$input.enc"; sync
    start=$(now)
    xdotool key Return
    while [ ! -e "$input.enc" ]; do sleep 0.005; done
    t=$(elapsed "$start" "$(now)")
    better "$t" "$best_dialog" && best_dialog=$t
    info=$(xdotool search --sync --name '^Info$')
    xdotool windowfocus --sync "$info"
    xdotool key Return
    sleep 0.2
    xdotool windowfocus --sync "$window"
    xdotool key Escape
    wait "$pid"
done
echo "$size_mib MiB, best of $rounds rounds:"
echo "  taviencrypt-cli  $best_cli s"
echo "  dialog           $best_dialog s"
awk -v c="$best_cli" -v d="$best_dialog" 'BEGIN { printf "  dialog / cli     %.2f\n", d / c }'
