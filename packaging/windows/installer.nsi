; SPDX-License-Identifier: MIT
; The Windows installer (makensis, run by scripts/build-windows): per
; machine into Program Files\Oscilloscope, or the folder the user picks;
; a Start-menu entry and an entry in the installed programs; an uninstaller
; that removes exactly what was installed. Silent with /S (and /D=folder).
;
; From the build: DEFINES (its installer-defines.nsh: VERSION, PUBLISHER,
; ICON), STAGE (the staged files) and OUT_FILE; all paths absolute
; (makensis works in this folder).

!include "${DEFINES}"

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Oscilloscope"

Name "Oscilloscope"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Oscilloscope"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "Oscilloscope ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Oscilloscope"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Oscilloscope ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}. MIT licence."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The 64-bit registry view and the all-users Start menu, for both.
Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Oscilloscope"
  SetOutPath "$INSTDIR"
  File "${STAGE}\oscilloscope.exe"
  File "${STAGE}\oscilloscope-check-library.exe"
  File "${STAGE}\Digital_Oscilloscope.dll"
  File "${STAGE}\SignalSource.h"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  ; The program once more beside the sound input's library, and beside the
  ; serial port's: the other Start-menu entries.
  SetOutPath "$INSTDIR\Sound input"
  File "${STAGE}\Sound input\oscilloscope.exe"
  File "${STAGE}\Sound input\Digital_Oscilloscope.dll"
  SetOutPath "$INSTDIR\Serial port"
  File "${STAGE}\Serial port\oscilloscope.exe"
  File "${STAGE}\Serial port\Digital_Oscilloscope.dll"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Oscilloscope.lnk" "$INSTDIR\oscilloscope.exe"
  CreateShortcut "$SMPROGRAMS\Oscilloscope (sound input).lnk" "$INSTDIR\Sound input\oscilloscope.exe"
  CreateShortcut "$SMPROGRAMS\Oscilloscope (serial port).lnk" "$INSTDIR\Serial port\oscilloscope.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Oscilloscope"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\oscilloscope.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Exactly what was installed, and the folder only if nothing else is in it.
Section "Uninstall"
  Delete "$INSTDIR\oscilloscope.exe"
  Delete "$INSTDIR\oscilloscope-check-library.exe"
  Delete "$INSTDIR\Digital_Oscilloscope.dll"
  Delete "$INSTDIR\SignalSource.h"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\Sound input\oscilloscope.exe"
  Delete "$INSTDIR\Sound input\Digital_Oscilloscope.dll"
  RMDir "$INSTDIR\Sound input"
  Delete "$INSTDIR\Serial port\oscilloscope.exe"
  Delete "$INSTDIR\Serial port\Digital_Oscilloscope.dll"
  RMDir "$INSTDIR\Serial port"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Oscilloscope.lnk"
  Delete "$SMPROGRAMS\Oscilloscope (sound input).lnk"
  Delete "$SMPROGRAMS\Oscilloscope (serial port).lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
