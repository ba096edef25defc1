#!/usr/bin/env bash
# The installer under Wine: installed silently, its Explorer entries read
# back from the registry, the installed command line run against the
# format's reference, installed again over itself, then removed silently;
# afterwards nothing of it is left in the files, the Start menu, Send To or
# the registry. Then the system PATH option, case by case: the value kept
# byte for byte apart from the one entry, and never written when it cannot
# be read whole. Last, each Explorer verb started as Explorer starts it for
# three files: one dialog with all three.
#   installer_under_wine.sh PREFIX BUILD_INSTALLER VERSION taviencrypt.exe
#       taviencrypt-cli.exe libquorvel.dll LICENSE LICENSES_DIR reference_encrypt.exe
#       README.md dialog_probe.exe
# Where the installer is made elsewhere (scripts/test-windows-i686-vm.sh makes
# it on the host, where makensis is not emulated):
#   TAVIENCRYPT_TEST_MAKE_INSTALLER=DIR  only stage and make it, into DIR
#   TAVIENCRYPT_TEST_INSTALLER=FILE      test FILE, made so from the same files
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
prefix=$1
buildInstaller=$2
version=$3
gui=$4
cli=$5
library=$6
license=$7
licenses=$8
reference=$9
readme=${10}
probe=${11}
here=$(cd "$(dirname "$0")" && pwd)
value() { /usr/bin/python3 "$here/registry_value.py" "$@"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# How many times longer than usual every wait may take (more under an
# emulated processor, which sets it).
patience=${TAVIENCRYPT_TEST_PATIENCE:-1}
# Where asked, each command with the seconds since the start goes to a log as
# it runs, which shows where a run that was stopped spent its time.
if [ -n "${TAVIENCRYPT_TEST_LOG_DIR:-}" ]; then
    mkdir -p "$TAVIENCRYPT_TEST_LOG_DIR"
    exec {trace}>"$TAVIENCRYPT_TEST_LOG_DIR/installer-trace.log"
    BASH_XTRACEFD=$trace
    PS4='+ $SECONDS s, line $LINENO: '
    set -x
fi

work=$(mktemp -d)
xvfb=
ownServer=
cleanup() {
    [ -z "$ownServer" ] || wineserver -k 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# The 64-bit installer under 64-bit Windows, read back through the 64-bit
# registry view; the 32-bit one (of 32-bit programs) under 32-bit Windows,
# which has one view.
case $(file -b "$gui") in
    PE32+*) wineArch=win64 installerArch=x64 view=(/reg:64) ;;
    PE32*) wineArch=win32 installerArch=x86 view=() ;;
    *) fail "$gui is no Windows program" ;;
esac
# The folder the zip is made from, and the installer from it.
stage=$work/stage
mkdir -p "$stage/licenses"
cp "$gui" "$cli" "$library" "$license" "$stage/"
cp "$licenses"/* "$stage/licenses/"
# The README made a Windows text, as the package script stages it.
cp "$readme" "$stage/README.md"
"$here/../../packaging/windows/windows-texts.sh" "$stage/README.md"
setup=$work/taviencrypt-$version-setup.exe
[ "$installerArch" = x64 ] || setup=$work/taviencrypt-$version-setup-x86.exe
if [ -n "${TAVIENCRYPT_TEST_INSTALLER:-}" ]; then
    cp "$TAVIENCRYPT_TEST_INSTALLER" "$setup"
else
    "$buildInstaller" "$stage" "$version" "$setup" "$installerArch" 2>"$work/makensis.log" ||
        { cat "$work/makensis.log" >&2; fail "makensis"; }
fi
if [ -n "${TAVIENCRYPT_TEST_MAKE_INSTALLER:-}" ]; then
    mkdir -p "$TAVIENCRYPT_TEST_MAKE_INSTALLER"
    cp "$setup" "$TAVIENCRYPT_TEST_MAKE_INSTALLER/"
    exit 0
fi

export WINEPREFIX=$prefix WINEARCH=$wineArch WINEDEBUG=-all
ownServer=1
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# A run that stopped part way leaves an installation: start afresh then.
if [ -e "$WINEPREFIX/drive_c/Program Files/Taviencrypt" ]; then
    rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
fi
# A display for the whole test, for the verbs' dialog at the end: Wine's
# desktop process keeps the display of the program that started it.
mkfifo "$work/display"
exec 3<>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t $((20 * patience)) number <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$number"
# One Wine server for the whole test, which reads the registry from it: a
# server started for each program costs seconds, under an emulated processor
# most of a minute.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p

setupPath=$(winepath -w "$setup")
# A Windows program, waited for until it and every process it started have
# ended: the uninstaller runs a copy of itself and ends, a shortcut starts
# Wine's menu helpers, and all of them write what is checked next.
waited() { wine "$probe" run "$@"; }

key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Taviencrypt'
drive=$WINEPREFIX/drive_c
programFiles="$drive/Program Files/Taviencrypt"
registered() { wine reg query "HKLM\\$key" "${view[@]}" >"$work/reg.out" 2>/dev/null; }
shortcuts() { find "$drive" -iname 'Taviencrypt*.lnk' 2>/dev/null; }
# Everything outside Wine's own folders, to compare before and after.
snapshot() {
    find "$drive" -path "$drive/windows" -prune -o -path "$drive/users/*/Temp" -prune \
        -o -print | sort
}
# The whole registry, the machine's and the user's, written by the running
# server as it writes its own files (volatile keys left out), without the
# times it writes beside each key and the display driver's date, which it
# writes at every start. First what Wine does when it starts, as a server
# started for the next program did before each look: the renames left for a
# restart done (the uninstaller's copy in Temp) and the menu entries of
# removed shortcuts dropped.
workPath=$(winepath -w "$work")
registry() {
    local tree
    waited 'C:\windows\system32\wineboot.exe' -r || fail "wineboot -r exited $?"
    waited 'C:\windows\system32\winemenubuilder.exe' -a -r || fail "winemenubuilder -a -r exited $?"
    for tree in HKLM HKCU; do
        wine "$probe" save "$tree" "$workPath\\$tree.reg" >"$work/save.out" 2>/dev/null ||
            fail "cannot save $tree: $(cat "$work/save.out")"
        sed -e '/^#time=/d' -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^"DriverDateData"=/d' "$work/$tree.reg"
    done
}
# One value's data as reg.exe shows it, "" for a key's default.
data() {
    local name=(/v "$2")
    [ -n "$2" ] || name=(/ve)
    wine reg query "HKLM\\$1" "${name[@]}" "${view[@]}" 2>/dev/null | tr -d '\r' |
        sed -n 's/^    .*    REG_[A-Z_]*    //p'
}
classes='Software\Classes'
# Wine's desktop up (the probe lists the windows), so that what its start
# writes to the registry is there before the first look.
wine "$probe" show Taviencrypt >/dev/null 2>&1 || true
# .enc files belong to another program here: their type stays its own.
wine reg add "HKLM\\$classes\\.enc" /ve /d "Other.Document" /f "${view[@]}" >/dev/null
snapshot >"$work/before"
registry >"$work/registry.before"
registered && fail "an earlier installation is registered"

waited "$setupPath" /S || fail "the silent install exited $?"
expected="taviencrypt.exe taviencrypt-cli.exe libquorvel.dll README.txt LICENSE.txt uninstall.exe licenses"
for file in $expected; do
    [ -e "$programFiles/$file" ] || fail "not installed: $file"
done
[ "$(ls "$programFiles" | sort | tr '\n' ' ')" = "$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')" ] ||
    fail "installed besides: $(ls "$programFiles")"
[ "$(ls "$programFiles/licenses")" = "$(ls "$licenses")" ] || fail "licence texts differ"
cmp "$programFiles/README.txt" "$stage/README.md" || fail "README.txt is not the staged README"
# Notepad before Windows 10 needs both to show it as written.
[ "$(head -c 3 "$programFiles/README.txt" | od -An -tx1 | tr -d ' \n')" = efbbbf ] ||
    fail "README.txt has no byte-order mark"
[ "$(grep -c $'\r$' "$programFiles/README.txt")" -eq "$(wc -l <"$readme")" ] ||
    fail "README.txt's lines do not all end in CR LF"
startMenu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Taviencrypt.lnk"
sendTo=$(find "$drive/users" -path '*/AppData/Roaming/Microsoft/Windows/SendTo/Taviencrypt.lnk')
[ -f "$startMenu" ] || fail "no Start-menu entry: $(shortcuts)"
[ -n "$sendTo" ] || fail "no Send To entry: $(shortcuts)"
# The shortcut starts the program itself, Send To adding the files: its
# target's folders, one by one, among the link's strings.
strings -a -el "$sendTo" | tr '\n' '\\' | grep -qiF 'Program Files\Taviencrypt\taviencrypt.exe\' ||
    fail "the Send To entry starts: $(strings -a -el "$sendTo")"
registered || fail "not among the installed programs"
grep -q 'DisplayName.*Taviencrypt' "$work/reg.out" || fail "no display name: $(cat "$work/reg.out")"
grep -q "DisplayVersion.*$version" "$work/reg.out" || fail "no version: $(cat "$work/reg.out")"
grep -qi 'UninstallString.*uninstall.exe' "$work/reg.out" || fail "no uninstaller: $(cat "$work/reg.out")"
# Under the 64-bit view only: the 32-bit one stays empty.
if [ "$installerArch" = x64 ]; then
    wine reg query "HKLM\\$key" /reg:32 >/dev/null 2>&1 && fail "registered in the 32-bit view"
fi

# Explorer's entries: key | value ("" the default) | data.
program='"C:\Program Files\Taviencrypt\taviencrypt.exe"'
encrypt="$classes\\*\\shell\\Taviencrypt.Encrypt"
decrypt="$classes\\SystemFileAssociations\\.enc\\shell\\Taviencrypt.Decrypt"
openWith="$classes\\Applications\\taviencrypt.exe"
folderEncrypt="$classes\\Directory\\shell\\Taviencrypt.Encrypt"
folderDecrypt="$classes\\Directory\\shell\\Taviencrypt.Decrypt"
entries=(
    "$encrypt||Encrypt with Taviencrypt"
    "$encrypt\\command||$program --encrypt \"%1\""
    "$encrypt|MultiSelectModel|Player"
    "$encrypt|Icon|C:\\Program Files\\Taviencrypt\\taviencrypt.exe,0"
    "$decrypt||Decrypt with Taviencrypt"
    "$decrypt\\command||$program --decrypt \"%1\""
    "$decrypt|MultiSelectModel|Player"
    "$decrypt|Icon|C:\\Program Files\\Taviencrypt\\taviencrypt.exe,0"
    "$folderEncrypt||Encrypt with Taviencrypt"
    "$folderEncrypt\\command||$program --encrypt \"%1\""
    "$folderEncrypt|MultiSelectModel|Player"
    "$folderDecrypt||Decrypt with Taviencrypt"
    "$folderDecrypt\\command||$program --decrypt \"%1\""
    "$folderDecrypt|MultiSelectModel|Player"
    "$openWith|FriendlyAppName|Taviencrypt"
    "$openWith\\shell\\open\\command||$program \"%1\""
    "$openWith\\SupportedTypes|.enc|"
    "$classes\\.enc||Other.Document"
)
# The trees that hold them listed once each, since every Wine program takes
# seconds under an emulated processor.
for tree in "$classes\\*\\shell" "$classes\\SystemFileAssociations\\.enc" \
    "$classes\\Directory\\shell" "$openWith" "$classes\\.enc"; do
    wine reg query "HKLM\\$tree" /s "${view[@]}" 2>/dev/null | tr -d '\r'
done >"$work/entries"
# A value's data from that list; exit 2 when the key is not listed, 3 when
# it lacks the value.
listed() {
    K="HKEY_LOCAL_MACHINE\\$1" N="${2:-(Default)}" awk '
        /^HKEY_/ { here = tolower($0) == tolower(ENVIRON["K"]); if (here) key = 1; next }
        here && substr($0, 1, 4) == "    " {
            line = substr($0, 5)
            at = index(line, "    REG_")
            if (at > 0 && substr(line, 1, at - 1) == ENVIRON["N"]) {
                rest = substr(line, at + 4)
                at = index(rest, "    ")
                print (at > 0 ? substr(rest, at + 4) : "")
                value = 1
            }
        }
        END { exit key ? (value ? 0 : 3) : 2 }' "$work/entries"
}
for entry in "${entries[@]}"; do
    IFS='|' read -r entryKey name expectedData <<<"$entry"
    status=0
    actual=$(listed "$entryKey" "$name") || status=$?
    [ "$status" -ne 2 ] || fail "no key $entryKey"
    [ "$status" -ne 3 ] || fail "$entryKey has no value ${name:-(default)}"
    [ "$actual" = "$expectedData" ] ||
        fail "$entryKey ${name:-(default)}: \"$actual\", not \"$expectedData\""
done
# Not a file type of ours: .enc keeps its one value and gains no key.
wine reg query "HKLM\\$classes\\.enc" /s "${view[@]}" | tr -d '\r' | grep -v '^$' >"$work/enc"
[ "$(wc -l <"$work/enc")" -eq 2 ] || fail ".enc changed: $(cat "$work/enc")"

# The installed command line against the format's reference.
mkdir "$work/job"
head -c 10000 /dev/urandom >"$work/job/plain"
wine "$reference" key ascii_words >"$work/job/key" 2>/dev/null
wine "$reference" encrypt ascii_words "$(winepath -w "$work/job/plain")" \
    "$(winepath -w "$work/job/expected")" 2>/dev/null
(cd "$work/job" && wine "$programFiles/taviencrypt-cli.exe" encrypt --key-file key plain \
    >/dev/null 2>"$work/cli.err") || { cat "$work/cli.err" >&2; fail "the installed command line failed"; }
cmp "$work/job/plain.enc" "$work/job/expected" || fail "the installed command line's output is wrong"

# Again over the first: updated in place, still one entry of each.
touch -d '2000-01-01' "$programFiles/taviencrypt.exe"
waited "$setupPath" /S || fail "the second silent install exited $?"
[ "$(find "$programFiles/taviencrypt.exe" -newermt '2001-01-01')" ] || fail "the second install did not update"
[ "$(shortcuts | wc -l)" -eq 2 ] || fail "shortcuts: $(shortcuts)"
[ -z "$(find "$drive/Program Files" "$drive/Program Files (x86)" -maxdepth 1 -iname 'Taviencrypt?*' 2>/dev/null)" ] ||
    fail "a second folder"

# Removed silently and waited for. Its folder given in quotes, as Wine
# passes an argument with spaces, it runs a copy of itself from Temp, which
# removes it too; an uninstaller run in place cannot remove itself and so its
# folder on Windows, which is left to its caller (Wine removes a running
# program's file).
uninstall() {
    waited 'C:\Program Files\Taviencrypt\uninstall.exe' /S "_?=C:\\Program Files\\Taviencrypt" || fail "the uninstaller exited $?"
    if [ -d "$programFiles" ]; then
        [ "$(ls -A "$programFiles")" = "uninstall.exe" ] || fail "left besides the uninstaller: $(ls -A "$programFiles")"
        rm "$programFiles/uninstall.exe"
        rmdir "$programFiles"
    fi
}
uninstall
[ -z "$(shortcuts)" ] || fail "shortcuts left: $(shortcuts)"
registered && fail "still among the installed programs"
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "files left behind"
registry >"$work/registry.after"
diff "$work/registry.before" "$work/registry.after" >&2 || fail "the registry differs from before"

# The system PATH. Verbs of the user's own beside ours stay through every
# install and removal below, and so does everything else.
wine reg add "HKLM\\$classes\\*\\shell\\Shred\\command" /ve /d 'shred.exe "%1"' /f "${view[@]}" >/dev/null
wine reg add "HKLM\\$classes\\SystemFileAssociations\\.enc\\shell\\Inspect" /ve /d "Inspect" /f "${view[@]}" >/dev/null
wine reg add "HKLM\\$classes\\Directory\\shell\\Count" /ve /d "Count" /f "${view[@]}" >/dev/null
environment='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
wine reg export "$environment" "$work/environment.reg" /y >/dev/null
registry >"$work/registry.before"
# The Path value's bytes into $1, its type into $1.type.
readPath() {
    wine reg export "$environment" "$work/export.reg" /y >/dev/null
    value read "$work/export.reg" Path "$1"
}
readPath "$work/path.wine"
pathName=$(iconv -f utf-16 -t utf-8 "$work/export.reg" | grep -io '^"path"=' | tr -d '"=')
setPath() {
    value import "$environment" "$pathName" "hex(2)" "$1" "$work/import.reg"
    wine reg import "$work/import.reg" >/dev/null 2>&1 || fail "reg import"
}
samePath() { # file, what
    readPath "$work/path.now"
    [ "$(cat "$work/path.now.type")" = "hex(2)" ] || fail "$2: Path is now $(cat "$work/path.now.type")"
    cmp -s "$work/path.now" "$1" ||
        fail "$2: Path is now \"$(value text "$work/path.now")\", not \"$(value text "$1")\""
}
folder='C:\Program Files\Taviencrypt'
# A PATH choice other than 1 or 0 is refused before anything is installed.
rc=0
waited "$setupPath" /S /PATH=yes || rc=$?
[ "$rc" -eq 2 ] || fail "/PATH=yes: setup exited $rc, not 2"
[ ! -e "$programFiles" ] || fail "/PATH=yes: installed"
# Path before | setup's options | Path after install | after uninstall | setup's status.
# "added": the one entry at the end; "later": a folder added after install.
pathCases=(
    "long           /PATH=1  added   before  0"
    "long-trailing  /PATH=1  added   before  0"
    "long           /PATH=1  added   later   0"
    "long           -        before  before  0"
    "long           /PATH=0  before  before  0"
    "present        /PATH=1  before  before  0"
    "too-long       /PATH=1  before  before  3"
    "zero-inside    /PATH=1  before  before  3"
)
for case in "${pathCases[@]}"; do
    read -r kind options afterInstall afterUninstall status <<<"$case"
    what="$kind $options"
    value fixture "$kind" "$work/path.before"
    setPath "$work/path.before"
    samePath "$work/path.before" "$what, set up"
    arguments=(/S)
    [ "$options" = - ] || arguments+=("$options")
    rc=0
    waited "$setupPath" "${arguments[@]}" || rc=$?
    [ "$rc" -eq "$status" ] || fail "$what: setup exited $rc, not $status"
    case $afterInstall in
    added)
        value append "$work/path.before" "$folder" "$work/path.expected"
        [ "$(data "$key" PathEntry)" = "$folder" ] || fail "$what: the entry is not kept for uninstall"
        ;;
    before)
        cp "$work/path.before" "$work/path.expected"
        [ -z "$(data "$key" PathEntry)" ] || fail "$what: an entry kept for uninstall that setup did not add"
        ;;
    esac
    samePath "$work/path.expected" "$what, installed"
    if [ "$afterUninstall" = later ]; then
        value append "$work/path.expected" 'C:\Later' "$work/path.later"
        setPath "$work/path.later"
        value append "$work/path.before" 'C:\Later' "$work/path.before"
    fi
    uninstall
    samePath "$work/path.before" "$what, uninstalled"
done
# A folder whose name holds a ';' would be two entries on PATH, neither of
# them ours, and one that holds a '%' would be expanded into another
# folder (PATH is an expandable value): PATH is left alone. Installing again
# goes to the same folder. Its uninstaller removes the licence texts it
# installed and no other file of that folder.
for odd in 'C:\Tools;Old' 'C:\App%USERPROFILE%\x'; do
    oddFiles="$drive/${odd#C:\\}"
    oddFiles=${oddFiles//\\//}
    value fixture long "$work/path.before"
    setPath "$work/path.before"
    rc=0
    waited "$setupPath" /S /PATH=1 "/D=$odd" || rc=$?
    [ "$rc" -eq 3 ] || fail "$odd: setup exited $rc, not 3"
    [ -f "$oddFiles/taviencrypt.exe" ] || fail "$odd: not installed"
    samePath "$work/path.before" "$odd, installed"
    [ -z "$(data "$key" PathEntry)" ] || fail "$odd: an entry kept for uninstall"
    # Installed again without a folder named, it updates that installation
    # rather than making a second one the uninstaller would not know of.
    touch -d '2000-01-01' "$oddFiles/taviencrypt.exe"
    waited "$setupPath" /S || fail "$odd: installing again exited $?"
    [ ! -e "$programFiles" ] || fail "$odd: installing again made a second installation"
    [ "$(find "$oddFiles/taviencrypt.exe" -newermt '2001-01-01')" ] || fail "$odd: installing again did not update"
    echo "the user's own" >"$oddFiles/licenses/my-notes.txt"
    waited "$odd\\uninstall.exe" /S "_?=$odd" || fail "$odd: the uninstaller exited $?"
    [ -f "$oddFiles/licenses/my-notes.txt" ] || fail "$odd: the uninstaller removed a file of the user's"
    left=$(cd "$oddFiles" && find . -type f | sort | tr '\n' ' ')
    [ "$left" = "./licenses/my-notes.txt ./uninstall.exe " ] || [ "$left" = "./licenses/my-notes.txt " ] ||
        fail "$odd: left $left"
    top=${odd#C:\\}
    rm -rf "$drive/${top%%\\*}"
done
setPath "$work/path.wine"
wine reg query "HKLM\\$key" "${view[@]}" >/dev/null 2>&1 && fail "still among the installed programs"
registry >"$work/registry.after"
diff "$work/registry.before" "$work/registry.after" >&2 || fail "the registry differs from before"

# Last, each verb as Explorer starts it for a selection, its command line
# read back from the registry and started once per file with the file for
# %1, all at once. The installed program shows one dialog with every file.
waited "$setupPath" /S || fail "the silent install for the verbs exited $?"
caption='Taviencrypt ver. 0.64'
mkdir "$work/selection"
for verb in "$encrypt|plain|3 files: the one in Input File and 2 more" \
    "$decrypt|plain.enc|3 files: the one in Input File and 2 more"; do
    IFS='|' read -r verbKey suffix expectedAbout <<<"$verb"
    # This test's own processes: other tests (the dialog's) may run
    # taviencrypt.exe on files of such names at the same time.
    mine="taviencrypt\.exe.*${work##*/}.selection.file[0-9]\.${suffix//./\\.}([^.]|$)"
    command=$(data "$verbKey\\command" "")
    paths=()
    for i in 1 2 3; do
        : >"$work/selection/file$i.$suffix"
        paths+=("$(winepath -w "$work/selection/file$i.$suffix")")
    done
    wine "$probe" start "$command" "${paths[@]}" >"$work/started" 2>/dev/null ||
        fail "$verbKey: the verb did not start: $command"
    [ "$(grep -c '^started ' "$work/started")" -eq 3 ] || fail "$verbKey: $(cat "$work/started")"
    # One dialog, once the other two processes have handed their files over
    # and ended.
    about=
    for _ in $(seq $((150 * patience))); do
        # Until the first process has its dialog up the probe finds none and
        # exits 1; the loop waits on what it prints instead.
        shown=$({ wine "$probe" show "$caption" 2>/dev/null || true; } | tr -d '\r')
        about=$(awk -F'\t' '$1 == -1 { line = $4 } END { print line }' <<<"$shown")
        alive=$(pgrep -fc -- "$mine" || true)
        [ "$about" = "$expectedAbout" ] && [ "$alive" -eq 1 ] && break
        sleep 0.2
    done
    [ "$(sed -n 's/^windows //p' <<<"$shown")" = 1 ] || fail "$verbKey: not one dialog: $shown"
    [ "$about" = "$expectedAbout" ] || fail "$verbKey: the dialog says \"$about\""
    [ "$alive" -eq 1 ] || fail "$verbKey: $alive of its 3 processes run"
    wine "$probe" close "$caption" >/dev/null 2>&1
    for _ in $(seq $((100 * patience))); do
        pgrep -f -- "$mine" >/dev/null || break
        sleep 0.1
    done
    pgrep -f -- "$mine" >/dev/null && fail "$verbKey: the dialog did not close"
done
echo ok
