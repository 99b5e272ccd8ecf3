/*
 * Turns a CLSID string into a media source through the ole32 already in the process, journaling
 * its progress under the camera's name. ActivateRegisteredSource goes from class object to
 * activation object to source, dropping each intermediate object once the next has been asked for.
 * The source comes out with two references; ShutDownRegisteredSource gives up one, and
 * AddRegisteredSourceReference adds one for a further holder.
 */
#define COBJMACROS
#include "registered_source.h"

#include <mfidl.h>
#include <stdio.h>
#include <wchar.h>

/* Defined here rather than through initguid.h, which media_source.c uses. */
static const GUID kIidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID kIidActivate = {
    0x7FEE9E9A, 0x4A89, 0x47A6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};
static const GUID kIidMediaSource = {
    0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}};

typedef HRESULT(WINAPI* ClsidFromStringFunction)(LPCOLESTR, CLSID*);
typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, DWORD, COSERVERINFO*, REFIID, void**);

/* Hands the status back unchanged, so a call can be wrapped in place. A joined name over 63
   characters is cut to fit. */
static HRESULT Step(const char* camera, const char* step, HRESULT status) {
  char call[64];
  snprintf(call, sizeof call, "%s.%s", camera, step);
  JournalLine line;
  JournalBegin(&line, call);
  JournalEndWithStatus(&line, status);
  return status;
}

BOOL WantsStandinSource(void) {
  wchar_t value[16];
  const DWORD length = GetEnvironmentVariableW(L"STANDIN_MEDIA_SOURCE", value, 16);
  /* Unset gives 0 and "standin" gives 7. A value too long for the buffer gives the size it needs,
     at least 17, and leaves nothing usable to compare. */
  return length > 0 && length < 16 && wcscmp(value, L"standin") == 0;
}

HRESULT ActivateRegisteredSource(const char* camera, const wchar_t* sourceId, void** source) {
  *source = NULL;
  /* Takes no reference and loads nothing: if ole32 is not in the process yet, both pointers stay
     null. */
  const HMODULE com = GetModuleHandleW(L"ole32.dll");
  const ClsidFromStringFunction parse =
      com ? (ClsidFromStringFunction)(void*)GetProcAddress(com, "CLSIDFromString") : NULL;
  const GetClassObjectFunction getClassObject =
      com ? (GetClassObjectFunction)(void*)GetProcAddress(com, "CoGetClassObject") : NULL;
  if (!parse || !getClassObject) return Step(camera, "CoGetClassObject", CO_E_NOTINITIALIZED);
  CLSID clsid;
  HRESULT status = parse(sourceId, &clsid);
  /* Parsing is journaled only when it fails. */
  if (FAILED(status)) return Step(camera, "CLSIDFromString", status);
  IClassFactory* factory = NULL;
  status =
      Step(camera, "CoGetClassObject",
           getClassObject(&clsid, CLSCTX_INPROC_SERVER, NULL, &kIidClassFactory, (void**)&factory));
  if (FAILED(status)) return status;
  IMFActivate* activate = NULL;
  status = Step(camera, "CreateInstance",
                IClassFactory_CreateInstance(factory, NULL, &kIidActivate, (void**)&activate));
  /* Released before the status is checked, so the failure path does not leak it. */
  IClassFactory_Release(factory);
  if (FAILED(status)) return status;
  IMFMediaSource* made = NULL;
  status = Step(camera, "ActivateObject",
                IMFActivate_ActivateObject(activate, &kIidMediaSource, (void**)&made));
  IMFActivate_Release(activate);
  if (FAILED(status)) return status;
  IMFMediaSource_AddRef(made);
  *source = made;
  return S_OK;
}

void ShutDownRegisteredSource(void* source) {
  if (!source) return;
  /* Shutdown must come first, since the release may drop the last reference. */
  IMFMediaSource_Shutdown((IMFMediaSource*)source);
  IMFMediaSource_Release((IMFMediaSource*)source);
}

void AddRegisteredSourceReference(void* source) {
  IMFMediaSource_AddRef((IMFMediaSource*)source);
}
