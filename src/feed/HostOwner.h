#pragma once
#include <windows.h>

// Which feed hosts a source may take frames from. Whoever owns a slot's
// pipe is granted the source's section, and the pipe is free to whoever
// creates it first once the last feed host of that slot has gone: another
// user of the machine could create it and show that user's frames in this
// user's app. So a source keeps to the owner of the first feed host it
// attached to, for as long as it lives.
namespace feed {

enum class HostOwnerDecision {
  Pin,     // none attached yet: attach, and keep to this owner from now on
  Same,    // the owner kept: attach
  Refuse,  // another owner, or none: show the slate
};

// `pinned` is null before the first attach.
HostOwnerDecision DecideHostOwner(PSID pinned, PSID owner);

}  // namespace feed
