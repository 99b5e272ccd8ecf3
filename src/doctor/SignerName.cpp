/*
 * Reads the signature embedded in a file, finds the certificate that made it, and reports that
 * certificate's display name with a verdict on its chain. EmbeddedSigner opens the signature and
 * takes the name; while the signature's store is still open, it hands the certificate to
 * ChainVerdict, which builds the chain and reduces it to one status. When no signer can be reached
 * the result keeps its defaults, so an empty name comes with a chain of ERROR_SUCCESS, which then
 * says nothing about trust.
 */
#include "doctor/SignerName.h"

#include <windows.h>

#include <wincrypt.h>

#include <memory>

namespace {

// The carried store only adds places to look for intermediates; being in it makes no certificate
// trusted. The policy's own error comes first, and the chain's status bits count only where the
// policy passes.
LONG ChainVerdict(PCCERT_CONTEXT certificate, HCERTSTORE carried) {
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, carried, &para,
                               CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
    return static_cast<LONG>(GetLastError());
  }
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  LONG verdict = ERROR_SUCCESS;
  const DWORD errors = chain->TrustStatus.dwErrorStatus;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy, &status)) {
    verdict = static_cast<LONG>(GetLastError());
  } else if (status.dwError != ERROR_SUCCESS) {
    verdict = static_cast<LONG>(status.dwError);
  } else if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) {
    // Wine 8's policies pass a chain that ends short of any root, its CA
    // in no store; the chain's own status says so (measured: status
    // CERT_TRUST_IS_PARTIAL_CHAIN, the base and Authenticode policies 0).
    verdict = CERT_E_CHAINING;
  } else if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    verdict = CERT_E_UNTRUSTEDROOT;
  }
  CertFreeCertificateChain(chain);
  return verdict;
}

}  // namespace

Signer EmbeddedSigner(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, nullptr, nullptr, nullptr, &store, &message, nullptr)) {
    return {};
  }
  Signer found;
  std::wstring& name = found.name;
  DWORD size = 0;
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.get(), &size)) {
      // The issuer and serial number hold pointers into buffer, so it must outlive the search
      // below.
      const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.get());
      // The signer's certificate is the one the signature's own store holds
      // under the signer's issuer and serial number.
      CERT_INFO wanted = {};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      const PCCERT_CONTEXT certificate =
          CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (certificate) {
        const DWORD length =
            CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        // The length counts the terminating null, so 1 means no name. "Test" gives 5: the string
        // is sized to 5 for the call, then cut to 4.
        if (length > 1) {
          name.resize(length);
          CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &name[0],
                             length);
          name.resize(length - 1);
        }
        found.chain = ChainVerdict(certificate, store);
        CertFreeCertificateContext(certificate);
      }
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return found;
}
