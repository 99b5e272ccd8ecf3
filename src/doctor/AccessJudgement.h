// Whether an account may open an object, judged from the object's security
// descriptor alone, as the system's access check judges it: the DACL's ACEs
// in order, each deny or allow deciding the rights no earlier ACE decided,
// inherited ACEs like any other, inherit-only ones skipped, generic rights
// mapped. The account is its set of SIDs (its own and its groups'), all
// enabled. Privileges are no part of it: LOCAL SERVICE bypasses traverse
// checks, so no folder above a file is judged.
#pragma once

#include <windows.h>

#include <vector>

// A well-known SID of this machine's, or empty.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type);

// The SIDs a LOCAL SERVICE process holds: Everyone, Users, Authenticated
// Users, SERVICE, LOCAL and LOCAL SERVICE itself.
std::vector<std::vector<BYTE>> LocalServiceSids();

// True when every right in wanted is granted. A descriptor without a DACL
// grants everything; an empty DACL nothing. The owner also holds READ_CONTROL
// and WRITE_DAC, unless the DACL has an OWNER RIGHTS ACE, which then says
// what the owner holds.
bool GrantsAll(PSECURITY_DESCRIPTOR descriptor, const std::vector<std::vector<BYTE>>& sids,
               ACCESS_MASK wanted, const GENERIC_MAPPING& mapping);

// The file object's mapping of GENERIC_READ, _WRITE, _EXECUTE and _ALL.
GENERIC_MAPPING FileMapping();
