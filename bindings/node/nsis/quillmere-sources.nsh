; Registers Quillmere's two media sources for the platform's frame server,
; from an NSIS installer (the one electron-builder makes):
;
;   !include "quillmere-sources.nsh"
;   !insertmacro QuillmereRegisterSources "<folder holding the two DLLs>"
;   !insertmacro QuillmereUnregisterSources      ; in the uninstaller
;
; The folder must be under Program Files ($PROGRAMFILES64): the frame server
; runs as LOCAL SERVICE and cannot read a user's profile. The keys are the
; ones regsvr32 writes for each DLL, HKLM\SOFTWARE\Classes\CLSID\{clsid}\
; InprocServer32 = the DLL's full path, ThreadingModel = Both, in the 64-bit
; view. They are written here rather than by running regsvr32, so that a
; 32-bit installer (electron-builder's) needs no 64-bit process, and the
; uninstaller can remove them after the DLLs are gone. The CLSIDs are the
; sources' published ones, which never change.
!ifndef QUILLMERE_SOURCES_NSH
!define QUILLMERE_SOURCES_NSH

; One class: its server key, the DLL's path and the threading model.
!macro _QuillmereRegisterClass CLSID DLL
  WriteRegStr HKLM "SOFTWARE\Classes\CLSID\${CLSID}\InprocServer32" "" "${DLL}"
  WriteRegStr HKLM "SOFTWARE\Classes\CLSID\${CLSID}\InprocServer32" "ThreadingModel" "Both"
!macroend

; As regsvr32 /u: the server key, and the class key unless something else
; lives under it.
!macro _QuillmereUnregisterClass CLSID
  DeleteRegKey HKLM "SOFTWARE\Classes\CLSID\${CLSID}\InprocServer32"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Classes\CLSID\${CLSID}"
!macroend

; FOLDER holds QuillmereTestPattern.dll and QuillmereFeedSource.dll. The
; test pattern's class, then the feed's eight slots.
!macro QuillmereRegisterSources FOLDER
  SetRegView 64
  ClearErrors
  !insertmacro _QuillmereRegisterClass "{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}" "${FOLDER}\QuillmereTestPattern.dll"
  !insertmacro _QuillmereRegisterClass "{854C0F68-5D64-4028-98A8-D88AB57BCFC0}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{D23B2F47-0860-460F-B3BA-F4EA58D3A629}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{9363103C-854A-4377-96FB-D9C52D7B4DFB}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{2F7A7989-62B7-4F66-878A-78424FBE6D48}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{5DD43435-6DA4-4474-8CA1-BF5B0F8DD0AE}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{3D8FA3C6-24DA-4643-ADCA-E900B7A75AB1}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{E651E076-8CBF-44ED-83CD-6747D45AEE4D}" "${FOLDER}\QuillmereFeedSource.dll"
  !insertmacro _QuillmereRegisterClass "{EDF97BAB-F67B-462B-8224-15D0FE8E313D}" "${FOLDER}\QuillmereFeedSource.dll"
  SetRegView lastused
  ; Without an administrator's rights HKLM refuses the keys.
  IfErrors 0 +2
    Abort "Could not register the Quillmere media sources: run the installer as an administrator"
!macroend

!macro QuillmereUnregisterSources
  SetRegView 64
  !insertmacro _QuillmereUnregisterClass "{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}"
  !insertmacro _QuillmereUnregisterClass "{854C0F68-5D64-4028-98A8-D88AB57BCFC0}"
  !insertmacro _QuillmereUnregisterClass "{D23B2F47-0860-460F-B3BA-F4EA58D3A629}"
  !insertmacro _QuillmereUnregisterClass "{9363103C-854A-4377-96FB-D9C52D7B4DFB}"
  !insertmacro _QuillmereUnregisterClass "{2F7A7989-62B7-4F66-878A-78424FBE6D48}"
  !insertmacro _QuillmereUnregisterClass "{5DD43435-6DA4-4474-8CA1-BF5B0F8DD0AE}"
  !insertmacro _QuillmereUnregisterClass "{3D8FA3C6-24DA-4643-ADCA-E900B7A75AB1}"
  !insertmacro _QuillmereUnregisterClass "{E651E076-8CBF-44ED-83CD-6747D45AEE4D}"
  !insertmacro _QuillmereUnregisterClass "{EDF97BAB-F67B-462B-8224-15D0FE8E313D}"
  SetRegView lastused
!macroend

!endif
