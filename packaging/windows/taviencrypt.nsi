; The Taviencrypt installer: the dialog, the command line and the cipher
; library under the 64-bit Program Files, with the licence texts, a Start-menu
; entry, and an uninstaller listed among the installed programs. Nothing else.
; /S installs silently; installing again over an installation updates it.
;   makensis -DVERSION=0.64 -DSTAGE=folder -DOUTFILE=setup.exe taviencrypt.nsi
; STAGE holds the programs, the DLL, LICENSE and licenses/ as the zip does.
; A 64-bit installer for 64-bit programs: it also runs where no 32-bit
; subsystem is installed.
Target amd64-unicode
!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE are passed with -D"
!endif

!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Taviencrypt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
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
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "${PRODUCT}"
    SetOutPath "$INSTDIR"
    File "${STAGE}/taviencrypt.exe"
    File "${STAGE}/taviencrypt-cli.exe"
    File "${STAGE}/libquorvel.dll"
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
SectionEnd

; Removes what the installer put there and nothing else: a folder that holds
; files of the user's stays.
Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\taviencrypt.exe"
    Delete "$INSTDIR\taviencrypt-cli.exe"
    Delete "$INSTDIR\libquorvel.dll"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\licenses\*.txt"
    RMDir "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
