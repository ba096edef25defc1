; The Taviencrypt installer: the dialog, the command line and the cipher
; library under the 64-bit Program Files, with the README and the licence
; texts, a page on what the format does not protect, a Start-menu entry,
; Explorer's "Encrypt with Taviencrypt" and "Decrypt with Taviencrypt" (on
; files and on folders), a Send To entry, an "Open with" registration,
; and an uninstaller listed among the installed programs; on request, the
; install folder on the system PATH. Nothing else.
; /S installs silently; /PATH=1 asks for the PATH entry (off unless asked,
; as its checkbox is); installing again over an installation updates it.
;   makensis -DVERSION=0.64 -DSTAGE=folder -DOUTFILE=setup.exe taviencrypt.nsi
; STAGE holds the programs, the DLL, README.md, LICENSE and licenses/ as the
; zip does.
; A 64-bit installer for 64-bit programs: it also runs where no 32-bit
; subsystem is installed. With -DX86, the 32-bit installer for the 32-bit
; programs: under the 32-bit Program Files and the 32-bit registry view, on
; 32-bit and 64-bit Windows alike.
!ifdef X86
Target x86-unicode
!else
Target amd64-unicode
!endif
!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE are passed with -D"
!endif

!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "Taviencrypt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
!ifdef X86
InstallDir "$PROGRAMFILES\${PRODUCT}"
!else
InstallDir "$PROGRAMFILES64\${PRODUCT}"
!endif
; Installing again updates the installation where it is: a second one
; elsewhere would leave the first, and any PATH entry of it, to nobody.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
LicenseData "${STAGE}/LICENSE"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The Taviencrypt developers, MIT License"

Page license
; What the format does not protect, before anything is installed.
PageEx license
    Caption ": What the format does not protect"
    LicenseText "Read this before you rely on Taviencrypt's files:" "&Next >"
    LicenseData "${__FILEDIR__}/format-limits.txt"
PageExEnd
Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    Call ReadCommandLine
!ifndef X86
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows. On 32-bit Windows, use the x86 installer." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
!endif
FunctionEnd

Function un.onInit
!ifndef X86
    SetRegView 64
!endif
FunctionEnd

; Where Explorer finds the verbs and the "Open with" entry, for all users.
; The verbs sit beside the file types' own: nothing here is a file type, and
; .enc's own key, with its default value, is never written.
!define VERB_ENCRYPT "Software\Classes\*\shell\Taviencrypt.Encrypt"
!define VERB_DECRYPT "Software\Classes\SystemFileAssociations\.enc\shell\Taviencrypt.Decrypt"
; On folders both: the dialog walks a folder, taking its .enc files to decrypt.
!define FOLDER_ENCRYPT "Software\Classes\Directory\shell\Taviencrypt.Encrypt"
!define FOLDER_DECRYPT "Software\Classes\Directory\shell\Taviencrypt.Decrypt"
!define OPEN_WITH "Software\Classes\Applications\taviencrypt.exe"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; HKEY_LOCAL_MACHINE as the API has it, (HKEY)(LONG)0x80000002, sign-extended
; on 64-bit Windows.
!define HKLM_HANDLE -2147483646
; The longest value an environment variable can have, in bytes with its end:
; a longer Path cannot be the environment's and is not read.
!define PATH_MAX_BYTES 65536
!define SHCNE_ASSOCCHANGED 0x08000000

; The licence texts by name, so that the uninstaller removes those and no
; other file the folder may hold.
!macro DeleteLicense NAME
    Delete "$INSTDIR\licenses\${NAME}"
!macroend
!tempfile LICENSE_DELETES
!system `cd "${STAGE}/licenses" && for text in *; do echo "!insertmacro DeleteLicense '$text'"; done >"${LICENSE_DELETES}"` = 0

Section "${PRODUCT}" SectionProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${STAGE}/taviencrypt.exe"
    File "${STAGE}/taviencrypt-cli.exe"
    File "${STAGE}/libquorvel.dll"
    File "/oname=README.txt" "${STAGE}/README.md"
    File "/oname=LICENSE.txt" "${STAGE}/LICENSE"
    SetOutPath "$INSTDIR\licenses"
    File "${STAGE}/licenses/*"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; For every user, as the files are.
    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\taviencrypt.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Taviencrypt developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\taviencrypt.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; Explorer's verbs. With several files selected Explorer starts the
    ; command once for each, "Player" included; the program gathers them.
    WriteRegStr HKLM "${VERB_ENCRYPT}" "" "Encrypt with Taviencrypt"
    WriteRegStr HKLM "${VERB_ENCRYPT}" "Icon" "$INSTDIR\taviencrypt.exe,0"
    WriteRegStr HKLM "${VERB_ENCRYPT}" "MultiSelectModel" "Player"
    WriteRegStr HKLM "${VERB_ENCRYPT}\command" "" '"$INSTDIR\taviencrypt.exe" --encrypt "%1"'
    WriteRegStr HKLM "${VERB_DECRYPT}" "" "Decrypt with Taviencrypt"
    WriteRegStr HKLM "${VERB_DECRYPT}" "Icon" "$INSTDIR\taviencrypt.exe,0"
    WriteRegStr HKLM "${VERB_DECRYPT}" "MultiSelectModel" "Player"
    WriteRegStr HKLM "${VERB_DECRYPT}\command" "" '"$INSTDIR\taviencrypt.exe" --decrypt "%1"'
    WriteRegStr HKLM "${FOLDER_ENCRYPT}" "" "Encrypt with Taviencrypt"
    WriteRegStr HKLM "${FOLDER_ENCRYPT}" "Icon" "$INSTDIR\taviencrypt.exe,0"
    WriteRegStr HKLM "${FOLDER_ENCRYPT}" "MultiSelectModel" "Player"
    WriteRegStr HKLM "${FOLDER_ENCRYPT}\command" "" '"$INSTDIR\taviencrypt.exe" --encrypt "%1"'
    WriteRegStr HKLM "${FOLDER_DECRYPT}" "" "Decrypt with Taviencrypt"
    WriteRegStr HKLM "${FOLDER_DECRYPT}" "Icon" "$INSTDIR\taviencrypt.exe,0"
    WriteRegStr HKLM "${FOLDER_DECRYPT}" "MultiSelectModel" "Player"
    WriteRegStr HKLM "${FOLDER_DECRYPT}\command" "" '"$INSTDIR\taviencrypt.exe" --decrypt "%1"'
    ; "Open with": the program under its name, offered first for .enc files
    ; and never made any type's default.
    WriteRegStr HKLM "${OPEN_WITH}" "FriendlyAppName" "${PRODUCT}"
    WriteRegStr HKLM "${OPEN_WITH}\shell\open\command" "" '"$INSTDIR\taviencrypt.exe" "%1"'
    WriteRegStr HKLM "${OPEN_WITH}\SupportedTypes" ".enc" ""
    System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'

    ; Send To. Windows has no Send To folder for all users, and under
    ; SetShellVarContext all $SENDTO is still the installing account's own:
    ; the entry goes there, and its path is kept so the uninstaller removes
    ; that one file whoever runs it. Explorer passes every selected file to
    ; the one process it starts.
    SetShellVarContext current
    CreateShortcut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\taviencrypt.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "SendToShortcut" "$SENDTO\${PRODUCT}.lnk"
    SetShellVarContext all
SectionEnd

Section /o "Add the install folder to the system PATH" SectionPath
    Call AddToSystemPath
SectionEnd

; /PATH=1 selects the PATH section, /PATH=0 leaves it out (as without it);
; its checkbox shows the choice.
Function ReadCommandLine
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PATH=" $1
    ${IfNot} ${Errors}
        ${If} $1 == "1"
            !insertmacro SelectSection ${SectionPath}
        ${ElseIf} $1 == "0"
            !insertmacro UnselectSection ${SectionPath}
        ${Else}
            MessageBox MB_OK|MB_ICONSTOP "/PATH= takes 1 or 0, not $\"$1$\"." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

; The system Path is read and written through the registry's own calls, in a
; buffer of the value's length: the script's strings end at 1024 characters,
; and a Path cut there and written back would lose the rest. A value that
; cannot be read whole is never written.

; Opens the environment's key and reads Path whole.
;   In:  $9 the room, in bytes, to leave after the value's text
;   Out: $0 empty when read, else why not; $1 the key (0 if not opened);
;        $2 the value's type; $3 the buffer (0 if none), its text ended by
;        a zero; $4 the text's length in characters; $5 the bytes after the
;        text in the value (2 when it ends with a zero, as usual, else 0)
!macro ReadSystemPath UN
Function ${UN}ReadSystemPath
    StrCpy $1 0
    StrCpy $3 0
    StrCpy $R8 ""
    System::Call 'advapi32::RegOpenKeyExW(p ${HKLM_HANDLE}, w "${ENVIRONMENT_KEY}", i 0, i 3, *p .r1) i .r0'
    ${If} $0 <> 0
        StrCpy $1 0
        StrCpy $0 "its key could not be opened (error $0)"
        Return
    ${EndIf}
    System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, *i .r2, p 0, *i 0 r6) i .r0'
    ${If} $0 = 2
        ; No Path yet: an empty one of the usual type, ended as usual.
        StrCpy $2 2
        StrCpy $6 0
        StrCpy $R8 absent
    ${ElseIf} $0 <> 0
        StrCpy $0 "it could not be read (error $0)"
        Return
    ${ElseIf} $2 <> 1
    ${AndIf} $2 <> 2
        StrCpy $0 "it is not text (registry type $2)"
        Return
    ${ElseIf} $6 > ${PATH_MAX_BYTES}
        StrCpy $0 "it is $6 bytes long, more than an environment variable holds"
        Return
    ${EndIf}
    ; Two bytes more than asked for stay zero (the memory comes zeroed) and
    ; end the text when the value has no end of its own.
    IntOp $7 $6 + $9
    IntOp $7 $7 + 2
    System::Alloc $7
    Pop $3
    ${If} $3 = 0
        StrCpy $0 "no memory for its $6 bytes"
        Return
    ${EndIf}
    ${If} $6 > 0
        ; The value's own length: one that grew meanwhile is not read whole.
        System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, *i .r2, p r3, *i r6 r8) i .r0'
        ${If} $0 <> 0
            StrCpy $0 "it could not be read (error $0)"
            Return
        ${ElseIf} $2 <> 1
        ${AndIf} $2 <> 2
            StrCpy $0 "it is not text (registry type $2)"
            Return
        ${EndIf}
        StrCpy $6 $8
    ${EndIf}
    System::Call 'kernel32::lstrlenW(p r3) i .r4'
    IntOp $5 $4 * 2
    IntOp $5 $6 - $5
    ; A zero inside the text, or more than one after it: written back from
    ; the text, such a value would change.
    ${If} $5 <> 0
    ${AndIf} $5 <> 2
        StrCpy $0 "it holds a zero character inside"
        Return
    ${EndIf}
    ${If} $R8 == absent
        StrCpy $5 2
    ${EndIf}
    StrCpy $0 ""
FunctionEnd

; Closes what ReadSystemPath opened.
Function ${UN}CloseSystemPath
    ${If} $3 <> 0
        System::Free $3
        StrCpy $3 0
    ${EndIf}
    ${If} $1 <> 0
        System::Call 'advapi32::RegCloseKey(p r1)'
        StrCpy $1 0
    ${EndIf}
FunctionEnd

; Finds the entry $R9 among the text's ';'-separated entries, whatever its
; letters' case and with or without a '\' after it.
;   In:  $3 the text, $R9 the entry
;   Out: $R0 where the entry starts (0 if not found), $R1 where it ends
Function ${UN}FindPathEntry
    StrLen $R2 $R9
    IntOp $R2 $R2 * 2
    StrCpy $R3 $3
    ${Do}
        System::Call 'shlwapi::StrStrIW(p R3, w R9) p .R0'
        ${If} $R0 P= 0
            Return
        ${EndIf}
        StrCpy $R4 59
        ${If} $R0 P<> $3
            IntPtrOp $R5 $R0 - 2
            System::Call '*$R5(&i2 .R4)'
        ${EndIf}
        IntPtrOp $R1 $R0 + $R2
        System::Call '*$R1(&i2 .R6)'
        ${If} $R6 = 92
            IntPtrOp $R1 $R1 + 2
            System::Call '*$R1(&i2 .R6)'
        ${EndIf}
        ${If} $R4 = 59
            ${If} $R6 = 0
            ${OrIf} $R6 = 59
                Return
            ${EndIf}
        ${EndIf}
        IntPtrOp $R3 $R0 + 2
    ${Loop}
FunctionEnd

; Writes the text back as the value, in its type and with the end it had.
;   In:  $1 the key, $2 the type, $3 the text, $5 the bytes after it
;   Out: $0 the call's error, 0 when written
Function ${UN}WriteSystemPath
    System::Call 'kernel32::lstrlenW(p r3) i .r4'
    IntOp $6 $4 * 2
    IntOp $6 $6 + $5
    System::Call 'advapi32::RegSetValueExW(p r1, w "Path", i 0, i r2, p r3, i r6) i .r0'
FunctionEnd

; Tells the running programs, Explorer first, that the environment changed,
; without waiting long on one that does not answer.
Function ${UN}AnnounceEnvironment
    System::Call 'user32::SendMessageTimeoutW(p 0xffff, i 0x001A, p 0, w "Environment", i 0x0002, i 5000, *p .r0)'
FunctionEnd
!macroend
!insertmacro ReadSystemPath ""
!insertmacro ReadSystemPath "un."

; Adds $INSTDIR at the end of the system Path unless it is there already,
; after a ';' of its own, or before one when the text ends with one, so
; that removing it with that ';' gives the text back as it was. What was
; added is kept for the uninstaller.
Function AddToSystemPath
    StrCpy $R9 "$INSTDIR"
    ; PATH separates its entries with ';': a folder whose name holds one
    ; would be added as two entries, neither of them this one.
    System::Call 'shlwapi::StrChrW(w R9, i 59) p .r0'
    StrCpy $R7 "';' in its name, which PATH would read as two folders"
    ; And PATH is expanded: %NAME% in the folder's name would put the
    ; variable's value, another folder, on it.
    ${If} $0 P= 0
        System::Call 'shlwapi::StrChrW(w R9, i 37) p .r0'
        StrCpy $R7 "'%' in its name, which PATH would expand into another folder"
    ${EndIf}
    ${If} $0 P<> 0
        DetailPrint "The system PATH was left unchanged: $R9 holds a $R7."
        MessageBox MB_OK|MB_ICONEXCLAMATION "Setup left the system PATH unchanged: the install folder $\"$R9$\" has a $R7." /SD IDOK
        SetErrorLevel 3
        Return
    ${EndIf}
    StrLen $9 $R9
    IntOp $9 $9 + 1
    IntOp $9 $9 * 2
    Call ReadSystemPath
    ${If} $0 != ""
        Call CloseSystemPath
        DetailPrint "The system PATH was left unchanged: $0."
        MessageBox MB_OK|MB_ICONEXCLAMATION "Setup could not read the system PATH whole: $0. It left PATH unchanged; add $\"$R9$\" to it yourself if you want it there." /SD IDOK
        SetErrorLevel 3
        Return
    ${EndIf}
    Call FindPathEntry
    ${If} $R0 P<> 0
        Call CloseSystemPath
        DetailPrint "$R9 is on the system PATH already."
        Return
    ${EndIf}
    ${If} $4 = 0
        System::Call 'kernel32::lstrcatW(p r3, w R9)'
    ${Else}
        IntOp $6 $4 - 1
        IntOp $6 $6 * 2
        IntPtrOp $6 $3 + $6
        System::Call '*$6(&i2 .r7)'
        ${If} $7 = 59
            System::Call 'kernel32::lstrcatW(p r3, w R9)'
            System::Call 'kernel32::lstrcatW(p r3, w ";")'
        ${Else}
            System::Call 'kernel32::lstrcatW(p r3, w ";")'
            System::Call 'kernel32::lstrcatW(p r3, w R9)'
        ${EndIf}
    ${EndIf}
    Call WriteSystemPath
    Call CloseSystemPath
    ${If} $0 <> 0
        DetailPrint "The system PATH could not be written (error $0)."
        MessageBox MB_OK|MB_ICONEXCLAMATION "Setup could not write the system PATH (error $0); it is unchanged." /SD IDOK
        SetErrorLevel 3
        Return
    ${EndIf}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$R9"
    DetailPrint "Added $R9 to the system PATH."
    Call AnnounceEnvironment
FunctionEnd

; Removes from the system Path the one entry the installer added, with the
; one ';' that separated it, and nothing else of the text.
Function un.RemoveFromSystemPath
    ReadRegStr $R9 HKLM "${UNINSTALL_KEY}" "PathEntry"
    ${If} $R9 == ""
        Return
    ${EndIf}
    StrCpy $9 0
    Call un.ReadSystemPath
    ${If} $0 != ""
        Call un.CloseSystemPath
        DetailPrint "The system PATH was left unchanged: $0."
        MessageBox MB_OK|MB_ICONEXCLAMATION "The uninstaller could not read the system PATH whole: $0. It left PATH unchanged; remove $\"$R9$\" from it yourself." /SD IDOK
        SetErrorLevel 3
        Return
    ${EndIf}
    Call un.FindPathEntry
    ${If} $R0 P= 0
        Call un.CloseSystemPath
        DetailPrint "$R9 is no longer on the system PATH."
        Return
    ${EndIf}
    ; The ';' after it, or else the one before it.
    System::Call '*$R1(&i2 .R6)'
    ${If} $R6 = 59
        IntPtrOp $R1 $R1 + 2
    ${ElseIf} $R0 P<> $3
        IntPtrOp $R0 $R0 - 2
    ${EndIf}
    ; Moves the rest, its ending zero included, over the entry.
    IntOp $6 $4 * 2
    IntPtrOp $6 $3 + $6
    IntPtrOp $6 $6 - $R1
    IntPtrOp $6 $6 + 2
    System::Call 'ntdll::RtlMoveMemory(p R0, p R1, p r6)'
    Call un.WriteSystemPath
    Call un.CloseSystemPath
    ${If} $0 <> 0
        DetailPrint "The system PATH could not be written (error $0)."
        MessageBox MB_OK|MB_ICONEXCLAMATION "The uninstaller could not write the system PATH (error $0); it is unchanged: remove $\"$R9$\" from it yourself." /SD IDOK
        SetErrorLevel 3
        Return
    ${EndIf}
    DetailPrint "Removed $R9 from the system PATH."
    Call un.AnnounceEnvironment
FunctionEnd

; Removes what the installer put there and nothing else: a folder that holds
; files of the user's stays, and so do other programs' verbs beside ours.
Section "Uninstall"
    Call un.RemoveFromSystemPath

    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; The Send To entry the installer made, by the path it kept, and only a
    ; file of that name.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "SendToShortcut"
    StrLen $1 "\${PRODUCT}.lnk"
    StrCpy $2 $0 "" -$1
    ${If} $2 == "\${PRODUCT}.lnk"
        Delete "$0"
    ${EndIf}

    DeleteRegKey HKLM "${VERB_ENCRYPT}"
    DeleteRegKey /ifempty HKLM "Software\Classes\*\shell"
    DeleteRegKey /ifempty HKLM "Software\Classes\*"
    DeleteRegKey HKLM "${VERB_DECRYPT}"
    DeleteRegKey /ifempty HKLM "Software\Classes\SystemFileAssociations\.enc\shell"
    DeleteRegKey /ifempty HKLM "Software\Classes\SystemFileAssociations\.enc"
    DeleteRegKey /ifempty HKLM "Software\Classes\SystemFileAssociations"
    DeleteRegKey HKLM "${FOLDER_ENCRYPT}"
    DeleteRegKey HKLM "${FOLDER_DECRYPT}"
    DeleteRegKey /ifempty HKLM "Software\Classes\Directory\shell"
    DeleteRegKey /ifempty HKLM "Software\Classes\Directory"
    DeleteRegKey HKLM "${OPEN_WITH}"
    DeleteRegKey /ifempty HKLM "Software\Classes\Applications"
    System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'

    Delete "$INSTDIR\taviencrypt.exe"
    Delete "$INSTDIR\taviencrypt-cli.exe"
    Delete "$INSTDIR\libquorvel.dll"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    !include "${LICENSE_DELETES}"
    !delfile "${LICENSE_DELETES}"
    RMDir "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
