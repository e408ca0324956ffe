; Pelnor's installer for 64-bit Windows (made by packaging/windows/make-dist).
; Defines: SRCDIR (the portable folder), ICON, OUTFILE, VERSION.
; The program goes under Program Files with a Start-menu entry and an
; uninstaller. The sample Pelnor.INI is left out: the installed program
; keeps its settings in the registry (HKCU\Software\Orvik\Pelnor), which the
; uninstaller leaves to the user, as it does any INI a user put there.
; A 64-bit installer, for a 64-bit program (and runnable under a 64-bit wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelnor"

Name "Pelnor ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Pelnor"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Pelnor"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r /x Pelnor.INI "${SRCDIR}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Pelnor"
  CreateShortcut "$SMPROGRAMS\Pelnor\Pelnor.lnk" "$INSTDIR\Pelnor.exe" "" "$INSTDIR\Pelnor.exe" 0
  CreateShortcut "$SMPROGRAMS\Pelnor\Uninstall Pelnor.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Pelnor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvik"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Pelnor.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Pelnor\Pelnor.lnk"
  Delete "$SMPROGRAMS\Pelnor\Uninstall Pelnor.lnk"
  RMDir "$SMPROGRAMS\Pelnor"
  ; Only what the installer put there; a folder with a user's own files stays.
  !include "${FILELIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
