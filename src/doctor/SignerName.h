// Who signed a file: the subject of the certificate that made its embedded
// Authenticode signature, as Windows names it in a file's properties.
#pragma once

#include <string>

#include <windows.h>

struct Signer {
  // The signer's simple display name (its common name, most often), or
  // empty when the file carries no signature whose signer can be read.
  std::wstring name;
  // The Authenticode chain policy's verdict on the signer's chain, built
  // from the system's stores and the certificates the signature carries:
  // ERROR_SUCCESS, or why not (CERT_E_UNTRUSTEDROOT, ...).
  LONG chain = ERROR_SUCCESS;
};

Signer EmbeddedSigner(const std::wstring& path);
