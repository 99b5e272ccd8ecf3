// What the source's signature comes to, from the two ways Windows knows a
// file is signed: a signature embedded in the file, or a catalog the
// system holds that names the file's hash. Many vendors' and Windows' own
// DLLs are signed by catalog only.
#pragma once

#include <windows.h>

enum class SignatureFinding {
  Embedded,   // an embedded signature, trusted
  Catalog,    // no trusted embedded signature, but a trusted catalog names it
  Unsigned,   // neither
  Untrusted,  // a signature or a catalog, not trusted here
};

// `embedded`: WinVerifyTrust's status for the file; `inCatalog`: whether a
// catalog names its hash, and `catalog`: WinVerifyTrust's status for that
// catalog's member.
SignatureFinding JudgeSignature(LONG embedded, bool inCatalog, LONG catalog);
