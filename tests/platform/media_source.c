/* Media Foundation is bound when a descriptor is asked for, never at load
   time: the "platform" host layout stands mfplat.dll in with a DLL that has
   only MFStartup and MFShutdown. Like cameras, sources are never freed, so a
   call through a released one is journaled rather than crashing. */
#define COBJMACROS
#include <initguid.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <stdio.h>

#include "media_source.h"

/* MF_DEVICESTREAM_STREAM_CATEGORY, its value PINNAME_VIDEO_CAPTURE,
   MF_DEVICESTREAM_STREAM_ID and MF_DEVICESTREAM_FRAMESOURCE_TYPES. */
DEFINE_GUID(kStreamCategory, 0x2939e7b8, 0xa62e, 0x4579, 0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb,
            0xba);
DEFINE_GUID(kVideoCapturePin, 0xfb6c4281, 0x0353, 0x11d1, 0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16,
            0xba);
DEFINE_GUID(kStreamId, 0x11bd5120, 0xd124, 0x446b, 0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9);
DEFINE_GUID(kFrameSourceTypes, 0x17145fd1, 0x1b2b, 0x423c, 0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35,
            0x88);

/* The interface must stay the first member: the source and the interface pointer a caller holds
   are then the same address, which the casts in From, AddMediaSourceReference and
   ShutDownMediaSource rely on. */
typedef struct MediaSource {
  IMFMediaSource iface;
  char name[16];
  LONG references;
  /* Goes from 0 to 1 and is never reset; GetCharacteristics and CreatePresentationDescriptor then
     answer MF_E_SHUTDOWN. */
  LONG shutDown;
} MediaSource;

static MediaSource* From(IMFMediaSource* iface) {
  return (MediaSource*)iface;
}

/* Hands back the status it was given, so that a method can journal and return in one statement. */
static HRESULT Journaled(IMFMediaSource* iface, const char* method, HRESULT status) {
  char call[64];
  snprintf(call, sizeof call, "%s.%s", From(iface)->name, method);
  JournalLine line;
  JournalBegin(&line, call);
  JournalEndWithStatus(&line, status);
  return status;
}

/* One pointer serves all three interfaces because IMFMediaSource derives from the other two. A
   successful query appears in the journal through the AddRef it makes; a refused one clears the
   caller's pointer. */
static HRESULT STDMETHODCALLTYPE QueryInterface(IMFMediaSource* iface, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IMFMediaEventGenerator) ||
      IsEqualIID(iid, &IID_IMFMediaSource)) {
    *object = iface;
    IMFMediaSource_AddRef(iface);
    return S_OK;
  }
  *object = NULL;
  return E_NOINTERFACE;
}

/* Takes the count from the caller instead of reading the field again, so the line shows what that
   very call produced even when other threads change the count meanwhile. */
static void JournalCount(IMFMediaSource* iface, const char* method, LONG count) {
  char call[64];
  snprintf(call, sizeof call, "%s.%s", From(iface)->name, method);
  JournalLine line;
  JournalBegin(&line, call);
  JournalAppend(&line, " count=%ld", count);
  JournalEnd(&line);
}

static ULONG STDMETHODCALLTYPE AddRef(IMFMediaSource* iface) {
  const LONG count = InterlockedIncrement(&From(iface)->references);
  JournalCount(iface, "AddRef", count);
  return (ULONG)count;
}

/* Nothing happens at zero, so one Release too many still works and is journaled as count=-1. */
static ULONG STDMETHODCALLTYPE Release(IMFMediaSource* iface) {
  const LONG count = InterlockedDecrement(&From(iface)->references);
  JournalCount(iface, "Release", count);
  return (ULONG)count;
}

/* The reduced-function source delivers no events and never streams. */
static HRESULT STDMETHODCALLTYPE GetEvent(IMFMediaSource* iface, DWORD flags, IMFMediaEvent** e) {
  (void)flags;
  /* Cleared although the call fails, so that the caller is not left with a stray pointer to
     release. */
  if (e) *e = NULL;
  return Journaled(iface, "GetEvent", E_NOTIMPL);
}
static HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFMediaSource* iface, IMFAsyncCallback* callback,
                                               IUnknown* state) {
  (void)callback;
  (void)state;
  return Journaled(iface, "BeginGetEvent", E_NOTIMPL);
}
static HRESULT STDMETHODCALLTYPE EndGetEvent(IMFMediaSource* iface, IMFAsyncResult* result,
                                             IMFMediaEvent** e) {
  (void)result;
  if (e) *e = NULL;
  return Journaled(iface, "EndGetEvent", E_NOTIMPL);
}
static HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaSource* iface, MediaEventType type,
                                            REFGUID extended, HRESULT status,
                                            const PROPVARIANT* value) {
  (void)type;
  (void)extended;
  (void)status;
  (void)value;
  return Journaled(iface, "QueueEvent", E_NOTIMPL);
}

static HRESULT STDMETHODCALLTYPE GetCharacteristics(IMFMediaSource* iface, DWORD* flags) {
  /* Tested before the pointer, so a source that is shut down answers MF_E_SHUTDOWN even when flags
     is null. */
  if (From(iface)->shutDown) return Journaled(iface, "GetCharacteristics", MF_E_SHUTDOWN);
  if (!flags) return Journaled(iface, "GetCharacteristics", E_POINTER);
  *flags = MFMEDIASOURCE_IS_LIVE;
  return Journaled(iface, "GetCharacteristics", S_OK);
}

/* These signatures must match the functions of mfapi.h exactly: Bind returns an untyped FARPROC,
   so the compiler cannot notice a difference. */
typedef HRESULT(WINAPI* CreateMediaTypeFunction)(IMFMediaType**);
typedef HRESULT(WINAPI* CreateStreamDescriptorFunction)(DWORD, DWORD, IMFMediaType**,
                                                        IMFStreamDescriptor**);
typedef HRESULT(WINAPI* CreatePresentationDescriptorFunction)(DWORD, IMFStreamDescriptor**,
                                                              IMFPresentationDescriptor**);

/* From the Media Foundation its caller started: nothing is loaded here. */
static FARPROC Bind(const char* name) {
  const HMODULE mfplat = GetModuleHandleW(L"mfplat.dll");
  return mfplat ? GetProcAddress(mfplat, name) : NULL;
}

/* On success the caller owns one reference to the type. Each setter runs only while the status is
   still a success, so the first failure is the one returned, after the half-filled type is
   released and the pointer cleared. */
static HRESULT NewVideoType(CreateMediaTypeFunction create, const GUID* subtype, UINT32 stride,
                            IMFMediaType** type) {
  HRESULT status = create(type);
  if (FAILED(status)) return status;
  IMFMediaType* t = *type;
  /* Media Foundation packs such pairs into 64 bits, first value in the high half: 640 by 480
     becomes 0x00000280000001E0. The cast comes before the shift because a 32-bit value cannot be
     shifted by 32. */
  const UINT64 size = (UINT64)640 << 32 | 480;
  const UINT64 rate = (UINT64)30 << 32 | 1;
  const UINT64 square = (UINT64)1 << 32 | 1;
  if (SUCCEEDED(status)) status = IMFMediaType_SetGUID(t, &MF_MT_MAJOR_TYPE, &MFMediaType_Video);
  if (SUCCEEDED(status)) status = IMFMediaType_SetGUID(t, &MF_MT_SUBTYPE, subtype);
  if (SUCCEEDED(status)) status = IMFMediaType_SetUINT64(t, &MF_MT_FRAME_SIZE, size);
  if (SUCCEEDED(status)) status = IMFMediaType_SetUINT64(t, &MF_MT_FRAME_RATE, rate);
  if (SUCCEEDED(status)) status = IMFMediaType_SetUINT64(t, &MF_MT_PIXEL_ASPECT_RATIO, square);
  if (SUCCEEDED(status)) {
    status = IMFMediaType_SetUINT32(t, &MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  }
  if (SUCCEEDED(status)) status = IMFMediaType_SetUINT32(t, &MF_MT_DEFAULT_STRIDE, stride);
  if (SUCCEEDED(status)) status = IMFMediaType_SetUINT32(t, &MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  if (FAILED(status)) {
    IMFMediaType_Release(t);
    *type = NULL;
  }
  return status;
}

/* One colour capture stream offering NV12 and YUY2 at 640x480, 30 fps. */
static HRESULT BuildDescriptor(IMFPresentationDescriptor** descriptor) {
  const CreateMediaTypeFunction createType = (CreateMediaTypeFunction)Bind("MFCreateMediaType");
  const CreateStreamDescriptorFunction createStream =
      (CreateStreamDescriptorFunction)Bind("MFCreateStreamDescriptor");
  const CreatePresentationDescriptorFunction createPresentation =
      (CreatePresentationDescriptorFunction)Bind("MFCreatePresentationDescriptor");
  /* Checked before anything is created, so this return has nothing to release. It is the way out
     when mfplat.dll is not loaded or lacks these exports. */
  if (!createType || !createStream || !createPresentation) {
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  IMFMediaType* types[2] = {NULL, NULL};
  /* The stride is the bytes in one row of 640 pixels: NV12 has one byte per pixel in its luma
     plane, hence 640, and YUY2 two, hence 1280. */
  HRESULT status = NewVideoType(createType, &MFVideoFormat_NV12, 640, &types[0]);
  if (SUCCEEDED(status)) status = NewVideoType(createType, &MFVideoFormat_YUY2, 1280, &types[1]);
  IMFStreamDescriptor* stream = NULL;
  if (SUCCEEDED(status)) status = createStream(0, 2, types, &stream);
  IMFMediaTypeHandler* handler = NULL;
  if (SUCCEEDED(status)) status = IMFStreamDescriptor_GetMediaTypeHandler(stream, &handler);
  /* Makes NV12 the current type, so a client that reads it without choosing gets a complete
     format. */
  if (SUCCEEDED(status)) status = IMFMediaTypeHandler_SetCurrentMediaType(handler, types[0]);
  if (handler) IMFMediaTypeHandler_Release(handler);
  /* IMFStreamDescriptor derives from IMFAttributes, so a cast is enough; it takes no reference,
     and only the stream itself is released below. */
  IMFAttributes* attributes = stream ? (IMFAttributes*)stream : NULL;
  if (SUCCEEDED(status))
    status = IMFAttributes_SetGUID(attributes, &kStreamCategory, &kVideoCapturePin);
  if (SUCCEEDED(status)) status = IMFAttributes_SetUINT32(attributes, &kStreamId, 0);
  if (SUCCEEDED(status)) status = IMFAttributes_SetUINT32(attributes, &kFrameSourceTypes, 1);
  if (SUCCEEDED(status)) status = createPresentation(1, &stream, descriptor);
  /* Streams in a new presentation descriptor start out deselected. */
  if (SUCCEEDED(status)) status = IMFPresentationDescriptor_SelectStream(*descriptor, 0);
  /* Runs on success and failure alike: the descriptors hold references of their own, so the local
     ones must go either way. */
  for (int i = 0; i < 2; ++i) {
    if (types[i]) IMFMediaType_Release(types[i]);
  }
  if (stream) IMFStreamDescriptor_Release(stream);
  /* Reads the caller's pointer even when createPresentation was never reached, so the caller must
     set it to NULL beforehand, as CreatePresentationDescriptor does. */
  if (FAILED(status) && *descriptor) {
    IMFPresentationDescriptor_Release(*descriptor);
    *descriptor = NULL;
  }
  return status;
}

static HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFMediaSource* iface,
                                                              IMFPresentationDescriptor** pd) {
  /* The status told by the environment yields to a null pointer, then to shutdown. If it is a
     failure, nothing is built. */
  HRESULT status = StandinStatus("CreatePresentationDescriptor");
  if (!pd) {
    status = E_POINTER;
  } else {
    *pd = NULL;
    if (From(iface)->shutDown) status = MF_E_SHUTDOWN;
    if (SUCCEEDED(status)) {
      const HRESULT built = BuildDescriptor(pd);
      /* Only a failed build replaces the status, so a told success code survives: with 1 (S_FALSE)
         the caller gets a descriptor and S_FALSE. */
      if (FAILED(built)) status = built;
    }
  }
  return Journaled(iface, "CreatePresentationDescriptor", status);
}

static HRESULT STDMETHODCALLTYPE Start(IMFMediaSource* iface, IMFPresentationDescriptor* pd,
                                       const GUID* format, const PROPVARIANT* position) {
  (void)pd;
  (void)format;
  (void)position;
  return Journaled(iface, "Start", E_NOTIMPL);
}
static HRESULT STDMETHODCALLTYPE Stop(IMFMediaSource* iface) {
  return Journaled(iface, "Stop", E_NOTIMPL);
}
static HRESULT STDMETHODCALLTYPE Pause(IMFMediaSource* iface) {
  /* Only a started source can be paused, and Start here never succeeds. */
  return Journaled(iface, "Pause", MF_E_INVALID_STATE_TRANSITION);
}
static HRESULT STDMETHODCALLTYPE Shutdown(IMFMediaSource* iface) {
  InterlockedExchange(&From(iface)->shutDown, 1);
  return Journaled(iface, "Shutdown", S_OK);
}

/* Filled by position, so the order must stay that of the interface: IUnknown, then the event
   generator, then the media source methods. */
static IMFMediaSourceVtbl kVtable = {
    QueryInterface,
    AddRef,
    Release,
    GetEvent,
    BeginGetEvent,
    EndGetEvent,
    QueueEvent,
    GetCharacteristics,
    CreatePresentationDescriptor,
    Start,
    Stop,
    Pause,
    Shutdown,
};

void* NewMediaSource(void) {
  static LONG created;
  MediaSource* source = (MediaSource*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *source);
  if (!source) return NULL;
  source->iface.lpVtbl = &kVtable;
  source->references = 1;
  /* Counted only after the allocation succeeded, so names run source1, source2 without gaps. The
     first reference is not journaled; the first AddRef shows count=2 if nothing was released
     before. */
  snprintf(source->name, sizeof source->name, "source%ld", InterlockedIncrement(&created));
  return source;
}

void AddMediaSourceReference(void* source) {
  AddRef((IMFMediaSource*)source);
}

/* Sets the same flag as the source's own Shutdown but writes no journal line, so a Shutdown line
   always means a call through the interface. Null is accepted because a camera may have handed out
   no source; references are left alone. */
void ShutDownMediaSource(void* source) {
  if (source) InterlockedExchange(&((MediaSource*)source)->shutDown, 1);
}
