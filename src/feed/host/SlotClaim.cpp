#include "feed/host/SlotClaim.h"

#include "feed/FeedChannel.h"
#include "feed/FeedSlots.h"

namespace feed {

HANDLE CreateSlotPipe(DWORD slot, bool first, ChannelSecurity& security) {
  wchar_t name[kPipeNameLength];
  SlotPipeName(slot, name);
  const DWORD openMode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipeMode =
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return CreateNamedPipeW(name, openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, 0,
                          sizeof(AttachRequest), 0, security.Attributes());
}

HRESULT ClaimSlot(ChannelSecurity& security, DWORD* slot, HANDLE* pipe) {
  for (DWORD candidate = 0; candidate < kSlotCount; ++candidate) {
    const HANDLE created = CreateSlotPipe(candidate, true, security);
    if (created != INVALID_HANDLE_VALUE) {
      // Wine 8 makes a "first" instance beside existing ones; alone is the
      // test that holds there too.
      DWORD instances = 0;
      if (GetNamedPipeHandleStateW(created, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
          instances == 1) {
        *slot = candidate;
        *pipe = created;
        return S_OK;
      }
      CloseHandle(created);
      continue;
    }
    // Refused as a first instance: another feed holds the slot.
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) return HRESULT_FROM_WIN32(error);
  }
  return kAllSlotsTaken;
}

}  // namespace feed
