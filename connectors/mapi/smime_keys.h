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
// A library context of its own with OpenSSL's default and legacy
// providers loaded (for PKCS#12 files of the older RC2 form).
class LegacyContext {
public:
    LegacyContext();
    ~LegacyContext();
    LegacyContext(const LegacyContext &) = delete;
    LegacyContext &operator=(const LegacyContext &) = delete;
    // nullptr when the context or a provider could not be made.
    OSSL_LIB_CTX *get() const { return usable_ ? context_ : nullptr; }

private:
    OSSL_LIB_CTX *context_ = nullptr;
    OSSL_PROVIDER *default_ = nullptr;
    OSSL_PROVIDER *legacy_ = nullptr;
    bool usable_ = false;
};

struct SmimeKeys {
    // Declared first, so that it goes after the key and certificate made in it.
    std::unique_ptr<LegacyContext> legacyContext;
    std::unique_ptr<X509, FreeCertificate> certificate;
    std::unique_ptr<EVP_PKEY, FreeKey> key;
};

} // namespace qp::exh
