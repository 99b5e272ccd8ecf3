; An app's installer as small as can be, to test the packages' include:
; the two media sources under Program Files, registered on install and
; unregistered on uninstall.
;   makensis -DINCLUDE=<quillmere-sources.nsh> -DSOURCES=<folder with the DLLs>
;            -DOUTFILE=<installer.exe> test_installer.nsi
Unicode true
; x64, as Wine here runs 64-bit programs only.
Target amd64-unicode
!include "${INCLUDE}"

Name "Quillmere NSIS Test"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quillmere NSIS Test"
RequestExecutionLevel admin

Section
  SetOutPath "$INSTDIR"
  File "${SOURCES}\QuillmereFeedSource.dll"
  File "${SOURCES}\QuillmereTestPattern.dll"
  !insertmacro QuillmereRegisterSources "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  !insertmacro QuillmereUnregisterSources
  Delete "$INSTDIR\QuillmereFeedSource.dll"
  Delete "$INSTDIR\QuillmereTestPattern.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
