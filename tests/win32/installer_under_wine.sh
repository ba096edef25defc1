#!/usr/bin/env bash
# The installer under Wine: installed silently, the installed command line
# run against the format's reference, installed again over itself, then
# removed silently; afterwards nothing of it is left in the files, the Start
# menu or the registry.
#   installer_under_wine.sh PREFIX BUILD_INSTALLER VERSION taviencrypt.exe
#       taviencrypt-cli.exe libquorvel.dll LICENSE LICENSES_DIR reference_encrypt.exe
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
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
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

# The folder the zip is made from, and the installer from it.
stage=$work/stage
mkdir -p "$stage/licenses"
cp "$gui" "$cli" "$library" "$license" "$stage/"
cp "$licenses"/* "$stage/licenses/"
setup=$work/taviencrypt-$version-setup.exe
"$buildInstaller" "$stage" "$version" "$setup" 2>"$work/makensis.log" ||
    { cat "$work/makensis.log" >&2; fail "makensis"; }

key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Taviencrypt'
drive=$WINEPREFIX/drive_c
programFiles="$drive/Program Files/Taviencrypt"
registered() { wine reg query "HKLM\\$key" /reg:64 >"$work/reg.out" 2>/dev/null; }
shortcuts() { find "$drive" -iname 'Taviencrypt*.lnk' 2>/dev/null; }
# Everything outside Wine's own folders, to compare before and after.
snapshot() {
    find "$drive" -path "$drive/windows" -prune -o -path "$drive/users/*/Temp" -prune \
        -o -print | sort
}
snapshot >"$work/before"
registered && fail "an earlier installation is registered"

wine "$setup" /S || fail "the silent install exited $?"
wineserver -w
expected="taviencrypt.exe taviencrypt-cli.exe libquorvel.dll LICENSE.txt uninstall.exe licenses"
for file in $expected; do
    [ -e "$programFiles/$file" ] || fail "not installed: $file"
done
[ "$(ls "$programFiles" | sort | tr '\n' ' ')" = "$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')" ] ||
    fail "installed besides: $(ls "$programFiles")"
[ "$(ls "$programFiles/licenses")" = "$(ls "$licenses")" ] || fail "licence texts differ"
[ -n "$(shortcuts)" ] || fail "no Start-menu entry"
registered || fail "not among the installed programs"
grep -q 'DisplayName.*Taviencrypt' "$work/reg.out" || fail "no display name: $(cat "$work/reg.out")"
grep -q "DisplayVersion.*$version" "$work/reg.out" || fail "no version: $(cat "$work/reg.out")"
grep -qi 'UninstallString.*uninstall.exe' "$work/reg.out" || fail "no uninstaller: $(cat "$work/reg.out")"
# Under the 64-bit view only: the 32-bit one stays empty.
wine reg query "HKLM\\$key" /reg:32 >/dev/null 2>&1 && fail "registered in the 32-bit view"

# The installed command line against the format's reference.
mkdir "$work/job"
head -c 10000 /dev/urandom >"$work/job/plain"
wine "$reference" key ascii_words >"$work/job/key" 2>/dev/null
wine "$reference" encrypt ascii_words "$(winepath -w "$work/job/plain")" \
    "$(winepath -w "$work/job/expected")" 2>/dev/null
(cd "$work/job" && wine "$programFiles/taviencrypt-cli.exe" encrypt --key-file key plain \
    >/dev/null 2>"$work/cli.err") || { cat "$work/cli.err" >&2; fail "the installed command line failed"; }
cmp "$work/job/plain.enc" "$work/job/expected" || fail "the installed command line's output is wrong"

# Again over the first: updated in place, still one entry.
touch -d '2000-01-01' "$programFiles/taviencrypt.exe"
wine "$setup" /S || fail "the second silent install exited $?"
wineserver -w
[ "$(find "$programFiles/taviencrypt.exe" -newermt '2001-01-01')" ] || fail "the second install did not update"
[ "$(shortcuts | wc -l)" -eq 1 ] || fail "Start-menu entries: $(shortcuts)"
[ -z "$(find "$drive/Program Files" "$drive/Program Files (x86)" -maxdepth 1 -iname 'Taviencrypt?*')" ] ||
    fail "a second folder"

# Removed silently, in place, waited for. On Windows an uninstaller run in
# place cannot remove itself and so its folder, which is left to its caller;
# Wine removes a running program's file.
wine "$programFiles/uninstall.exe" /S "_?=C:\\Program Files\\Taviencrypt" || fail "the uninstaller exited $?"
wineserver -w
if [ -d "$programFiles" ]; then
    [ "$(ls -A "$programFiles")" = "uninstall.exe" ] || fail "left besides the uninstaller: $(ls -A "$programFiles")"
    rm "$programFiles/uninstall.exe"
    rmdir "$programFiles"
fi
[ -z "$(shortcuts)" ] || fail "Start-menu entry left: $(shortcuts)"
registered && fail "still among the installed programs"
snapshot >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "files left behind"
echo ok
