// doctor_trusted_root add|remove <certificate.der>: puts a CA into the
// machine's Root store, or takes it out again, so that Windows trusts, or no
// longer trusts, the chains it issues. For the doctor's signature cases, in
// the doctor's own prefix. Exit status 0, or the platform's error.
#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <vector>

namespace {

std::vector<BYTE> ReadFileBytes(const wchar_t* path) {
  std::vector<BYTE> bytes;
  const HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD count = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) count = 0;
  bytes.resize(count);
  CloseHandle(file);
  return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return ERROR_BAD_ARGUMENTS;
  const std::wstring action = argv[1];
  const std::vector<BYTE> der = ReadFileBytes(argv[2]);
  if (der.empty()) return ERROR_FILE_NOT_FOUND;
  // Removed from the registry's store under the system store: Wine's Root
  // system store takes a certificate in there, but a deletion from it does
  // not reach the registry (measured under Wine 8).
  const HCERTSTORE store = CertOpenStore(
      action == L"remove" ? CERT_STORE_PROV_SYSTEM_REGISTRY_W : CERT_STORE_PROV_SYSTEM_W, 0, 0,
      CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return static_cast<int>(GetLastError());
  DWORD error = ERROR_SUCCESS;
  if (action == L"add") {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      error = GetLastError();
    }
  } else if (action == L"remove") {
    const PCCERT_CONTEXT wanted =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!wanted) {
      error = GetLastError();
    } else {
      // By its SHA-1 thumbprint, the name the store keeps it under. Gone
      // already is as good as removed.
      BYTE thumbprint[20];
      DWORD size = sizeof thumbprint;
      CRYPT_HASH_BLOB hash = {size, thumbprint};
      const PCCERT_CONTEXT found =
          CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, thumbprint, &size)
              ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash,
                                           nullptr)
              : nullptr;
      if (found && !CertDeleteCertificateFromStore(found)) error = GetLastError();
      CertFreeCertificateContext(wanted);
    }
  } else {
    error = ERROR_BAD_ARGUMENTS;
  }
  CertCloseStore(store, 0);
  return static_cast<int>(error);
}
