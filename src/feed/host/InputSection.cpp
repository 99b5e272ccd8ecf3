#include "feed/host/InputSection.h"

#include <ntsecapi.h>
#include <sddl.h>
#include <wchar.h>

#include "feed/ChannelSecurity.h"
#include "feed/FrameExchange.h"

namespace feed {
namespace {

HRESULT LastError() {
  return HRESULT_FROM_WIN32(GetLastError());
}

// The prefix, this process's id, and 128 random bits from the system's
// generator (what the C runtime's rand_s calls; MinGW-w64's rand_s would
// look it up at run time).
HRESULT NewName(wchar_t (&name)[kInputNameLength]) {
  ULONG bits[4] = {};
  if (!RtlGenRandom(bits, sizeof bits)) return E_UNEXPECTED;
  swprintf(name, kInputNameLength, L"%ls%lu-%08lx%08lx%08lx%08lx", kInputNamePrefix,
           GetCurrentProcessId(), bits[0], bits[1], bits[2], bits[3]);
  return S_OK;
}

// A handle to a new object, or the status: one of that name that existed
// already is not ours.
HRESULT Created(HANDLE handle, HANDLE* out) {
  if (!handle) return LastError();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  *out = handle;
  return S_OK;
}

// A security descriptor from the platform's allocator, freed with it.
struct Descriptor {
  PSECURITY_DESCRIPTOR value = nullptr;
  ~Descriptor() {
    if (value) LocalFree(value);
  }
};

// What the app opens the objects for, and no more: the section to map for
// reading and writing, the event to set.
constexpr wchar_t kSectionRights[] = L"0x6";  // SECTION_MAP_READ | SECTION_MAP_WRITE
constexpr wchar_t kEventRights[] = L"0x2";    // EVENT_MODIFY_STATE

// The descriptor's text for the calling user, granting it those rights.
HRESULT InputSecurityText(const wchar_t* rights, wchar_t* text, DWORD length) {
  // The slot pipe's descriptor is owned by the calling user: its owner is
  // the one this input is for.
  ChannelSecurity pipe;
  HRESULT hr = pipe.ForPipe();
  if (FAILED(hr)) return hr;
  PSID user = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(pipe.Attributes()->lpSecurityDescriptor, &user, &defaulted)) {
    return LastError();
  }
  if (!user) return E_UNEXPECTED;
  wchar_t* userText = nullptr;
  if (!ConvertSidToStringSidW(user, &userText)) return LastError();
  swprintf(text, length, L"O:%lsD:P(A;;%ls;;;%ls)S:(ML;;NWNR;;;ME)", userText, rights, userText);
  LocalFree(userText);
  return S_OK;
}

}  // namespace

HRESULT NewInputName(wchar_t (&name)[kInputNameLength]) {
  return NewName(name);
}

InputSection::~InputSection() {
  if (view_) UnmapViewOfFile(view_);
  if (section_) CloseHandle(section_);
  if (newFrame_) CloseHandle(newFrame_);
}

// A descriptor for the calling user alone, granting it those rights.
HRESULT InputDescriptor(const wchar_t* rights, Descriptor* descriptor) {
  wchar_t text[512];
  const HRESULT hr = InputSecurityText(rights, text, ARRAYSIZE(text));
  if (FAILED(hr)) return hr;
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1,
                                                              &descriptor->value, nullptr)
             ? S_OK
             : LastError();
}

HRESULT InputSection::Create(UINT32 frameBytes, InputNamer namer) {
  Descriptor sectionDescriptor;
  HRESULT hr = InputDescriptor(kSectionRights, &sectionDescriptor);
  if (FAILED(hr)) return hr;
  Descriptor eventDescriptor;
  hr = InputDescriptor(kEventRights, &eventDescriptor);
  if (FAILED(hr)) return hr;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, sectionDescriptor.value, FALSE};
  hr = namer(name_);
  if (FAILED(hr)) return hr;

  const ULONGLONG bytes = InputSectionBytes(frameBytes, kBufferCount);
  SetLastError(ERROR_SUCCESS);
  hr =
      Created(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE,
                                 static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name_),
              &section_);
  if (FAILED(hr)) return hr;
  view_ = static_cast<BYTE*>(MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view_) return LastError();

  wchar_t eventName[kInputNameLength + ARRAYSIZE(kInputEventSuffix)];
  swprintf(eventName, ARRAYSIZE(eventName), L"%ls%ls", name_, kInputEventSuffix);
  attributes.lpSecurityDescriptor = eventDescriptor.value;
  SetLastError(ERROR_SUCCESS);
  hr = Created(CreateEventW(&attributes, FALSE, FALSE, eventName), &newFrame_);
  if (FAILED(hr)) return hr;

  frameBytes_ = frameBytes;
  InputHeader* header = reinterpret_cast<InputHeader*>(view_);
  header->magic = kInputMagic;
  header->version = kInputVersion;
  header->frameBytes = frameBytes;
  header->bufferCount = kBufferCount;
  header->headerBytes = kInputHeaderBytes;
  header->bufferStride = InputBufferStride(frameBytes);
  header->exchange = kFirstExchangeWord;
  TouchBuffers(Buffer(0), Stride(), frameBytes);
  return S_OK;
}

}  // namespace feed
