#!/usr/bin/env bash
# The real Windows dialog under Wine on a virtual X server, driven with
# xdotool: its caption, an empty key, an empty input and a missing file
# refused with the focus sent to the field to fix, a job typed into it whose output
# holds the format's bytes, a file chosen with Search, the dialog still open afterwards, Escape ending
# it, a FILE argument with a decryption picked by keyboard, a key hashed in
# Windows-1252, the key's bound on those bytes and, in a Russian locale, a key
# hashed in Windows-1251, a long job that
# leaves the dialog drawing and deaf to input; then the loader's
# verdict without the cipher library and with a library that lacks a name.
#   dialog_under_wine.sh PREFIX taviencrypt.exe libquorvel.dll reference_encrypt.exe
#                        lacking-name-dll OBJDUMP
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
prefix=$1
program=$2
library=$3
reference=$4
lacking=$5
objdump=$6
for tool in Xvfb xdotool xclip wine wineserver winepath wineboot; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
xvfb_pid=
clip_pid=
cleanup() {
    [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A prefix of the dialog tests' own: Wine's desktop process keeps the display
# of the program that started it, and the suite's prefix has none.
export WINEPREFIX=$prefix WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine traces each message box's text as the program hands it over.
export WINEDEBUG=-all,trace+msgbox

# A display from 97 up, apart from those of the Linux tests; a number in use
# makes the server exit at once.
mkfifo "$work/display"
exec 3<>"$work/display"
display=
for number in $(seq 97 140); do
    Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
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

# The program beside its library and nothing else.
mkdir "$work/app" "$work/files"
cp "$program" "$library" "$work/app/"
exe=$work/app/$(basename "$program")
win() { winepath -w "$1" 2>/dev/null; }
# What Wine's trace shows of a text: backslashes doubled, a newline as \n.
traced() { printf 'L"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' | sed -e ':a;N;$!ba;s/\n/\\n/g')"; }

waitWindow() {
    local found
    found=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$found" ] || fail "no window named '$1'"
    echo "$found"
}
waitGone() {
    for _ in $(seq 100); do
        xdotool search --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window '$1' did not go"
}
lastBox() { grep -a 'MSGBOX_OnInit' "$1" | tail -1 | sed 's/.*MSGBOX_OnInit //'; }
# The box named title shows exactly text; dismissed with Enter.
expectBox() {
    local title=$1 text=$2 log=$3 box
    box=$(waitWindow "$title")
    sleep 0.3
    [ "$(lastBox "$log")" = "$(traced "$text")" ] ||
        fail "box '$title' shows $(lastBox "$log"), not $(traced "$text")"
    xdotool windowfocus --sync "$box" key Return
    waitGone "$title"
}
typeText() { xdotool type --delay 20 "$1"; }
# A key beyond ASCII goes in through the clipboard. xdotool would type each
# such letter by binding a spare key to it and unbinding it at once, and a
# busy Wine that reads the keymap after the unbinding loses the letter.
pasteText() {
    printf '%s' "$1" >"$work/clipboard"
    xclip -quiet -selection clipboard -in "$work/clipboard" 2>/dev/null &
    clip_pid=$!
    for _ in $(seq 100); do
        [ "$(xclip -out -selection clipboard 2>/dev/null)" = "$1" ] && break
        sleep 0.1
    done
    xdotool key ctrl+v
}

caption='Taviencrypt ver\. 0\.64'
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
xdotool search --name "^$caption\$" >/dev/null || fail "the dialog closed after the job"
xdotool windowfocus --sync "$main" key Escape
for _ in $(seq 200); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$app" 2>/dev/null || fail "Escape did not end the program"
wait "$app" || true

# 2. Started with a file: the field holds it. Tab from the key reaches the
# input, Search and the checked radio button; an arrow key picks Decrypt.
(cd "$work/files" && exec wine "$exe" "$input.enc" 2>"$work/run2.log") &
app=$!
main=$(waitWindow "$caption")
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Tab Tab Tab Down Return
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
kill "$clip_pid" 2>/dev/null || true
wait "$clip_pid" 2>/dev/null || true
clip_pid=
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
    kill "$clip_pid" 2>/dev/null || true
    wait "$clip_pid" 2>/dev/null || true
    clip_pid=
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
    kill "$clip_pid" 2>/dev/null || true
    wait "$clip_pid" 2>/dev/null || true
    clip_pid=
    xdotool windowfocus --sync "$main" key Escape
    wait "$app" || true
done

# 3. A long job runs on a thread of its own: meanwhile the dialog ignores
# Escape and keeps drawing its advancing progress bar.
# A sparse input, so that only the output costs disk time.
truncate -s 1G "$work/files/big.bin"
big=$(win "$work/files/big.bin")
(cd "$work/files" && exec wine "$exe" 2>"$work/run3.log") &
app=$!
main=$(waitWindow "$caption")
# A key, Tab, the path, Enter.
xdotool windowfocus --sync "$main"
typeText "$key"
xdotool key Tab
typeText "$big"
xdotool key Return
# Pictures of the dialog until the job's box appears; Escape after the first.
shots=0
while ! xdotool search --name '^Info$' >/dev/null 2>&1; do
    import -window "$main" "$work/during$shots.png" 2>/dev/null || break
    shots=$((shots + 1))
    [ "$shots" -ne 1 ] || xdotool key Escape
    sleep 0.2
done
[ "$shots" -ge 3 ] || fail "the long job ended too soon to be watched ($shots pictures)"
distinct=$(md5sum "$work"/during*.png | awk '{ print $1 }' | sort -u | wc -l)
[ "$distinct" -ge 2 ] || fail "the dialog did not redraw during the job ($shots pictures alike)"
echo "during the long job: $shots pictures, $distinct different"
expectBox Info "Data encrypted.
$big.enc" "$work/run3.log"
kill -0 "$app" 2>/dev/null || fail "Escape during the job ended the program"
[ "$(stat -c %s "$work/files/big.bin.enc")" -eq $((1 << 30)) ] || fail "the long job's output is short"
rm -f "$work/files/big.bin" "$work/files/big.bin.enc"
xdotool windowfocus --sync "$main" key Escape
wait "$app" || true

# 4. Without the library the loader refuses to start the program.
export WINEDEBUG=-all,err+module,warn+module
mkdir "$work/alone"
cp "$program" "$work/alone/"
status=0
(cd "$work/alone" && timeout 60 wine "$(basename "$program")" >"$work/alone.log" 2>&1) || status=$?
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
for _ in $(seq 300); do
    grep -q 'libquorvel.dll.kr_freeAll' "$work/lacking.log" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
grep -q 'No implementation for libquorvel.dll.kr_freeAll imported from' "$work/lacking.log" ||
    { cat "$work/lacking.log" >&2; fail "the loader did not look for kr_freeAll at load time"; }
wineserver -k 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "ok"
