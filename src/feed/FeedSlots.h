#pragma once
#include <windows.h>

// The eight feed slots. Each is a COM class of its own, registered by the
// feed source, and the pipe a feed host claims to serve it. The CLSIDs are
// published: they never change from one release to the next.
namespace feed {

constexpr DWORD kSlotCount = 8;

extern const CLSID kSlotClsids[kSlotCount];
// As MFCreateVirtualCamera takes a source's CLSID: braced, upper case.
extern const wchar_t* const kSlotClsidStrings[kSlotCount];

// The slot a CLSID is, or -1.
int SlotOfClsid(REFCLSID clsid);

// The pipe of a slot: \\.\pipe\QuillmereFeed-<1..8>.
constexpr DWORD kPipeNameLength = 32;
void SlotPipeName(DWORD slot, wchar_t (&name)[kPipeNameLength]);

}  // namespace feed
