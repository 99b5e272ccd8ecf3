#pragma once
#include <windows.h>

#include "feed/ChannelSecurity.h"

// A slot is taken for as long as its pipe has an instance: the feed host
// claims one by creating the first instance, which the platform refuses
// while any instance of that name exists. The claim is given up by closing
// every instance.
namespace feed {

// The status when every slot's pipe exists already: all pipe instances are
// busy.
constexpr HRESULT kAllSlotsTaken = HRESULT_FROM_WIN32(ERROR_PIPE_BUSY);

// Instances of a slot's pipe, as the feed host makes them: overlapped,
// message mode, local clients only.
HANDLE CreateSlotPipe(DWORD slot, bool first, ChannelSecurity& security);

// The first free slot, with the first instance of its pipe; kAllSlotsTaken
// when there is none, or the platform's status for any other failure.
HRESULT ClaimSlot(ChannelSecurity& security, DWORD* slot, HANDLE* pipe);

}  // namespace feed
