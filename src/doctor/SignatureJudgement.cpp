/*
 * Ranks the evidence on a file's signature: a trusted embedded one settles it, then a catalog
 * decides if one names the file, and only without either is the embedded failure itself examined.
 */
#include "doctor/SignatureJudgement.h"

#include <wintrust.h>

SignatureFinding JudgeSignature(LONG embedded, bool inCatalog, LONG catalog) {
  if (embedded == ERROR_SUCCESS) return SignatureFinding::Embedded;
  if (inCatalog)
    return catalog == ERROR_SUCCESS ? SignatureFinding::Catalog : SignatureFinding::Untrusted;
  const HRESULT status = static_cast<HRESULT>(embedded);
  // These statuses mean that no signature was found to judge; another failure means one was found
  // wanting.
  if (status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN ||
      status == TRUST_E_PROVIDER_UNKNOWN) {
    return SignatureFinding::Unsigned;
  }
  return SignatureFinding::Untrusted;
}
