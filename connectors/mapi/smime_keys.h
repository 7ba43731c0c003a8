// The certificate of the /SMIME output, loaded at the first enciphered item
// and kept for the job (in the connector's state): the recipient
// certificate and its private key (loaded as the file holds it, not used
// for enciphering), and the library context of OpenSSL's legacy provider
// when a PKCS#12 file needed it.
#pragma once

#include <openssl/types.h>

#include <memory>

namespace qp::exh {

struct FreeCertificate {
    void operator()(X509 *certificate) const;
};
struct FreeKey {
    void operator()(EVP_PKEY *key) const;
};
struct FreeLibraryContext {
    void operator()(OSSL_LIB_CTX *context) const;
};

struct SmimeKeys {
    // Declared first, so that it goes after the key and certificate made in it.
    std::unique_ptr<OSSL_LIB_CTX, FreeLibraryContext> legacyContext;
    std::unique_ptr<X509, FreeCertificate> certificate;
    std::unique_ptr<EVP_PKEY, FreeKey> key;
};

} // namespace qp::exh
