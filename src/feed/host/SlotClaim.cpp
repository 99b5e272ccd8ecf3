#include "feed/host/SlotClaim.h"

#include "feed/FeedChannel.h"
#include "feed/FeedSlots.h"

namespace feed {

HANDLE CreateSlotPipe(DWORD slot, bool first, ChannelSecurity& security) {
  wchar_t name[kPipeNameLength];
  SlotPipeName(slot, name);
  const DWORD openMode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return CreateNamedPipeW(name, openMode, kSlotPipeMode, PIPE_UNLIMITED_INSTANCES,
                          sizeof(FeedOffer), sizeof(AttachRequest), 0, security.Attributes());
}

// Wine 8 makes a "first" instance beside existing ones, so being the only
// instance is the test that holds there too. Two feeds that create theirs
// at the same moment each see two and give way; each then waits a moment
// of its own and tries the slot again, so that one of them has it rather
// than neither. Windows refuses the second first instance outright.
constexpr int kAttemptsPerSlot = 6;

HRESULT ClaimSlot(ChannelSecurity& security, DWORD* slot, HANDLE* pipe) {
  DWORD random = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  for (DWORD candidate = 0; candidate < kSlotCount; ++candidate) {
    for (int attempt = 0; attempt < kAttemptsPerSlot; ++attempt) {
      const HANDLE created = CreateSlotPipe(candidate, true, security);
      if (created == INVALID_HANDLE_VALUE) {
        // Refused as a first instance: another feed holds the slot.
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) {
          return HRESULT_FROM_WIN32(error);
        }
        break;
      }
      DWORD instances = 0;
      if (GetNamedPipeHandleStateW(created, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
          instances == 1) {
        *slot = candidate;
        *pipe = created;
        return S_OK;
      }
      CloseHandle(created);
      random = random * 1664525u + 1013904223u;
      Sleep(1 + (random >> 28));  // 1 to 16 ms
    }
  }
  return kAllSlotsTaken;
}

}  // namespace feed
