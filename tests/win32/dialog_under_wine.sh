#!/usr/bin/env bash
# The real Windows dialog under Wine on a virtual X server, driven with
# xdotool: its caption, an empty key, an empty input and a missing file
# refused with the focus sent to the field to fix, a job typed into it whose
# output holds the format's bytes, a file chosen with Search, the dialog
# still open afterwards, Escape ending it, a relative FILE still read in the
# starting folder after a cancelled Search, a FILE argument with a
# decryption picked by keyboard, a key hashed in
# Windows-1252, the key's bound on those bytes and, in a Russian locale, a key
# hashed in Windows-1251; --decrypt selecting Decrypt, --decrypt on names
# without .enc asking first, three files from the
# command line under one key (typed again, wrongly and then alike, and not
# asked again for Enter after the box), a folder from the command line walked
# (its foot line, the question about an existing output, the counts),
# processes started at once with --encrypt
# giving one dialog with all their files; a long job that leaves the dialog
# drawing with every control but Close disabled, Escape during it asking to
# stop, answered No (the job finishes) and Yes (the job stops, the old output
# stays, the files not started are not run); then the loader's verdict
# without the cipher library and with a library that lacks a name.
#   dialog_under_wine.sh PREFIX taviencrypt.exe libquorvel.dll reference_encrypt.exe
#                        lacking-name-dll OBJDUMP dialog_probe.exe
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
prefix=$1
program=$2
library=$3
reference=$4
lacking=$5
objdump=$6
probeProgram=$7
for tool in Xvfb xdotool wine wineserver winepath wineboot; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
fail() {
    echo "FAIL: $*" >&2
    # What ran and what showed, for a failure seen only on another machine.
    if [ -n "${DISPLAY:-}" ]; then
        echo "the windows shown:" >&2
        for window in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
            echo "  $window $(xdotool getwindowname "$window" 2>/dev/null)" >&2
        done
    fi
    [ -z "${app:-}" ] || kill -0 "$app" 2>/dev/null ||
        echo "the program started last has ended" >&2
    echo "Wine's processes:" >&2
    ps -eo pid,stat,etime,args | grep -E '[.]exe|[w]ineserver' | sed 's/^/  /' >&2 || true
    exit 1
}
# How many times longer than usual every wait may take: more under an
# emulated processor (the 32-bit suites' machine sets it).
patience=${TAVIENCRYPT_TEST_PATIENCE:-1}

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    # The programs' logs, kept where asked (the emulated machine's runs
    # bring them back).
    if [ -n "${TAVIENCRYPT_TEST_LOG_DIR:-}" ]; then
        mkdir -p "$TAVIENCRYPT_TEST_LOG_DIR"
        cp "$work"/*.log "$TAVIENCRYPT_TEST_LOG_DIR/" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A prefix of the dialog tests' own: Wine's desktop process keeps the display
# of the program that started it, and the suite's prefix has none.
# A 32-bit Windows for a 32-bit program (its PE header's magic is 010b).
wineArch=win64
if [ "$("$objdump" -p "$program" | awk '$1 == "Magic" { print $2; exit }')" = 010b ]; then
    wineArch=win32
fi
export WINEPREFIX=$prefix WINEARCH=$wineArch
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine traces each message box's text as the program hands it over; its
# errors go to the programs' logs too.
export WINEDEBUG=-all,err+all,trace+msgbox

# A display from 97 up, apart from those of the Linux tests; a number in use
# makes the server exit at once.
# The screen's pixels, kept by the server in a file (Xvfb -fbdir), show what
# it draws without a screenshot tool.
mkdir "$work/screen"
mkfifo "$work/display"
exec 3<>"$work/display"
display=
for number in $(seq 97 140); do
    Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        -fbdir "$work/screen" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    while kill -0 "$xvfb_pid" 2>/dev/null; do
        if read -r -t 0.2 display <&3; then
            break 2
        fi
    done
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
done
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$display"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
fi
wineserver -k 2>/dev/null || true
wineserver -w
# One server for the whole test: one that ends between two programs, as it
# does a few seconds after the last, can end as the next one connects.
wineserver -p

# The program beside its library and nothing else.
mkdir "$work/app" "$work/files"
cp "$program" "$library" "$probeProgram" "$work/app/"
exe=$work/app/$(basename "$program")
probeExe=$work/app/$(basename "$probeProgram")
# winepath asks the wine server, which under load may give nothing back once.
win() {
    local out
    for _ in 1 2 3 4 5; do
        out=$(winepath -w "$1" 2>/dev/null) && [ -n "$out" ] && { printf '%s\n' "$out"; return 0; }
        sleep 0.5
    done
    return 1
}
# What Wine's trace shows of a text: backslashes doubled, a newline as \n.
traced() { printf 'L"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' | sed -e ':a;N;$!ba;s/\n/\\n/g')"; }

# A search is asked again until the deadline rather than left to wait
# (--sync): xdotool ends at the first X error, which a window destroyed while
# it reads the tree gives (Wine's desktop window ends with each last program
# and is made again with the next), and the wait ended with it.
waitWindow() {
    local found deadline=$((SECONDS + 30 * patience))
    while :; do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
        [ -z "$found" ] || break
        [ "$SECONDS" -lt "$deadline" ] || fail "no window named '$1'"
        sleep 0.1
    done
    echo "$found"
}
# Gone when two searches a moment apart find none, since a failed search
# finds none too.
waitGone() {
    local missed=0 deadline=$((SECONDS + 10 * patience))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if xdotool search --name "^$1\$" >/dev/null 2>&1; then
            missed=0
        else
            missed=$((missed + 1))
            [ "$missed" -lt 2 ] || return 0
        fi
        sleep 0.1
    done
    fail "window '$1' did not go"
}
lastBox() { grep -a 'MSGBOX_OnInit' "$1" | tail -1 | sed 's/.*MSGBOX_OnInit //'; }
# Whether the last box the program's log traced shows exactly text, waiting
# for the trace: the window can be seen before the log has its line.
boxShows() {
    local log=$1 text
    text=$(traced "$2")
    for _ in $(seq $((50 * patience))); do
        [ "$(lastBox "$log")" != "$text" ] || return 0
        sleep 0.1
    done
    return 1
}
# The box named title shows exactly text; dismissed with Enter.
expectBox() {
    local title=$1 text=$2 log=$3 box
    box=$(waitWindow "$title")
    boxShows "$log" "$text" ||
        fail "box '$title' shows $(lastBox "$log"), not $(traced "$text")"
    xdotool windowfocus --sync "$box" key Return
    waitGone "$title"
}
typeText() { xdotool type --delay 20 "$1"; }
# A key beyond ASCII is pasted. xdotool would type each such letter by binding
# a spare key to it and unbinding it at once, and a busy Wine that reads the
# keymap after the unbinding loses the letter. The text goes on Windows'
# clipboard from the Windows side, read back there before the paste: through
# the X selection it reached the field only once Wine's desktop process had
# fetched it, and a paste before that found the clipboard empty.
pasteText() {
    local held
    printf '%s' "$1" >"$work/clipboard"
    held=$(wine "$probeExe" paste "$(win "$work/clipboard")" 2>/dev/null | tr -d '\r') ||
        fail "the key did not reach the clipboard: $held"
    [ "$held" = "clipboard $(printf '%s' "$1" | iconv -f utf-8 -t utf-16le | wc -c | awk '{ print $1 / 2 }')" ] ||
        fail "the clipboard holds another text: $held"
    xdotool key ctrl+v
}

caption='Taviencrypt ver\. 0\.64'
captionText=${caption//\\/}
# The dialog's controls as dialog_probe.exe reads them: ID, enabled, checked, text.
# With no dialog open it prints "windows 0" and exits 1; callers read the
# count, so that status is not a failure here.
probe() { { wine "$probeExe" show "$captionText" 2>/dev/null || true; } | tr -d '\r'; }
# The about line: the centred static, the last one of the template's statics.
aboutLine() { probe | awk -F'\t' '$1 == -1 { line = $4 } END { print line }'; }
control() { probe | awk -F'\t' -v id="$1" '$1 == id { print $2 "\t" $3 "\t" $4 }'; }
dialogCount() { probe | sed -n 's/^windows //p'; }
# Waits until the control's field (1 enabled, 2 checked, 3 text) holds the value.
waitControl() {
    for _ in $(seq $((20 * patience))); do
        [ "$(control "$1" | cut -f"$2")" != "$3" ] || return 0
        sleep 0.1
    done
    return 1
}
# Waits until the about line matches the pattern given.
waitAbout() {
    local about
    for _ in $(seq $((150 * patience))); do
        about=$(aboutLine)
        [[ "$about" =~ $1 ]] && return 0
        sleep 0.1
    done
    fail "the about line stays '$about', not /$1/"
}
# While a job runs only Close and the about line are enabled.
expectBusy() {
    local states
    states=$(probe | awk -F'\t' 'NR > 1 { print $1 "=" $2 }' | tr '\n' ' ')
    [ "$states" = "1=0 2=1 -1=0 -1=0 1000=0 1001=0 1002=0 1004=0 -1=1 1005=0 1006=0 " ] ||
        fail "during the job the controls are: $states"
}
expectIdle() {
    local states
    states=$(probe | awk -F'\t' 'NR > 1 { print $1 "=" $2 }' | tr '\n' ' ')
    [ "$states" = "1=1 2=1 -1=1 -1=1 1000=1 1001=1 1002=1 1004=1 -1=1 1005=1 1006=1 " ] ||
        fail "after the job the controls are: $states"
}
key=$(wine "$reference" key ascii_words 2>/dev/null)
[ "$key" = "correct horse" ] || fail "reference tool: key '$key'"
head -c 70000 /dev/urandom >"$work/files/input.bin"
input=$(win "$work/files/input.bin")
wine "$reference" encrypt ascii_words "$input" "$(win "$work/files/expected.enc")" 2>/dev/null

# 1. Started plainly: the caption; Enter with both fields empty.
(cd "$work/files" && exec wine "$exe" 2>"$work/run1.log") &
app=$!
main=$(waitWindow "$caption")
xdotool windowfocus --sync "$main"
xdotool key Return
expectBox Error "Key is empty!" "$work/run1.log"
[ ! -e "$work/files/input.bin.enc" ] || fail "a job ran on an empty key"

# The focus goes to the field to fix: the key typed now lands in the key
# field, and after "Input is empty!" the path lands in the input field.
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Return
expectBox Error "Input is empty!" "$work/run1.log"
xdotool windowfocus --sync "$main"
typeText "$input.missing"
xdotool key Return
expectBox Error "$input.missing was not found." "$work/run1.log"
# The field's text is selected, so the right path replaces it.
xdotool windowfocus --sync "$main"
typeText "$input"
xdotool key Return
expectBox Info "Data encrypted.
$input.enc" "$work/run1.log"
cmp "$work/files/input.bin.enc" "$work/files/expected.enc" ||
    fail "the dialog's output differs from the format's reference"

# Search: the file chosen in the system's open-file dialog replaces the
# field's whole text, and the next job runs on it.
cp "$work/files/input.bin" "$work/files/other.bin"
other=$(win "$work/files/other.bin")
xdotool windowfocus --sync "$main"
xdotool key Tab space
chooser=$(waitWindow Open)
xdotool windowfocus --sync "$chooser"
typeText "$other"
xdotool key Return
waitGone Open
xdotool windowfocus --sync "$main"
xdotool key shift+Tab Return
expectBox Info "Data encrypted.
$other.enc" "$work/run1.log"
cmp "$work/files/other.bin.enc" "$work/files/expected.enc" || fail "the chosen file's output is wrong"

# Still open for the next job; Escape ends it.
kill -0 "$app" 2>/dev/null || fail "the program ended after the job"
xdotool search --name "^$caption\$" >/dev/null 2>&1 || waitWindow "$caption" >/dev/null ||
    fail "the dialog closed after the job"
xdotool windowfocus --sync "$main" key Escape
for _ in $(seq $((200 * patience))); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$app" 2>/dev/null || fail "Escape did not end the program"
# A file named relative to the folder the program started in stays that
# folder's file after Search has browsed elsewhere and was cancelled.
mkdir "$work/files/here" "$work/files/elsewhere"
head -c 3000 /dev/urandom >"$work/files/here/rel.bin"
cp "$work/files/here/rel.bin" "$work/files/elsewhere/rel.bin"
wine "$reference" encrypt ascii_words "$(win "$work/files/here/rel.bin")" \
    "$(win "$work/files/rel.expected")" 2>/dev/null
(cd "$work/files/here" && exec wine "$exe" rel.bin 2>"$work/run1r.log") &
app=$!
main=$(waitWindow "$caption")
xdotool windowfocus --sync "$main"
xdotool key Tab Tab space
chooser=$(waitWindow Open)
xdotool windowfocus --sync "$chooser"
typeText "$(win "$work/files/elsewhere")"
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$chooser" key Escape
waitGone Open
[ "$(control 1001 | cut -f3)" = rel.bin ] || fail "after a cancelled Search the input field holds $(control 1001)"
xdotool windowfocus --sync "$main"
xdotool key shift+Tab shift+Tab
typeText "$key"
xdotool key Return
expectBox Info "Data encrypted.
rel.bin.enc" "$work/run1r.log"
[ ! -e "$work/files/elsewhere/rel.bin.enc" ] || fail "the folder browsed in Search got the output"
cmp "$work/files/here/rel.bin.enc" "$work/files/rel.expected" || fail "the relative file's output"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true
wait "$app" || true

# 2. Started with a file and no direction: the field holds it, and a name
# ending in .enc starts in Decrypt. Tab from the key reaches the input,
# Search and the checked radio button; an arrow key picks Encrypt, another
# Decrypt again.
(cd "$work/files" && exec wine "$exe" "$input.enc" 2>"$work/run2.log") &
app=$!
main=$(waitWindow "$caption")
[ "$(control 1006 | cut -f2)" = 1 ] && [ "$(control 1005 | cut -f2)" = 0 ] ||
    fail "a .enc file did not start in Decrypt: $(control 1005) / $(control 1006)"
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Tab Tab Tab Up
waitControl 1005 2 1 || fail "the arrow key did not pick Encrypt: $(control 1005)"
xdotool key Down Return
expectBox Info "Date decrypted.
$input.enc.dec" "$work/run2.log"
cmp "$work/files/input.bin.enc.dec" "$work/files/input.bin" ||
    fail "decrypting the dialog's output does not give the input back"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# A key beyond ASCII is hashed as its Windows-1252 bytes.
wideKey=$(wine "$reference" key windows_1252_letters 2>/dev/null)
wine "$reference" encrypt windows_1252_letters "$input" "$(win "$work/files/expected-1252.enc")" 2>/dev/null
(cd "$work/files" && exec wine "$exe" "$input" 2>"$work/run2b.log") &
app=$!
main=$(waitWindow "$caption")
xdotool windowfocus --sync "$main"
pasteText "$wideKey"
xdotool key Return
expectBox Info "Data encrypted.
$input.enc" "$work/run2b.log"
cmp "$work/files/input.bin.enc" "$work/files/expected-1252.enc" ||
    fail "a key beyond ASCII gives other bytes than its Windows-1252 digest"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# The bound counts the bytes that are hashed: 40,000 "é" are 40,000 bytes
# in Windows-1252 (80,000 in UTF-8) and pass; 70,000 are refused, where the
# field's own limit of 32767 characters would have cut them to a shorter key.
eAcute=$'\xc3\xa9'
for count in 70000 40000; do
    rm -f "$work/files/input.bin.enc"
    (cd "$work/files" && exec wine "$exe" "$input" 2>"$work/run2d.log") &
    app=$!
    main=$(waitWindow "$caption")
    xdotool windowfocus --sync "$main"
    pasteText "$(printf "$eAcute%.0s" $(seq "$count"))"
    xdotool key Return
    if [ "$count" -eq 70000 ]; then
        expectBox Error "Key is longer than 65536 bytes!" "$work/run2d.log"
        [ ! -e "$work/files/input.bin.enc" ] || fail "a job ran on a key of 70,000 bytes"
    else
        expectBox Info "Data encrypted.
$input.enc" "$work/run2d.log"
    fi
    xdotool windowfocus --sync "$main" key Escape
    wait "$app" || true
done

# In a Russian locale Wine's ANSI code page is 1251: a key is hashed as its
# bytes there, and a letter that code page lacks is refused.
locales=$work/locales
mkdir "$locales"
localedef -c -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8" >/dev/null 2>&1 || true
[ -d "$locales/ru_RU.UTF-8" ] || fail "cannot make the locale ru_RU.UTF-8 (localedef, package locales)"
inRussian() { LOCPATH=$locales LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 "$@"; }
cyrillicKey=$(wine "$reference" key cyrillic_in_cp1251 2>/dev/null)
wine "$reference" encrypt cyrillic_in_cp1251 "$input" "$(win "$work/files/expected-1251.enc")" 2>/dev/null
rm -f "$work/files/input.bin.enc"
for russianKey in "$wideKey" "$cyrillicKey"; do
    (cd "$work/files" && inRussian exec wine "$exe" "$input" 2>"$work/run2c.log") &
    app=$!
    main=$(waitWindow "$caption")
    xdotool windowfocus --sync "$main"
    pasteText "$russianKey"
    xdotool key Return
    if [ "$russianKey" = "$wideKey" ]; then
        expectBox Error "Key contains unsupported characters!" "$work/run2c.log"
        [ ! -e "$work/files/input.bin.enc" ] || fail "a job ran on a key that code page 1251 lacks"
    else
        expectBox Info "Data encrypted.
$input.enc" "$work/run2c.log"
        cmp "$work/files/input.bin.enc" "$work/files/expected-1251.enc" ||
            fail "a Cyrillic key gives other bytes than its Windows-1251 digest"
    fi
    xdotool windowfocus --sync "$main" key Escape
    wait "$app" || true
done

# --decrypt selects Decrypt at start; the file is decrypted without a
# button touched.
cp "$work/files/expected.enc" "$work/files/sealed.bin.enc"
sealed=$(win "$work/files/sealed.bin.enc")
(cd "$work/files" && exec wine "$exe" --decrypt "$sealed" 2>"$work/run2e.log") &
app=$!
main=$(waitWindow "$caption")
[ "$(control 1006 | cut -f2)" = 1 ] && [ "$(control 1005 | cut -f2)" = 0 ] ||
    fail "--decrypt did not select Decrypt: $(control 1005) / $(control 1006)"
[ "$(control 1001 | cut -f3)" = "$sealed" ] || fail "the input field holds $(control 1001)"
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Return
expectBox Info "Date decrypted.
$sealed.dec" "$work/run2e.log"
cmp "$work/files/sealed.bin.enc.dec" "$work/files/input.bin" || fail "--decrypt gave other bytes"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# --decrypt on names of which some do not end in .enc asks first, Yes the
# default: Enter decrypts only the .enc file and lists the others. No, and
# with none of them .enc Enter (No the default), write nothing.
cp "$work/files/input.bin" "$work/files/plain1"
cp "$work/files/input.bin" "$work/files/plain2"
rm -f "$work/files/sealed.bin.enc.dec"
plain1=$(win "$work/files/plain1")
plain2=$(win "$work/files/plain2")
before=$(ls -A "$work/files" | sort)
for answer in n Return none; do
    if [ "$answer" = none ]; then
        args=("$plain1" "$plain2")
        asked="None of the selected files ends in .enc. Decrypt them anyway?"
    else
        args=("$plain1" "$plain2" "$sealed")
        asked="2 of the selected files do not end in .enc. Decrypt only the 1 that do?"
    fi
    (cd "$work/files" && exec wine "$exe" --decrypt "${args[@]}" 2>"$work/run2g.log") &
    app=$!
    main=$(waitWindow "$caption")
    xdotool windowfocus --sync "$main"
    typeText "$key"
    xdotool key Return
    question=$(waitWindow Taviencrypt)
    boxShows "$work/run2g.log" "$asked" ||
        fail "--decrypt ${args[*]} asks $(lastBox "$work/run2g.log")"
    xdotool windowfocus --sync "$question" key "${answer/none/Return}"
    waitGone Taviencrypt
    if [ "$answer" = Return ]; then
        expectBox Info "1 of 3 files succeeded.
Outputs: each beside its input, as NAME.dec
$plain1: Not run. (not an encrypted file's name)
$plain2: Not run. (not an encrypted file's name)" "$work/run2g.log"
        cmp "$work/files/sealed.bin.enc.dec" "$work/files/input.bin" || fail "the .enc file's output"
        rm "$work/files/sealed.bin.enc.dec"
    fi
    sleep 0.5
    [ "$(ls -A "$work/files" | sort)" = "$before" ] || fail "after '$answer' the folder holds $(ls -A "$work/files")"
    xdotool search --name '^Info$' >/dev/null 2>&1 && fail "a box after '$answer'"
    xdotool windowfocus --sync "$main" key Escape
    wait "$app" || true
done

# Three files from the command line under one key: the first one's output
# is the third, so the first is not run; the others are the format's bytes.
# Encrypting several files asks for the key again, hidden: typed otherwise,
# "Keys do not match!" and nothing written; typed alike, the batch runs.
# Enter after its box runs the batch again without asking.
head -c 5000 /dev/urandom >"$work/files/second.bin"
head -c 300 /dev/urandom >"$work/files/first.bin.enc"
cp "$work/files/input.bin" "$work/files/first.bin"
cp "$work/files/first.bin.enc" "$work/files/clash-before"
first=$(win "$work/files/first.bin")
second=$(win "$work/files/second.bin")
clash=$(win "$work/files/first.bin.enc")
wine "$reference" encrypt ascii_words "$second" "$(win "$work/files/second.expected")" 2>/dev/null
wine "$reference" encrypt ascii_words "$clash" "$(win "$work/files/clash.expected")" 2>/dev/null
(cd "$work/files" && exec wine "$exe" --encrypt "$first" "$second" "$clash" 2>"$work/run2f.log") &
app=$!
main=$(waitWindow "$caption")
[ "$(control 1001 | cut -f3)" = "$first" ] || fail "the input field holds $(control 1001)"
[ "$(aboutLine)" = "3 files: the one in Input File and 2 more" ] || fail "about line: $(aboutLine)"
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Return
keyBox() {
    local box
    box=$(waitWindow Taviencrypt)
    for _ in $(seq $((50 * patience))); do
        [ "$(wine "$probeExe" show Taviencrypt 2>/dev/null | tr -d '\r' |
            awk -F'\t' '$1 == 1010 { print $4 }')" != "Type the key again:" ] || break
        sleep 0.1
    done
    [ "$(wine "$probeExe" show Taviencrypt 2>/dev/null | tr -d '\r' |
        awk -F'\t' '$1 == 1010 { print $4 }')" = "Type the key again:" ] ||
        fail "the box for the key again: $(wine "$probeExe" show Taviencrypt 2>/dev/null)"
    xdotool windowfocus --sync "$box"
    typeText "$1"
    xdotool key Return
    waitGone Taviencrypt
}
beforeBatch=$(ls -A "$work/files" | sort)
keyBox "$key typo"
expectBox Error "Keys do not match!" "$work/run2f.log"
[ "$(ls -A "$work/files" | sort)" = "$beforeBatch" ] || fail "a job ran on keys that do not match"
# The focus is back in the key field: Enter is OK again.
xdotool windowfocus --sync "$main" key Return
keyBox "$key"
expectBox Info "2 of 3 files succeeded.
Outputs: each beside its input, as NAME.enc
$first: Not run. (its output is also selected)" "$work/run2f.log"
rm "$work/files/second.bin.enc"
xdotool windowfocus --sync "$main" key Return
expectBox Info "2 of 3 files succeeded.
Outputs: each beside its input, as NAME.enc
$first: Not run. (its output is also selected)" "$work/run2f.log"
[ -e "$work/files/second.bin.enc" ] || fail "Enter after the batch's box did not run it again"
cmp "$work/files/second.bin.enc" "$work/files/second.expected" || fail "the second file's output is wrong"
cmp "$work/files/first.bin.enc.enc" "$work/files/clash.expected" || fail "the third file's output is wrong"
cmp "$work/files/first.bin.enc" "$work/files/clash-before" || fail "the file not run was written over"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# Processes started at once with --encrypt and a file each, as Explorer
# starts its verb's command line for a selection: one dialog with all their
# files, the others end. A message without the dialog's token adds nothing.
manyPaths=()
for i in 1 2 3 4; do
    head -c $((i * 1500)) /dev/urandom >"$work/files/many$i.bin"
    manyPaths+=("$(win "$work/files/many$i.bin")")
    wine "$reference" encrypt ascii_words "${manyPaths[-1]}" \
        "$(win "$work/files/many$i.expected")" 2>/dev/null
done
verb="\"$(win "$exe")\" --encrypt \"%1\""
(cd "$work/files" && wine "$probeExe" start "$verb" "${manyPaths[@]}" >"$work/many.pids" 2>"$work/many.log")
[ "$(grep -c '^started ' "$work/many.pids")" -eq 4 ] || fail "the verb did not start: $(cat "$work/many.pids")"
main=$(waitWindow "$caption")
# Wine's processes as the system sees them: one per file, each with its path.
manyAlive() {
    local count=0
    for path in "${manyPaths[@]}"; do
        ! pgrep -f -- "--encrypt ${path//\\/\\\\}\$" >/dev/null || count=$((count + 1))
    done
    echo "$count"
}
for _ in $(seq $((300 * patience))); do
    [ "$(manyAlive)" -gt 1 ] || break
    sleep 0.1
done
[ "$(manyAlive)" -eq 1 ] || fail "$(manyAlive) of the 4 processes still run"
[ "$(dialogCount)" = 1 ] || fail "$(dialogCount) dialogs for 4 processes"
waitAbout '^4 files: the one in Input File and 3 more$'
[ "$(wine "$probeExe" forge "$captionText" 'C:\forged.bin' 2>/dev/null | tr -d '\r' | tail -1)" = "reply 0" ] ||
    fail "the dialog took a hand-off without its token"
[ "$(aboutLine)" = "4 files: the one in Input File and 3 more" ] || fail "about line: $(aboutLine)"
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Return
keyBox "$key"
expectBox Info "4 of 4 files succeeded.
Outputs: each beside its input, as NAME.enc" "$work/many.log"
for i in 1 2 3 4; do
    cmp "$work/files/many$i.bin.enc" "$work/files/many$i.expected" || fail "file $i of the 4 processes"
done
xdotool windowfocus --sync "$main" key Escape
for _ in $(seq $((100 * patience))); do
    [ "$(manyAlive)" -gt 0 ] || break
    sleep 0.1
done
[ "$(manyAlive)" -eq 0 ] || fail "the dialog of the 4 processes did not end"

# A folder on the command line, as Explorer's folder verb starts it, is
# walked: the foot line says what it holds, the key is asked again, an
# output that only the walk reaches is kept after the question's default,
# and the box counts the files.
mkdir -p "$work/tree/sub"
head -c 3000 /dev/urandom >"$work/tree/a.bin"
head -c 200 /dev/urandom >"$work/tree/sub/b.bin"
printf old >"$work/tree/sub/b.bin.enc"
walked=$(win "$work/tree/a.bin")
tree=${walked%\\a.bin}
wine "$reference" encrypt ascii_words "$walked" "$(win "$work/tree-a.expected")" 2>/dev/null
(cd "$work/files" && exec wine "$exe" --encrypt "$tree" 2>"$work/tree.log") &
app=$!
main=$(waitWindow "$caption")
waitAbout '^2 folders, 2 files, 3\.2 kB$'
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Return
box=$(waitWindow Taviencrypt)
sleep 0.3
xdotool windowfocus --sync "$box"
typeText "$key"
xdotool key Return
# The question has the key box's title: it is waited for by its text, which
# is shown once the key box has gone.
question="1 output already exists and will be replaced. Replace it?"
for _ in $(seq $((100 * patience))); do
    [ "$(lastBox "$work/tree.log")" = "$(traced "$question")" ] && break
    sleep 0.1
done
expectBox Taviencrypt "$question" "$work/tree.log"
expectBox Info "1 of 2 files succeeded.
1 done, 0 failed, 1 not run, 0 skipped
Outputs: each beside its input, as NAME.enc
$tree\\sub\\b.bin: Not run. (output exists)" "$work/tree.log"
cmp "$work/tree/a.bin.enc" "$work/tree-a.expected" || fail "the walked file's output is wrong"
[ "$(cat "$work/tree/sub/b.bin.enc")" = old ] || fail "the existing output was replaced after No"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# Once a dialog has gathered for a while (or a job has started), a process
# started later opens its own; so does one started without --encrypt or
# --decrypt, at any time.
(cd "$work/files" && exec wine "$exe" --encrypt "$(win "$work/files/many1.bin")" 2>/dev/null) &
lonePids=($!)
waitWindow "$caption" >/dev/null
(cd "$work/files" && exec wine "$exe" "$(win "$work/files/many2.bin")" 2>/dev/null) &
lonePids+=($!)
sleep 4
(cd "$work/files" && exec wine "$exe" --encrypt "$(win "$work/files/many3.bin")" 2>/dev/null) &
lonePids+=($!)
for _ in $(seq $((300 * patience))); do
    [ "$(dialogCount)" -lt 3 ] || break
    sleep 0.1
done
[ "$(dialogCount)" = 3 ] || fail "$(dialogCount) dialogs, not 3, for a late and a plain process"
for pid in "${lonePids[@]}"; do
    kill -0 "$pid" 2>/dev/null || fail "a process that should have a dialog of its own ended"
done
wine "$probeExe" close "$captionText" >/dev/null 2>&1
for pid in "${lonePids[@]}"; do
    wait "$pid" || true
done

# 3. A long job runs on a thread of its own: meanwhile the dialog keeps
# drawing its advancing progress bar, every control but Close is disabled,
# the about line tells the percentage, and Escape asks whether to stop;
# answered No (the default), the job goes on to its end.
# A sparse input, so that only the output costs disk time.
# Half as large where the waits are stretched: the emulated machine's /tmp is
# in its memory and holds no 2 GiB output, and its slower processor makes the
# job as long.
bigSize=$((2 << 30))
[ "$patience" -eq 1 ] || bigSize=$((1 << 30))
truncate -s "$bigSize" "$work/files/big.bin"
big=$(win "$work/files/big.bin")
(cd "$work/files" && exec wine "$exe" 2>"$work/run3.log") &
app=$!
main=$(waitWindow "$caption")
idleAbout=$(aboutLine)
# A key, Tab, the path, Enter.
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Tab
typeText "$big"
xdotool key Return
waitAbout '^[0-9]+%'
expectBusy
xdotool windowfocus --sync "$main" key Escape
question=$(waitWindow Taviencrypt)
boxShows "$work/run3.log" "Stop the job? The output is not written." ||
    fail "Escape during the job asks $(lastBox "$work/run3.log")"
xdotool windowfocus --sync "$question" key Return
waitGone Taviencrypt
# Pictures of the screen, where only the dialog shows, until the job's box
# appears.
shots=0
while ! xdotool search --name '^Info$' >/dev/null 2>&1; do
    md5sum <"$work/screen/Xvfb_screen0" >>"$work/during.sums" || break
    shots=$((shots + 1))
    sleep 0.2
done
[ "$shots" -ge 3 ] || fail "the long job ended too soon to be watched ($shots pictures)"
distinct=$(sort -u "$work/during.sums" | wc -l)
[ "$distinct" -ge 2 ] || fail "the dialog did not redraw during the job ($shots pictures alike)"
echo "during the long job: $shots pictures, $distinct different"
expectBox Info "Data encrypted.
$big.enc" "$work/run3.log"
kill -0 "$app" 2>/dev/null || fail "Escape during the job ended the program"
[ "$(stat -c %s "$work/files/big.bin.enc")" -eq "$bigSize" ] || fail "the long job's output is short"
expectIdle
[ "$(aboutLine)" = "$idleAbout" ] ||
    fail "after the job the about line says: $(aboutLine)"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# Closing answered Yes: the job stops before its commit, the earlier output
# stays as it was, no temporary is left, the file after it is not run, and
# the dialog stays open.
printf 'the output of an earlier run\n' >"$work/files/big.bin.enc"
cp "$work/files/big.bin.enc" "$work/files/big-before"
# Larger, so that it cannot end before it is stopped; stopped early, it
# writes little.
truncate -s 16G "$work/files/big.bin"
head -c 3000 /dev/urandom >"$work/files/small.bin"
small=$(win "$work/files/small.bin")
before=$(ls -A "$work/files" | sort)
(cd "$work/files" && exec wine "$exe" --encrypt "$big" "$small" 2>"$work/run3b.log") &
app=$!
main=$(waitWindow "$caption")
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Return
keyBox "$key"
waitAbout '^[0-9]+%'
expectBusy
# This time through the window's close command.
wine "$probeExe" close "$captionText" >/dev/null 2>&1
question=$(waitWindow Taviencrypt)
xdotool windowfocus --sync "$question" key y
waitGone Taviencrypt
# The jobs run side by side: the small file may be done before the stop, and
# then keeps its output; else it leaves none.
waitWindow Info >/dev/null
sleep 0.3
if [ -e "$work/files/small.bin.enc" ]; then
    expectBox Info "Job interrupted.
1 of 2 files succeeded.
Outputs: each beside its input, as NAME.enc
$big: Job interrupted." "$work/run3b.log"
    [ "$(stat -c %s "$work/files/small.bin.enc")" = 3000 ] || fail "the small file's output is not whole"
    before=$(printf '%s\nsmall.bin.enc\n' "$before" | sort)
else
    expectBox Info "Job interrupted.
0 of 2 files succeeded.
$big: Job interrupted.
$small: Not run." "$work/run3b.log"
fi
kill -0 "$app" 2>/dev/null || fail "stopping the job ended the program"
[ "$(dialogCount)" = 1 ] || fail "the dialog closed when the job stopped"
cmp "$work/files/big.bin.enc" "$work/files/big-before" || fail "the stopped job changed the earlier output"
[ "$(ls -A "$work/files" | sort)" = "$before" ] ||
    fail "the stopped job left: $(comm -13 <(echo "$before") <(ls -A "$work/files" | sort))"
expectIdle
[ "$(aboutLine)" = "2 files: the one in Input File and 1 more" ] ||
    fail "after the stop the about line says: $(aboutLine)"
rm -f "$work/files/big.bin" "$work/files/big.bin.enc"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# 4. Without the library the loader refuses to start the program.
export WINEDEBUG=-all,err+module,warn+module
mkdir "$work/alone"
cp "$program" "$work/alone/"
status=0
(cd "$work/alone" && timeout $((60 * patience)) wine "$(basename "$program")" >"$work/alone.log" 2>&1) || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "started without the library (exit $status)"
grep -q 'Library libquorvel.dll .*not found' "$work/alone.log" ||
    { cat "$work/alone.log" >&2; fail "no loader refusal for the missing library"; }
! grep -q 'MSGBOX' "$work/alone.log" || fail "the program ran without its library"

# 5. A library that lacks one of the seven names. Windows' loader refuses
# the program (the entry point is not found); Wine's binds a stub in its place
# and starts it, so under Wine this shows that the name is bound when the
# program is loaded, before any of its code runs.
names=$("$objdump" -p "$lacking" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/\]/ && !/Table/ { print $NF }' | sort)
[ "$(wc -l <<<"$names")" -eq 6 ] || fail "the variant library exports: $names"
! grep -qx kr_freeAll <<<"$names" || fail "the variant still exports kr_freeAll"
mkdir "$work/lacking"
cp "$program" "$work/lacking/"
cp "$lacking" "$work/lacking/libquorvel.dll"
(cd "$work/lacking" && exec wine "$(basename "$program")" >"$work/lacking.log" 2>&1) &
app=$!
for _ in $(seq $((300 * patience))); do
    grep -q 'libquorvel.dll.kr_freeAll' "$work/lacking.log" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
grep -q 'No implementation for libquorvel.dll.kr_freeAll imported from' "$work/lacking.log" ||
    { cat "$work/lacking.log" >&2; fail "the loader did not look for kr_freeAll at load time"; }
wineserver -k 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "ok"
