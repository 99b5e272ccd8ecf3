#pragma once
#include <windows.h>

#include "feed/FeedChannel.h"

// A frame section's name: <namespace>QuillmereFeed-<slot>-<32 hex digits>.
// The digits are 128 random bits, so that nobody can take the name before
// the source does.
namespace feed {

// Where a source in that session makes its sections: Global\ from session
// 0, where the frame server runs. Anywhere else only a holder of
// SeCreateGlobalPrivilege may make a Global\ section, and the feed host of
// that session sees the session's own names.
const wchar_t* SectionNamespace(DWORD sessionId);

// The name for these bits.
void SectionNameOf(const wchar_t* nameSpace, DWORD slot, const BYTE (&bits)[16],
                   wchar_t (&name)[kSectionNameLength]);

// Whether `name` is one a source of that slot makes: Global\ or Local\,
// the slot's own prefix, then exactly 32 lower-case hex digits. The feed
// host opens nothing else, whatever a connection names.
bool IsSourceSectionName(DWORD slot, const wchar_t* name);

// The frame event's name: the section's, with "-frame" after it; false
// when that does not fit.
bool ArrivalEventName(const wchar_t* section, wchar_t (&name)[kSectionNameLength]);

// A name with fresh random bits, in the calling process's namespace.
HRESULT NewSectionName(DWORD slot, wchar_t (&name)[kSectionNameLength]);

// A name refused is tried again at once with new bits; this many refusals
// in a row are no accident of chance.
constexpr int kSectionNameAttempts = 4;

using SectionNamer = HRESULT (*)(DWORD slot, wchar_t (&name)[kSectionNameLength]);

// Creates a section of `bytes` under a name from `namer`, taking the next
// name while one is taken: by a section of someone else's, which is not
// ours to trust, or by an object of another kind, which makes the create
// fail. The name made is left in `name`.
HRESULT CreateNamedSection(SECURITY_ATTRIBUTES* security, DWORD slot, ULONGLONG bytes,
                           SectionNamer namer, wchar_t (&name)[kSectionNameLength],
                           HANDLE* section);

}  // namespace feed
