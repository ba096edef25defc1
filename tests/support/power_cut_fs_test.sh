#!/usr/bin/env bash
# The power-cut file system's own rules: for each, what a cut keeps and what
# it drops. Each case starts from a fresh backing folder whose files last,
# changes it through the mount, cuts the power and reads what is left.
#   power_cut_fs_test.sh POWER_CUT_FS
set -u
fs=$1

skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (the mount is for every user: allow_other)"
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
command -v fusermount3 >/dev/null || skip "no fusermount3 (Debian's fuse3)"

work=$(mktemp -d)
b=$work/backing
m=$work/mounted
trap 'fusermount3 -u -q "$m" 2>/dev/null; rm -rf "$work"' EXIT

up() {
    "$fs" "$b" "$m" -o allow_other || { echo "cannot mount"; exit 1; }
}
down() {
    echo cut >"$m/.power-cut"
    fusermount3 -u "$m"
}
# Flushes a file (fsync) or a folder (its fsync) through the mount.
flush() { sync "$@"; }

failures=0
check() {  # DESCRIPTION COMMAND...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL $case: $what"
        failures=$((failures + 1))
    fi
}
holds() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ]; }

case_unflushed_data_is_dropped() {
    printf new >"$m/f"
    down
    check "f keeps what was on disk" holds "$b/f" old
}
case_fsync_keeps_data() {
    printf new >"$m/f"
    flush "$m/f"
    down
    check "f has the flushed data" holds "$b/f" new
}
case_fdatasync_keeps_data() {
    printf new >"$m/f"
    flush -d "$m/f"
    down
    check "f has the flushed data" holds "$b/f" new
}
case_writes_after_the_flush_are_dropped() {
    printf one >"$m/f"
    flush "$m/f"
    printf two >>"$m/f"
    down
    check "f has what the flush saw" holds "$b/f" one
}
case_a_new_name_needs_its_folders_flush() {
    printf x >"$m/new"
    flush "$m/new"
    down
    check "the new name is gone" absent "$b/new"
}
case_a_new_name_keeps_only_what_its_file_flushed() {
    printf x >"$m/new"
    flush "$m"
    down
    check "the name lasts, with an empty file" holds "$b/new" ""
}
case_a_new_file_flushed_with_its_folder_lasts() {
    printf x >"$m/new"
    flush "$m/new" "$m"
    down
    check "the new file lasts whole" holds "$b/new" x
}
case_an_unlink_needs_its_folders_flush() {
    rm "$m/f"
    down
    check "f is back" holds "$b/f" old
}
case_an_unlink_lasts_with_its_folders_flush() {
    rm "$m/f"
    flush "$m"
    down
    check "f is gone" absent "$b/f"
}
case_a_rename_needs_its_folders_flush() {
    mv "$m/f" "$m/g"
    down
    check "f is back" holds "$b/f" old
    check "g is gone" absent "$b/g"
}
case_a_rename_lasts_with_its_folders_flush() {
    mv "$m/f" "$m/g"
    flush "$m"
    down
    check "g has f's data" holds "$b/g" old
    check "f is gone" absent "$b/f"
}
case_a_replacing_rename_leaves_the_old_file_until_the_flush() {
    printf new >"$m/part"
    flush "$m/part"
    mv "$m/part" "$m/f"
    down
    check "f is the old file" holds "$b/f" old
    check "the temporary is gone" absent "$b/part"
}
case_a_replacing_rename_lasts_with_its_folders_flush() {
    printf new >"$m/part"
    flush "$m/part"
    mv "$m/part" "$m/f"
    flush "$m"
    down
    check "f is the new file" holds "$b/f" new
}
case_a_link_needs_its_folders_flush() {
    ln "$m/f" "$m/l"
    down
    check "the link is gone" absent "$b/l"
}
case_a_link_lasts_as_the_same_file() {
    ln "$m/f" "$m/l"
    flush "$m"
    down
    check "the link holds f's data" holds "$b/l" old
    check "f and the link are one file" [ "$b/f" -ef "$b/l" ]
}
case_a_move_between_folders_needs_both_flushes() {
    mv "$m/d1/f" "$m/d2/f"
    flush "$m/d2"
    down
    check "f is still in d1" holds "$b/d1/f" old
    check "f is not in d2" absent "$b/d2/f"
}
case_a_move_between_folders_needs_the_source_flush_too() {
    mv "$m/d1/f" "$m/d2/f"
    flush "$m/d1"
    down
    check "f is still in d1" holds "$b/d1/f" old
    check "f is not in d2" absent "$b/d2/f"
}
case_a_move_between_folders_lasts_with_both_flushes() {
    mv "$m/d1/f" "$m/d2/f"
    flush "$m/d1"
    flush "$m/d2"
    down
    check "f is in d2" holds "$b/d2/f" old
    check "f left d1" absent "$b/d1/f"
}
case_a_new_folder_needs_its_parents_flush() {
    mkdir "$m/sub"
    printf x >"$m/sub/a"
    flush "$m/sub/a" "$m/sub"
    down
    check "the folder is gone" absent "$b/sub"
}
case_a_new_folder_lasts_with_its_parents_flush() {
    mkdir "$m/sub"
    printf x >"$m/sub/a"
    flush "$m/sub/a" "$m/sub" "$m"
    down
    check "the folder and its file last" holds "$b/sub/a" x
}
case_bits_last_with_the_files_flush() {
    chmod 600 "$m/f"
    chmod 640 "$m/g0"
    flush "$m/g0"
    down
    check "f keeps its bits" [ "$(stat -c %a "$b/f")" = 644 ]
    check "g0 has its new bits" [ "$(stat -c %a "$b/g0")" = 640 ]
}
case_sync_makes_everything_last() {
    printf new >"$m/f"
    printf x >"$m/new"
    echo sync >"$m/.power-cut"
    down
    check "f has its data" holds "$b/f" new
    check "the new file lasts" holds "$b/new" x
}
case_cut_at_a_flush_and_down_after() {
    echo "cut-at 2" >"$m/.power-cut"
    printf a >"$m/f"
    flush "$m/f"
    printf b >"$m/g"
    # The second: the power goes once it is done, and the flusher with it.
    (flush "$m") 2>/dev/null
    check "the process that flushed is killed" [ $? -eq 137 ]
    check "nothing is written once down" eval "! printf c 2>/dev/null >'$m/f'"
    check "nothing is read once down" eval "! cat '$m/f' >/dev/null 2>&1"
    check "the control file tells" [ "$(cat "$m/.power-cut")" = "$(printf 'flushes 2\nwrites 2\ndown 1')" ]
    fusermount3 -u "$m"
    check "f has its flushed data" holds "$b/f" a
    check "g has its name, not its data" holds "$b/g" ""
}
case_cut_at_a_write_keeps_none_of_it() {
    echo "cut-at-write 1" >"$m/.power-cut"
    (printf new | cat >"$m/f") 2>/dev/null
    check "the process that wrote is killed" [ $? -eq 137 ]
    check "the control file tells" [ "$(sed -n 2p "$m/.power-cut")" = "writes 1" ]
    fusermount3 -u "$m"
    check "f keeps what was on disk" holds "$b/f" old
}
case_fail_at_a_flush_lets_the_process_live() {
    echo "fail-at 1" >"$m/.power-cut"
    printf a >"$m/f"
    flush "$m/f"
    check "the flush is done, as the process is told" [ $? -eq 0 ]
    check "what it does next fails" eval "! rm '$m/g0' 2>/dev/null"
    fusermount3 -u "$m"
    check "f has its flushed data" holds "$b/f" a
}
case_a_torn_cut_keeps_a_prefix_of_what_was_written() {
    echo "torn 7" >"$m/.power-cut"
    head -c 100000 /dev/urandom >"$work/live"
    cp "$work/live" "$m/f"
    down
    local kept
    kept=$(stat -c %s "$b/f")
    check "a prefix of the live data" cmp -s -n "$kept" "$b/f" "$work/live"
    check "not all of it (seed 7)" [ "$kept" -lt 100000 ]
}
case_a_torn_cut_leaves_flushed_files_alone() {
    echo "torn 7" >"$m/.power-cut"
    printf new >"$m/f"
    flush "$m/f"
    down
    check "f has the flushed data" holds "$b/f" new
    check "g0 was never written" holds "$b/g0" g0
}
case_the_control_file_is_not_listed() {
    check "no listing shows it" eval "! ls -a '$m' | grep -q power-cut"
    down
}

for case in $(declare -F | awk '$3 ~ /^case_/ {print $3}'); do
    rm -rf "$b"
    mkdir -p "$b/d1" "$b/d2" "$m"
    printf old >"$b/f"
    printf old >"$b/d1/f"
    printf g0 >"$b/g0"
    chmod 644 "$b/f" "$b/g0"
    up
    "$case"
    mountpoint -q "$m" && fusermount3 -u "$m"
done
if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "every rule held"
