; The Windows installer of Morvane: installs for the current user without
; administrator rights into %LOCALAPPDATA%\Programs\Morvane, with a Start-menu
; shortcut, an optional desktop shortcut and an entry in "Apps & features".
; Built by scripts/windows-package.sh, which passes
;   -DVERSION=x.y.z        the version of the top CMakeLists.txt
;   -DSTAGE=DIR            the staged Morvane folder
;   -DFILELIST=FILE        Delete/RMDir lines for the staged files
;   -DLICENSE_PAGE=FILE    the text of the licence page
;   -DOUTFILE=FILE         the installer to write
; The user's settings (%APPDATA%\Morvane), journal and image-space login
; (%LOCALAPPDATA%\Morvane) live outside the program folder: installing over
; an older version keeps them, and uninstalling removes them only when asked.

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION | STAGE | FILELIST | LICENSE_PAGE | OUTFILE
  !error "build it with scripts/windows-package.sh"
!endif

!define PRODUCT "Morvane 图片搬家"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane"
!define SHORTCUT "Morvane 图片搬家.lnk"
; Held by morvane.exe while it runs.
!define RUNNING_MUTEX "Local\MorvaneRunning"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Morvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Morvane ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh
!include x64.nsh
!include FileFunc.nsh

!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "本向导将把 ${PRODUCT} ${VERSION} 安装到您的电脑上，只供当前用户使用，不需要管理员权限。$\r$\n$\r$\n如果已经安装了旧版本，它的程序文件会被替换，设置和登录都会保留。$\r$\n$\r$\n单击“下一步”继续。"
!insertmacro MUI_PAGE_WELCOME
!define MUI_LICENSEPAGE_TEXT_TOP "Morvane 使用的第三方软件及其许可证："
!define MUI_LICENSEPAGE_TEXT_BOTTOM "这些许可证会随程序一起安装在 licenses 文件夹中。单击“下一步”继续。"
!define MUI_LICENSEPAGE_BUTTON "下一步(&N) >"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\morvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "运行 ${PRODUCT}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\使用说明.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "查看使用说明"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Morvane"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Morvane"

; While morvane.exe runs, its files cannot be replaced or removed: ask the
; user to close it. Silent runs give up at once, with exit code 1.
!macro WAIT_UNTIL_CLOSED un
Function ${un}WaitUntilClosed
  Push $0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Morvane 正在运行，请先关闭它再继续。" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 1
    Quit
    retry:
  ${Loop}
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

!macro REFUSE_OLD_WINDOWS
  ${IfNot} ${RunningX64}
  ${OrIfNot} ${AtLeastWin10}
  ${OrIfNot} ${AtLeastBuild} 17763
    MessageBox MB_OK|MB_ICONSTOP "Morvane 需要 64 位 Windows 10 1809 或更新的版本。" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REFUSE_OLD_WINDOWS
  Call WaitUntilClosed
FunctionEnd

Section "Morvane 程序" SecProgram
  SectionIn RO
  ; Morvane may have been started while the pages were shown.
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\morvane.exe" "" "$INSTDIR\morvane.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Morvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\morvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "桌面快捷方式" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\morvane.exe" "" "$INSTDIR\morvane.exe" 0
SectionEnd

Function un.onInit
  Call un.WaitUntilClosed
FunctionEnd

Section "un.Morvane 程序" UnSecProgram
  SectionIn RO
  Call un.WaitUntilClosed
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  !include "${FILELIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked: the settings, the journal and the image-space login stay unless
; the user asks. A portable options folder beside the program counts as settings.
Section /o "un.同时删除设置、日志和图片空间登录" UnSecData
  RMDir /r "$APPDATA\Morvane"
  RMDir /r "$LOCALAPPDATA\Morvane"
  RMDir /r "$INSTDIR\options"
  RMDir "$INSTDIR"
SectionEnd
