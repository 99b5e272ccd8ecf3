/*
 * Weighs the owner of a pipe against the pinned SID; a null or invalid owner is refused even
 * before the first pin.
 */
#include "feed/HostOwner.h"

namespace feed {

HostOwnerDecision DecideHostOwner(PSID pinned, PSID owner) {
  if (!owner || !IsValidSid(owner)) return HostOwnerDecision::Refuse;
  if (!pinned) return HostOwnerDecision::Pin;
  return EqualSid(pinned, owner) ? HostOwnerDecision::Same : HostOwnerDecision::Refuse;
}

}  // namespace feed
