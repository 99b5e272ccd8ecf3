/*
 * Judges, from a security descriptor and a set of SIDs, whether the wanted rights are granted,
 * without opening the object. WellKnownSid builds single SIDs as byte vectors, LocalServiceSids
 * gathers the set of one service account, and GrantsAll walks the DACL against such a set,
 * comparing through Holds. A SID that could not be built stays an empty vector, which Holds skips.
 */
#include "doctor/AccessJudgement.h"

namespace {

bool Holds(const std::vector<std::vector<BYTE>>& sids, PSID sid) {
  for (const std::vector<BYTE>& held : sids) {
    if (!held.empty() && EqualSid(const_cast<BYTE*>(held.data()), sid)) return true;
  }
  return false;
}

}  // namespace

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  // The call replaces size with the SID's real length, and the vector shrinks to it.
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

std::vector<std::vector<BYTE>> LocalServiceSids() {
  std::vector<std::vector<BYTE>> sids;
  for (const WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid,
                                         WinServiceSid, WinLocalSid, WinLocalServiceSid}) {
    sids.push_back(WellKnownSid(type));
  }
  return sids;
}

GENERIC_MAPPING FileMapping() {
  return {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
}

bool GrantsAll(PSECURITY_DESCRIPTOR descriptor, const std::vector<std::vector<BYTE>>& sids,
               ACCESS_MASK wanted, const GENERIC_MAPPING& mapping) {
  // MapGenericMask takes a non-const mapping, hence the copy. With FileMapping's values,
  // GENERIC_READ in wanted becomes 0x120089 here.
  GENERIC_MAPPING map = mapping;
  MapGenericMask(&wanted, &map);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  if (!present || !dacl) return true;

  PSID owner = nullptr;
  const bool isOwner = GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner &&
                       IsValidSid(owner) && Holds(sids, owner);
  const std::vector<BYTE> ownerRights = WellKnownSid(WinCreatorOwnerRightsSid);
  bool ownerRightsAce = false;
  // A pass of its own, because an OWNER RIGHTS ACE anywhere in the list cancels the owner's
  // implicit rights, and those are struck off before the first ACE is judged.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    if ((header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) &&
        !(header->AceFlags & INHERIT_ONLY_ACE) && !ownerRights.empty() &&
        EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart,
                 const_cast<BYTE*>(ownerRights.data()))) {
      ownerRightsAce = true;
    }
  }

  ACCESS_MASK undecided = wanted;
  if (isOwner && !ownerRightsAce) undecided &= ~(READ_CONTROL | WRITE_DAC);
  for (DWORD i = 0; i < dacl->AceCount && undecided; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    const bool allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!allow && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both types share one layout: header, mask, then the SID.
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    const bool applies = Holds(sids, sid) || (isOwner && !ownerRights.empty() &&
                                              EqualSid(sid, const_cast<BYTE*>(ownerRights.data())));
    if (!applies) continue;
    ACCESS_MASK rights = ace->Mask;
    MapGenericMask(&rights, &map);
    // With 0x120089 wanted, an allow of 0x120000 leaves 0x89 undecided; a later deny of 0x120000
    // then changes nothing, while a deny of 0x1 refuses the whole request.
    if (!allow && (rights & undecided)) return false;
    if (allow) undecided &= ~rights;
  }
  return undecided == 0;
}
