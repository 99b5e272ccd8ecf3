/*
 * Activates a camera's media source through COM by either of two routes and journals the outcome
 * under the camera's name. One route asks the process's own COM for the class object and journals
 * its steps one by one. The other loads a DLL by path, calls its DllGetClassObject directly and
 * writes a single line at the end. Both go from class factory to activation object to source,
 * releasing each object once the next has been asked for. The environment decides whether the
 * second route runs, whether it streams and whether its source outlives the call.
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
static const GUID kSubtype = {
    0xF7E34C9A, 0x42E8, 0x4714, {0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5}};
static const GUID kFrameSize = {
    0x1652C33D, 0xD6B2, 0x4012, {0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D}};
static const GUID kFrameRate = {
    0xC459A2E8, 0x3D2C, 0x4E44, {0xB1, 0x32, 0xFE, 0xE5, 0x15, 0x6C, 0x7B, 0xB0}};

typedef HRESULT(WINAPI* ClsidFromStringFunction)(LPCOLESTR, CLSID*);
typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, DWORD, COSERVERINFO*, REFIID, void**);
typedef HRESULT(WINAPI* DllGetClassObjectFunction)(REFCLSID, REFIID, void**);

/* Hands the status back unchanged, so a caller can wrap a COM call in it and test the result in
   one statement. The wrapped call is an argument, so it has already returned when the line is
   begun. */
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
  /* A return of 16 or more is the size needed, not a length: the value did not fit and the buffer
     can't be compared. */
  return length > 0 && length < 16 && wcscmp(value, L"standin") == 0;
}

HRESULT ActivateRegisteredSource(const char* camera, const wchar_t* sourceId, void** source) {
  *source = NULL;
  const HMODULE com = GetModuleHandleW(L"ole32.dll");
  const ClsidFromStringFunction parse =
      com ? (ClsidFromStringFunction)(void*)GetProcAddress(com, "CLSIDFromString") : NULL;
  const GetClassObjectFunction getClassObject =
      com ? (GetClassObjectFunction)(void*)GetProcAddress(com, "CoGetClassObject") : NULL;
  /* Either function missing ends here under the one step name, before the identifier is parsed. */
  if (!parse || !getClassObject) return Step(camera, "CoGetClassObject", CO_E_NOTINITIALIZED);
  CLSID clsid;
  HRESULT status = parse(sourceId, &clsid);
  /* Parsing is journaled only when it fails; a good identifier leaves no line of its own. */
  if (FAILED(status)) return Step(camera, "CLSIDFromString", status);
  IClassFactory* factory = NULL;
  status =
      Step(camera, "CoGetClassObject",
           getClassObject(&clsid, CLSCTX_INPROC_SERVER, NULL, &kIidClassFactory, (void**)&factory));
  if (FAILED(status)) return status;
  IMFActivate* activate = NULL;
  status = Step(camera, "CreateInstance",
                IClassFactory_CreateInstance(factory, NULL, &kIidActivate, (void**)&activate));
  IClassFactory_Release(factory);
  if (FAILED(status)) return status;
  IMFMediaSource* made = NULL;
  status = Step(camera, "ActivateObject",
                IMFActivate_ActivateObject(activate, &kIidMediaSource, (void**)&made));
  IMFActivate_Release(activate);
  if (FAILED(status)) return status;
  /* ActivateObject gave one reference and this adds the second. ShutDownRegisteredSource gives
     back just one of the two. */
  IMFMediaSource_AddRef(made);
  *source = made;
  return S_OK;
}

/* Accepts null, so a camera that never got a source can call it too. Shutdown comes before Release
   because other holders may keep the object alive, and releasing alone would not stop it. */
void ShutDownRegisteredSource(void* source) {
  if (!source) return;
  IMFMediaSource_Shutdown((IMFMediaSource*)source);
  IMFMediaSource_Release((IMFMediaSource*)source);
}

void AddRegisteredSourceReference(void* source) {
  IMFMediaSource_AddRef((IMFMediaSource*)source);
}

/* The source's presentation, and its stream's first media type, which is
   made the current one. */
static HRESULT FirstType(IMFMediaSource* source, IMFPresentationDescriptor** presentation,
                         char* text, size_t capacity) {
  /* From here on the descriptor is the caller's to release, even when a later step fails. */
  HRESULT status = IMFMediaSource_CreatePresentationDescriptor(source, presentation);
  if (FAILED(status)) return status;
  BOOL selected = FALSE;
  IMFStreamDescriptor* stream = NULL;
  status =
      IMFPresentationDescriptor_GetStreamDescriptorByIndex(*presentation, 0, &selected, &stream);
  if (FAILED(status)) return status;
  IMFMediaTypeHandler* handler = NULL;
  status = IMFStreamDescriptor_GetMediaTypeHandler(stream, &handler);
  IMFStreamDescriptor_Release(stream);
  if (FAILED(status)) return status;
  IMFMediaType* type = NULL;
  status = IMFMediaTypeHandler_GetMediaTypeByIndex(handler, 0, &type);
  /* The handler belongs to the presentation's own stream descriptor, so passing that same
     presentation to Start starts the stream in this type. */
  if (SUCCEEDED(status)) status = IMFMediaTypeHandler_SetCurrentMediaType(handler, type);
  IMFMediaTypeHandler_Release(handler);
  if (FAILED(status)) {
    /* Null when fetching the type failed, set when only making it current failed. */
    if (type) IMFMediaType_Release(type);
    return status;
  }
  GUID subtype = {0};
  UINT64 size = 0;
  UINT64 rate = 0;
  status = IMFMediaType_GetGUID(type, &kSubtype, &subtype);
  if (SUCCEEDED(status)) status = IMFMediaType_GetUINT64(type, &kFrameSize, &size);
  if (SUCCEEDED(status)) status = IMFMediaType_GetUINT64(type, &kFrameRate, &rate);
  IMFMediaType_Release(type);
  if (FAILED(status)) return status;
  /* Size and rate each pack two 32-bit numbers, width or numerator in the high half. A rate of
     30000/1001 prints as 29, since the division drops the fraction; a zero denominator prints 0.
     The subtype's first four bytes are its character code and have no terminator, hence the %.4s. */
  const UINT32 denominator = (UINT32)rate;
  snprintf(text, capacity, "%.4s %ux%u@%u", (const char*)&subtype.Data1, (unsigned)(size >> 32),
           (unsigned)(UINT32)size, denominator ? (unsigned)((rate >> 32) / denominator) : 0u);
  return S_OK;
}

/* Milliseconds from the environment; 0 when unset or unreadable. */
static DWORD Milliseconds(const wchar_t* variable) {
  wchar_t value[16];
  const DWORD length = GetEnvironmentVariableW(variable, value, 16);
  if (length == 0 || length >= 16) return 0;
  wchar_t* end = NULL;
  const unsigned long ms = wcstoul(value, &end, 10);
  /* The whole value must be a number: "250" gives 250, "250ms" gives 0. */
  return *end == L'\0' ? (DWORD)ms : 0;
}

/* Never consults COM's registration: ole32 only parses the identifier, and the class object comes
   from the DLL at the path. Failures before ActivateObject leave *made untouched, so the caller
   sets it to null first. */
static HRESULT ActivateFrom(const wchar_t* path, const wchar_t* sourceId, IMFMediaSource** made) {
  const HMODULE com = GetModuleHandleW(L"ole32.dll");
  const ClsidFromStringFunction parse =
      com ? (ClsidFromStringFunction)(void*)GetProcAddress(com, "CLSIDFromString") : NULL;
  if (!parse) return CO_E_NOTINITIALIZED;
  CLSID clsid;
  HRESULT status = parse(sourceId, &clsid);
  if (FAILED(status)) return status;
  const HMODULE module = LoadLibraryW(path);
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  const DllGetClassObjectFunction getClassObject =
      (DllGetClassObjectFunction)(void*)GetProcAddress(module, "DllGetClassObject");
  if (!getClassObject) return HRESULT_FROM_WIN32(GetLastError());
  IClassFactory* factory = NULL;
  status = getClassObject(&clsid, &kIidClassFactory, (void**)&factory);
  if (FAILED(status)) return status;
  IMFActivate* activate = NULL;
  status = IClassFactory_CreateInstance(factory, NULL, &kIidActivate, (void**)&activate);
  IClassFactory_Release(factory);
  if (FAILED(status)) return status;
  status = IMFActivate_ActivateObject(activate, &kIidMediaSource, (void**)made);
  IMFActivate_Release(activate);
  return status;
}

/* Returns null except when a successfully started source is to be kept. With 500 ms and no
   keeping, it streams for 500 ms, journals, shuts the source down and waits 500 ms more, about a
   second in all. */
void* ActivateInStart(const char* camera, const wchar_t* sourceId) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"STANDIN_ACTIVATE_IN_START", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return NULL;
  const DWORD streamMs = Milliseconds(L"STANDIN_STREAM_IN_START");
  const BOOL keep = Milliseconds(L"STANDIN_STREAM_PAST_START") != 0;
  /* Stays "none" in the journal when no media type could be read. */
  char type[64] = "none";
  IMFMediaSource* source = NULL;
  IMFPresentationDescriptor* presentation = NULL;
  HRESULT status = ActivateFrom(path, sourceId, &source);
  if (SUCCEEDED(status)) status = FirstType(source, &presentation, type, sizeof type);
  if (SUCCEEDED(status) && streamMs > 0) {
    PROPVARIANT position;
    /* An empty position asks the source to start from where it is, which a first start needs. */
    PropVariantInit(&position);
    status = IMFMediaSource_Start(source, presentation, NULL, &position);
    if (SUCCEEDED(status)) Sleep(streamMs);
  }
  if (presentation) IMFPresentationDescriptor_Release(presentation);
  char call[64];
  snprintf(call, sizeof call, "%s.ActivateInStart", camera);
  JournalLine line;
  JournalBegin(&line, call);
  JournalAppend(&line, " type=\"%s\"%s", type, streamMs > 0 ? " streamed" : "");
  JournalEndWithStatus(&line, status);
  /* The single reference from ActivateObject passes to the caller, and ShutDownRegisteredSource is
     what gives it up. */
  if (SUCCEEDED(status) && streamMs > 0 && keep) return source;
  if (source) {
    IMFMediaSource_Shutdown(source);
    IMFMediaSource_Release(source);
    /* So that whatever served the stream sees it go before Start returns. */
    if (SUCCEEDED(status)) Sleep(streamMs);
  }
  return NULL;
}
