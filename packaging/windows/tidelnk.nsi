; The installer of tidelnk for Windows, made by packaging/windows/make-package with Debian's
; makensis:
;
;   makensis -DVERSION=1.2.3 -DARCH=win64 -DFILES=files.nsh -DOUTFILE=setup.exe tidelnk.nsi
;
; ARCH is win64 or win32; FILES defines the macros TIDELNK_INSTALL_FILES and
; TIDELNK_REMOVE_FILES, which install and remove each file of the package by name, so that the
; uninstaller removes what was installed and nothing else.
;
; It installs into a folder tidelnk (64-bit) or tidelnk-win32 (32-bit), per machine (Program
; Files) or per user (%LOCALAPPDATA%\Programs), as the first page or /AllUsers and /CurrentUser
; choose; /PATH adds the bin folder (tidelnk.exe) to PATH, the user's for a per-user install and
; the system's for a per-machine one; /S is silent.  The 64-bit installer is a 64-bit program
; itself, as what it installs runs on 64-bit Windows alone.
; The uninstaller removes the files, its registry keys and the PATH entry, and leaves the
; user's settings (%APPDATA%\TIDELNK.INI) unless its "settings" component or /REMOVESETTINGS
; asks for them to go.

!ifndef VERSION | ARCH | FILES | OUTFILE
  !error "define VERSION, ARCH, FILES and OUTFILE (see the head of tidelnk.nsi)"
!endif
; The 32-bit package has a folder and registry keys of its own, apart from the 64-bit one's,
; so that a user can have both (for 64-bit and for 32-bit programs) in %LOCALAPPDATA%\Programs.
!if "${ARCH}" == "win64"
  !define BITS 64
  !define PACKAGE "tidelnk"
!else if "${ARCH}" == "win32"
  !define BITS 32
  !define PACKAGE "tidelnk-win32"
!else
  !error "ARCH is win64 or win32, not ${ARCH}"
!endif

!if ${BITS} == 64
  Target amd64-unicode
!else
  Unicode true
!endif
ManifestDPIAware true
SetCompressor /SOLID lzma
Name "tidelnk ${VERSION} (${BITS}-bit)"
OutFile "${OUTFILE}"
BrandingText "tidelnk ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define PRODUCT_KEY "Software\${PACKAGE}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PACKAGE}"
!define USER_ENVIRONMENT "Environment"
!define MACHINE_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${PACKAGE}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${PRODUCT_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${PRODUCT_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallDir"
!if ${BITS} == 64
  !define MULTIUSER_USE_PROGRAMFILES64
!endif

!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include x64.nsh
!include "${FILES}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The PATH entry: the install's bin folder.
Var PathEntry
; The registry key (under SHCTX, which follows the install mode) that holds this mode's PATH.
Var EnvironmentKey

Section "tidelnk (the library, the tool, the header, the import libraries, the manual)" SecMain
  SectionIn RO
  Call NoteNewFolders
  !insertmacro TIDELNK_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr SHCTX "${PRODUCT_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "tidelnk ${VERSION} (${BITS}-bit)"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /$MultiUser.InstallMode'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Add tidelnk.exe to PATH" SecPath
  Call AddToPath
SectionEnd

Section "un.tidelnk" UnSecMain
  SectionIn RO
  ReadRegStr $0 SHCTX "${PRODUCT_KEY}" "PathEntry"
  ${If} $0 != ""
    StrCpy $PathEntry $0
    Call un.RemoveFromPath
  ${EndIf}
  !insertmacro TIDELNK_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Left when the user put files of their own there.
  RMDir "$INSTDIR"
  Call un.RemoveNewFolders
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; A user's list of programs to uninstall, made by this install, goes with it when empty.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
  DeleteRegKey SHCTX "${PRODUCT_KEY}"
SectionEnd

; Off unless chosen: the settings are the user's, and another install may use them.
Section /o "un.Your settings (TIDELNK.INI in your application data)" UnSecSettings
  SetShellVarContext current
  Delete "$APPDATA\TIDELNK.INI"
  ${If} $MultiUser.InstallMode == "AllUsers"
    SetShellVarContext all
  ${EndIf}
SectionEnd

!macro SET_REGISTRY_VIEW
  !if ${BITS} == 64
    SetRegView 64
  !endif
!macroend

!macro ENVIRONMENT_KEY
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $EnvironmentKey "${MACHINE_ENVIRONMENT}"
  ${Else}
    StrCpy $EnvironmentKey "${USER_ENVIRONMENT}"
  ${EndIf}
!macroend

; This mode's PATH into $0 ("" when there is none), and into $3 1 when it is longer than the
; installer's strings, else 0: ReadRegStr reads nothing of such a value, as of a missing one.
!macro READ_PATH
  StrCpy $3 0
  ClearErrors
  ReadRegStr $0 SHCTX "$EnvironmentKey" "Path"
  ${If} ${Errors}
    StrCpy $0 ""
    StrCpy $1 0
    ${Do}
      ClearErrors
      EnumRegValue $2 SHCTX "$EnvironmentKey" $1
      ${If} ${Errors}
      ${OrIf} $2 == ""
        ${ExitDo}
      ${EndIf}
      ${If} $2 == "Path"
        StrCpy $3 1
        ${ExitDo}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
!macroend

Function .onInit
  !if ${BITS} == 64
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "This is tidelnk for 64-bit Windows; take the 32-bit installer for this system." /SD IDOK
      Abort
    ${EndIf}
  !endif
  !insertmacro SET_REGISTRY_VIEW
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro SET_REGISTRY_VIEW
  !insertmacro MULTIUSER_UNINIT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecSettings} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; Records the outermost folder above $INSTDIR that the install is about to make (a per-user
; install makes %LOCALAPPDATA%\Programs where no program has yet), for the uninstaller.
Function NoteNewFolders
  StrCpy $1 ""
  ${GetParent} "$INSTDIR" $0
  ${Do}
    ${If} $0 == ""
    ${OrIf} ${FileExists} "$0\*.*"
      ${ExitDo}
    ${EndIf}
    StrCpy $1 $0
    ${GetParent} "$0" $0
  ${Loop}
  ${If} $1 != ""
    WriteRegStr SHCTX "${PRODUCT_KEY}" "MadeFolder" "$1"
  ${EndIf}
FunctionEnd

; Removes the folders above $INSTDIR that the install made, up to the one it recorded, as long
; as they are empty.
Function un.RemoveNewFolders
  ReadRegStr $1 SHCTX "${PRODUCT_KEY}" "MadeFolder"
  ${If} $1 == ""
    Return
  ${EndIf}
  ${GetParent} "$INSTDIR" $0
  ${Do}
    ClearErrors
    RMDir $0
    ${If} ${Errors}
    ${OrIf} $0 == $1
    ${OrIf} $0 == ""
      ${ExitDo}
    ${EndIf}
    ${GetParent} "$0" $0
  ${Loop}
FunctionEnd

; Adds $INSTDIR\bin to this mode's PATH, unless it is there already, and records it for the
; uninstaller.  A PATH too long for the installer's strings is left as it is, with a message:
; the installer cannot read it, and would write the entry alone in its place.
Function AddToPath
  StrCpy $PathEntry "$INSTDIR\bin"
  !insertmacro ENVIRONMENT_KEY
  !insertmacro READ_PATH
  ${If} $3 == 1
    StrCpy $1 ${NSIS_MAX_STRLEN}
  ${Else}
    StrLen $1 $0
  ${EndIf}
  StrLen $2 $PathEntry
  ; The new PATH, and the ";" around it while it is searched.
  IntOp $1 $1 + $2
  IntOp $1 $1 + 3
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to change here; add $PathEntry to it yourself."
    MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long for the installer to change safely. Add $PathEntry to it yourself." /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $1 ";$0;" ";$PathEntry;"
  ${If} $1 == ""
    ${If} $0 == ""
      StrCpy $0 "$PathEntry"
    ${Else}
      ; After a PATH that ends with ";" the entry takes the ";" at its own end, so that
      ; taking ";entry" out again gives back that PATH as it was.
      StrCpy $1 $0 1 -1
      ${If} $1 == ";"
        StrCpy $0 "$0$PathEntry;"
      ${Else}
        StrCpy $0 "$0;$PathEntry"
      ${EndIf}
    ${EndIf}
    WriteRegExpandStr SHCTX "$EnvironmentKey" "Path" "$0"
    DetailPrint "Added $PathEntry to PATH."
    WriteRegStr SHCTX "${PRODUCT_KEY}" "PathEntry" "$PathEntry"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
FunctionEnd

; Removes every $PathEntry from this mode's PATH, and the value itself when nothing else is in
; it.  The rest of PATH is kept as it is.
Function un.RemoveFromPath
  !insertmacro ENVIRONMENT_KEY
  !insertmacro READ_PATH
  StrLen $1 $0
  IntOp $1 $1 + 2
  ${If} $3 == 1
  ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to change here; take $PathEntry out of it yourself."
    Return
  ${EndIf}
  StrCpy $0 ";$0;"
  StrLen $2 ";$PathEntry"
  ${Do}
    ${UnStrStr} $1 $0 ";$PathEntry;"
    ${If} $1 == ""
      ${ExitDo}
    ${EndIf}
    StrLen $3 $0
    StrLen $4 $1
    IntOp $3 $3 - $4
    StrCpy $5 $0 $3
    StrCpy $6 $1 "" $2
    StrCpy $0 "$5$6"
  ${Loop}
  ; Less the two ";" added above.
  StrCpy $0 $0 "" 1
  StrCpy $0 $0 -1
  ${If} $0 == ""
    DeleteRegValue SHCTX "$EnvironmentKey" "Path"
  ${Else}
    WriteRegExpandStr SHCTX "$EnvironmentKey" "Path" "$0"
  ${EndIf}
  DetailPrint "Took $PathEntry out of PATH."
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
