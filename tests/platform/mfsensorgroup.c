/* Stand-in for the camera virtualisation service. MFCreateVirtualCamera
   records its arguments and hands out a camera whose vtable is filled slot by
   slot from the platform's documented order, independently of any C++
   declaration: every slot journals its own method's name, so a caller whose
   declaration is off by one shows up calling the wrong method.

   Cameras are never freed: a call through a released camera is journaled
   (with the count it leaves) rather than crashing the host. A failed create
   still writes a camera, the "orphan", whose every use is journaled, so a
   host that touches the result of a failed create is caught.

   A started camera is published for other processes to see (see
   standin_cameras.c): a file in the cameras folder, opened delete-on-close,
   so that it goes when the camera is removed or released, or its process
   ends however it ends.

   As on the platform, a camera is keyed by its parameters: an object
   created with the same ones, in any process, stands for the same camera.
   Each file's name starts with its camera's key, so a Remove through any
   object removes the camera for every holder: it empties their files, which
   the lister then shows as nothing, and a holder's own Remove afterwards
   fails with MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED (what the platform
   returns then is not documented; this is the status its clients get).

   GetMediaSource activates the class registered under the camera's CLSID
   as the frame server does (registered_source.c), in the caller's process,
   so that a caller runs the real source end to end; STANDIN_MEDIA_SOURCE=
   standin hands out the journaled stand-in source of media_source.c.

   Built with STANDIN_WITHOUT_CREATE, it is Windows 10's mfsensorgroup.dll:
   everything but the MFCreateVirtualCamera export.

   The camera API needs COM and Media Foundation started first: the calls
   fail with CO_E_NOTINITIALIZED or MF_E_PLATFORM_NOT_INITIALIZED when they
   are not, whichever COM runtime and Media Foundation the process has
   loaded. */
#include <mferror.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "journal.h"
#include "media_source.h"
#include "registered_source.h"

typedef struct Camera {
  const void* const* vtable; /* what an interface pointer points at */
  char name[16];
  LONG references;
  wchar_t* friendlyName;
  wchar_t* sourceId;
  char key[17]; /* of the camera's parameters, in hex */
  HANDLE published;
  void* source;    /* the media source handed out, shut down with the camera */
  void* activated; /* or the registered one, with a reference of its own */
  void* streamed;  /* the one Start left streaming, shut down by Remove */
} Camera;

static void Publish(Camera* self) {
  wchar_t path[MAX_PATH];
  if (self->published || !StandinCameraFolder(path, MAX_PATH - 48)) return;
  CreateDirectoryW(path, NULL);
  swprintf(path + wcslen(path), 48, L"%hs-%lu-%hs.camera", self->key, GetCurrentProcessId(),
           self->name);
  self->published = CreateFileW(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (self->published == INVALID_HANDLE_VALUE) {
    self->published = NULL;
    return;
  }
  JournalLine text;
  JournalStart(&text);
  JournalAppend(&text, "process=%lu camera=%s", GetCurrentProcessId(), self->name);
  JournalAppendString(&text, "friendlyName", self->friendlyName);
  JournalAppendString(&text, "sourceId", self->sourceId);
  JournalAppend(&text, "\n");
  DWORD written = 0;
  WriteFile(self->published, text.text, (DWORD)text.length, &written, NULL);
  JournalFree(&text);
}

static void Unpublish(Camera* self) {
  if (!self->published) return;
  CloseHandle(self->published);
  self->published = NULL;
}

/* Published, and since emptied by a Remove through another object. */
static BOOL RemovedElsewhere(const Camera* self) {
  LARGE_INTEGER size;
  return self->published && GetFileSizeEx(self->published, &size) && size.QuadPart == 0;
}

/* Empties every published file of the camera, this object's too. */
static void RemoveEverywhere(const Camera* self) {
  wchar_t folder[MAX_PATH];
  if (!StandinCameraFolder(folder, MAX_PATH - 48)) return;
  wchar_t pattern[MAX_PATH];
  swprintf(pattern, MAX_PATH, L"%ls%hs-*.camera", folder, self->key);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls%ls", folder, found.cFileName);
    const HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) continue; /* gone since the search saw it */
    SetEndOfFile(file);
    CloseHandle(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

/* FNV-1a over the parameters that make a camera what it is. */
static void KeyOf(int type, int lifetime, int access, const wchar_t* friendlyName,
                  const wchar_t* sourceId, char key[17]) {
  unsigned long long hash = 14695981039346656037ull;
  const int numbers[3] = {type, lifetime, access};
  const unsigned char* bytes = (const unsigned char*)numbers;
  for (size_t i = 0; i < sizeof numbers; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  const wchar_t* texts[2] = {friendlyName ? friendlyName : L"", sourceId ? sourceId : L""};
  for (int t = 0; t < 2; ++t) {
    /* Each string with its NUL, so that ("ab", "c") and ("a", "bc") differ. */
    bytes = (const unsigned char*)texts[t];
    for (size_t i = 0; i < (wcslen(texts[t]) + 1) * sizeof(wchar_t); ++i) {
      hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
  }
  snprintf(key, 17, "%016llx", hash);
}

/* S_OK when the calling thread is in a COM apartment and Media Foundation
   is started, as read from the COM runtime and mfplat.dll the process has
   loaded; a platform that is not loaded is not started. */
static HRESULT PlatformStarted(void) {
  typedef HRESULT(WINAPI * ApartmentTypeFunction)(int*, int*);
  typedef HRESULT(WINAPI * AllocateQueueFunction)(DWORD*);
  typedef HRESULT(WINAPI * UnlockQueueFunction)(DWORD);
  const HMODULE com = GetModuleHandleW(L"ole32.dll");
  const ApartmentTypeFunction apartmentType =
      com ? (ApartmentTypeFunction)(void*)GetProcAddress(com, "CoGetApartmentType") : NULL;
  int type = 0;
  int qualifier = 0;
  if (!apartmentType || FAILED(apartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
  /* A work queue is refused with MF_E_SHUTDOWN until MFStartup. */
  const HMODULE mf = GetModuleHandleW(L"mfplat.dll");
  const AllocateQueueFunction allocate =
      mf ? (AllocateQueueFunction)(void*)GetProcAddress(mf, "MFAllocateWorkQueue") : NULL;
  const UnlockQueueFunction unlock =
      mf ? (UnlockQueueFunction)(void*)GetProcAddress(mf, "MFUnlockWorkQueue") : NULL;
  DWORD queue = 0;
  if (!allocate || !unlock || FAILED(allocate(&queue))) return MF_E_PLATFORM_NOT_INITIALIZED;
  unlock(queue);
  return S_OK;
}

static wchar_t* Copy(const wchar_t* text) {
  if (!text) return NULL;
  const size_t size = (wcslen(text) + 1) * sizeof *text;
  wchar_t* copy = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, size);
  if (copy) memcpy(copy, text, size);
  return copy;
}

static void BeginMethod(JournalLine* line, const Camera* self, const char* method) {
  char call[64];
  snprintf(call, sizeof call, "%s.%s", self->name, method);
  JournalBegin(line, call);
}

static HRESULT Unexpected(Camera* self, const char* method, HRESULT status) {
  JournalLine line;
  BeginMethod(&line, self, method);
  JournalEndWithStatus(&line, status);
  return status;
}

/* Slots the host has no business calling. Each takes only the object: the
   x64 convention leaves any further arguments harmlessly unread. */
#define UNEXPECTED(method)                                \
  static HRESULT STDMETHODCALLTYPE method(Camera* self) { \
    return Unexpected(self, #method, E_NOTIMPL);          \
  }

UNEXPECTED(GetItem)
UNEXPECTED(GetItemType)
UNEXPECTED(CompareItem)
UNEXPECTED(Compare)
UNEXPECTED(GetUINT32)
UNEXPECTED(GetUINT64)
UNEXPECTED(GetDouble)
UNEXPECTED(GetGUID)
UNEXPECTED(GetStringLength)
UNEXPECTED(GetString)
UNEXPECTED(GetAllocatedString)
UNEXPECTED(GetBlobSize)
UNEXPECTED(GetBlob)
UNEXPECTED(GetAllocatedBlob)
UNEXPECTED(GetUnknown)
UNEXPECTED(SetItem)
UNEXPECTED(DeleteItem)
UNEXPECTED(DeleteAllItems)
UNEXPECTED(SetUINT32)
UNEXPECTED(SetUINT64)
UNEXPECTED(SetDouble)
UNEXPECTED(SetGUID)
UNEXPECTED(SetString)
UNEXPECTED(SetBlob)
UNEXPECTED(SetUnknown)
UNEXPECTED(LockStore)
UNEXPECTED(UnlockStore)
UNEXPECTED(GetCount)
UNEXPECTED(GetItemByIndex)
UNEXPECTED(CopyAllItems)
UNEXPECTED(AddDeviceSourceInfo)
UNEXPECTED(AddProperty)
UNEXPECTED(AddRegistryEntry)
UNEXPECTED(Stop)
UNEXPECTED(SendCameraProperty)
UNEXPECTED(CreateSyncEvent)
UNEXPECTED(CreateSyncSemaphore)

static HRESULT STDMETHODCALLTYPE QueryInterface(Camera* self, const GUID* iid, void** object) {
  (void)iid;
  if (object) *object = NULL;
  return Unexpected(self, "QueryInterface", E_NOINTERFACE);
}

static void JournalCount(Camera* self, const char* method, LONG count) {
  JournalLine line;
  BeginMethod(&line, self, method);
  JournalAppend(&line, " count=%ld", count);
  JournalEnd(&line);
}

static ULONG STDMETHODCALLTYPE AddRef(Camera* self) {
  const LONG count = InterlockedIncrement(&self->references);
  JournalCount(self, "AddRef", count);
  return (ULONG)count;
}

static ULONG STDMETHODCALLTYPE Release(Camera* self) {
  const LONG count = InterlockedDecrement(&self->references);
  if (count == 0) Unpublish(self);
  JournalCount(self, "Release", count);
  return (ULONG)count;
}

static HRESULT STDMETHODCALLTYPE Start(Camera* self, void* callback) {
  StandinDelay("Start");
  const HRESULT status = StandinStatus("Start");
  if (SUCCEEDED(status)) self->streamed = ActivateInStart(self->name, self->sourceId);
  JournalLine line;
  BeginMethod(&line, self, "Start");
  JournalAppendPointer(&line, "callback", callback);
  if (SUCCEEDED(status)) Publish(self);
  JournalEndWithStatus(&line, status);
  return status;
}

static HRESULT STDMETHODCALLTYPE Remove(Camera* self) {
  StandinDelay("Remove");
  HRESULT status = StandinStatus("Remove");
  JournalLine line;
  BeginMethod(&line, self, "Remove");
  if (SUCCEEDED(status) && RemovedElsewhere(self)) status = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
  if (SUCCEEDED(status)) {
    RemoveEverywhere(self);
    Unpublish(self);
    ShutDownRegisteredSource(self->streamed);
    self->streamed = NULL;
  }
  JournalEndWithStatus(&line, status);
  return status;
}

static HRESULT STDMETHODCALLTYPE GetMediaSource(Camera* self, void** mediaSource) {
  HRESULT status = mediaSource ? StandinStatus("GetMediaSource") : E_POINTER;
  JournalLine line;
  BeginMethod(&line, self, "GetMediaSource");
  JournalAppendPointer(&line, "mediaSource", mediaSource);
  if (mediaSource) {
    *mediaSource = NULL;
    if (SUCCEEDED(status) && WantsStandinSource()) {
      /* One shared source, as the platform's: the first call hands out the
         reference it is made with, each later one adds another. */
      if (self->source) {
        AddMediaSourceReference(self->source);
      } else {
        self->source = NewMediaSource();
      }
      *mediaSource = self->source;
      if (!self->source) status = E_OUTOFMEMORY;
    } else if (SUCCEEDED(status)) {
      /* Activated once, and shared from then on. */
      if (self->activated) {
        AddRegisteredSourceReference(self->activated);
      } else {
        status = ActivateRegisteredSource(self->name, self->sourceId, &self->activated);
      }
      *mediaSource = self->activated;
    }
  }
  JournalEndWithStatus(&line, status);
  return status;
}

/* Shuts down what the camera handed out; a session camera goes with it. */
static HRESULT STDMETHODCALLTYPE Shutdown(Camera* self) {
  const HRESULT status = StandinStatus("Shutdown");
  JournalLine line;
  BeginMethod(&line, self, "Shutdown");
  if (SUCCEEDED(status)) {
    ShutDownMediaSource(self->source);
    ShutDownRegisteredSource(self->activated);
    self->activated = NULL;
    Unpublish(self);
  }
  JournalEndWithStatus(&line, status);
  return status;
}

#define SLOT(index, method) [index] = (const void*)method
static const void* const kCameraVtable[44] = {
    SLOT(0, QueryInterface),
    SLOT(1, AddRef),
    SLOT(2, Release),
    SLOT(3, GetItem),
    SLOT(4, GetItemType),
    SLOT(5, CompareItem),
    SLOT(6, Compare),
    SLOT(7, GetUINT32),
    SLOT(8, GetUINT64),
    SLOT(9, GetDouble),
    SLOT(10, GetGUID),
    SLOT(11, GetStringLength),
    SLOT(12, GetString),
    SLOT(13, GetAllocatedString),
    SLOT(14, GetBlobSize),
    SLOT(15, GetBlob),
    SLOT(16, GetAllocatedBlob),
    SLOT(17, GetUnknown),
    SLOT(18, SetItem),
    SLOT(19, DeleteItem),
    SLOT(20, DeleteAllItems),
    SLOT(21, SetUINT32),
    SLOT(22, SetUINT64),
    SLOT(23, SetDouble),
    SLOT(24, SetGUID),
    SLOT(25, SetString),
    SLOT(26, SetBlob),
    SLOT(27, SetUnknown),
    SLOT(28, LockStore),
    SLOT(29, UnlockStore),
    SLOT(30, GetCount),
    SLOT(31, GetItemByIndex),
    SLOT(32, CopyAllItems),
    SLOT(33, AddDeviceSourceInfo),
    SLOT(34, AddProperty),
    SLOT(35, AddRegistryEntry),
    SLOT(36, Start),
    SLOT(37, Stop),
    SLOT(38, Remove),
    SLOT(39, GetMediaSource),
    SLOT(40, SendCameraProperty),
    SLOT(41, CreateSyncEvent),
    SLOT(42, CreateSyncSemaphore),
    SLOT(43, Shutdown),
};

static Camera* NewCamera(const char* name, const char* key, const wchar_t* friendlyName,
                         const wchar_t* sourceId) {
  Camera* camera = (Camera*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *camera);
  if (!camera) return NULL;
  camera->vtable = kCameraVtable;
  camera->friendlyName = Copy(friendlyName);
  camera->sourceId = Copy(sourceId);
  snprintf(camera->name, sizeof camera->name, "%s", name);
  memcpy(camera->key, key, sizeof camera->key);
  camera->references = 1;
  return camera;
}

/* S_FALSE stands for a system that answers S_OK but supports no software
   camera source. */
__declspec(dllexport) HRESULT WINAPI MFIsVirtualCameraTypeSupported(int type, BOOL* supported) {
  HRESULT status = supported ? PlatformStarted() : E_POINTER;
  if (SUCCEEDED(status)) status = StandinStatus("MFIsVirtualCameraTypeSupported");
  JournalLine line;
  JournalBegin(&line, "MFIsVirtualCameraTypeSupported");
  JournalAppend(&line, " type=%d", type);
  JournalAppendPointer(&line, "supported", supported);
  if (supported) *supported = FALSE;
  if (status == S_FALSE) {
    status = S_OK;
  } else if (SUCCEEDED(status) && supported) {
    *supported = type == 0;
  }
  JournalEndWithStatus(&line, status);
  return status;
}

/* Windows 10's: the camera is built all the same, but nothing exports it. */
#ifdef STANDIN_WITHOUT_CREATE
#define CREATE_EXPORT
#else
#define CREATE_EXPORT __declspec(dllexport)
#endif

CREATE_EXPORT HRESULT WINAPI MFCreateVirtualCamera(int type, int lifetime, int access,
                                                   const wchar_t* friendlyName,
                                                   const wchar_t* sourceId, const GUID* categories,
                                                   ULONG categoryCount, void** virtualCamera) {
  static LONG created;
  StandinDelay("MFCreateVirtualCamera");
  JournalLine line;
  JournalBegin(&line, "MFCreateVirtualCamera");
  JournalAppend(&line, " type=%d lifetime=%d access=%d", type, lifetime, access);
  JournalAppendString(&line, "friendlyName", friendlyName);
  JournalAppendString(&line, "sourceId", sourceId);
  JournalAppendPointer(&line, "categories", categories);
  JournalAppend(&line, " categoryCount=%lu", categoryCount);
  JournalAppendPointer(&line, "virtualCamera", virtualCamera);

  HRESULT status = virtualCamera ? PlatformStarted() : E_POINTER;
  if (SUCCEEDED(status)) status = StandinStatus("MFCreateVirtualCamera");
  if (virtualCamera) {
    char name[16];
    char key[17];
    KeyOf(type, lifetime, access, friendlyName, sourceId, key);
    if (SUCCEEDED(status)) snprintf(name, sizeof name, "camera%ld", InterlockedIncrement(&created));
    Camera* camera = NewCamera(SUCCEEDED(status) ? name : "orphan", key, friendlyName, sourceId);
    if (!camera && SUCCEEDED(status)) status = E_OUTOFMEMORY;
    *virtualCamera = camera;
  }
  JournalEndWithStatus(&line, status);
  return status;
}
