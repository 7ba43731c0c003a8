// Service-account keys, JWT assembly and RS256 signatures.
#include "engine/signin/google_service_key.h"

#include <cjson/cJSON.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <new>

#include "engine/services/base64.h"

namespace qp::engine {

namespace {

// Turns a service account's key and claims into a signed token request. Key material enters
// through one of two loaders, for PEM text or PKCS#12 data, which share one outcome type and hand
// on RSA keys alone. The loaded key and the signing input then go to the signer, and its signature
// becomes the last part of the JWT. A PKCS#12 key carries its library context with it, because the
// signer has to work in the context that key was loaded in.
constexpr long long kTokenLifetimeSeconds = 3600;

// The library context of PKCS#12 decoding: the default provider for the
// modern ciphers and the MAC, the legacy one for RC2-40 and friends. Made
// once; it lives as long as the process, as do keys loaded through it.
OSSL_LIB_CTX *pkcs12LibraryContext() {
    // Initialization of a local static runs once even when threads race for it. A failed creation
    // is kept as null too and not tried again.
    static OSSL_LIB_CTX *context = [] {
        OSSL_LIB_CTX *made = OSSL_LIB_CTX_new();
        if (!made)
            return made;
        (void)OSSL_PROVIDER_load(made, "default");
        // Without the legacy module only modern PKCS#12 files open.
        (void)OSSL_PROVIDER_load(made, "legacy");
        return made;
    }();
    return context;
}

// Makes `context` the calling thread's default while it lives, for the
// PKCS#12 calls that take no library context of their own.
class DefaultContextScope {
public:
    // The swap returns the context that was the thread's default before, which the destructor puts
    // back on every way out of the enclosing block.
    explicit DefaultContextScope(OSSL_LIB_CTX *context) : previous_(OSSL_LIB_CTX_set0_default(context)) {}
    ~DefaultContextScope() { (void)OSSL_LIB_CTX_set0_default(previous_); }
    DefaultContextScope(const DefaultContextScope &) = delete;
    DefaultContextScope &operator=(const DefaultContextScope &) = delete;

private:
    OSSL_LIB_CTX *previous_;
};

struct BioRelease {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

std::string base64UrlWithPadding(std::string_view bytes) { return encodeBase64(bytes, true); }

std::string compactClaims(const ServiceAccountClaims &claims) {
    cJSON *object = cJSON_CreateObject();
    if (!object)
        throw std::bad_alloc();
    cJSON_AddStringToObject(object, "aud", claims.audience.c_str());
    // Issued at 1700000000, the token expires at 1700003600. cJSON stores numbers as doubles,
    // which hold second counts of this size exactly.
    cJSON_AddNumberToObject(object, "exp", static_cast<double>(claims.issuedAt + kTokenLifetimeSeconds));
    cJSON_AddNumberToObject(object, "iat", static_cast<double>(claims.issuedAt));
    cJSON_AddStringToObject(object, "iss", claims.issuer.c_str());
    cJSON_AddStringToObject(object, "scope", claims.scope.c_str());
    cJSON_AddStringToObject(object, "prn", claims.subject.c_str());
    char *printed = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    if (!printed)
        throw std::bad_alloc();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

} // namespace

KeyLoadOutcome loadPemPrivateKey(std::string_view pem, ServiceLog &log) {
    KeyLoadOutcome outcome;
    ERR_clear_error();
    // The BIO reads the caller's bytes in place, and the explicit length means that `pem` needs no
    // terminating NUL.
    std::unique_ptr<BIO, BioRelease> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (bio)
        outcome.key.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!outcome.key.key) {
        log.line("QP Error: cannot evaluate json key value");
        outcome.result = 1;
        return outcome;
    }
    if (!EVP_PKEY_is_a(outcome.key.key.get(), "RSA")) {
        log.line("debug: rsa_key is null");
        // The key is dropped so that result 3 never comes with a usable key.
        outcome.key.key.reset();
        outcome.result = 3;
    }
    return outcome;
}

KeyLoadOutcome loadPkcs12PrivateKey(std::string_view der, const std::string &password, ServiceLog &log) {
    KeyLoadOutcome outcome;
    OSSL_LIB_CTX *context = pkcs12LibraryContext();
    DefaultContextScope scope(context);
    // Empties the thread's error queue, so that the code logged after a failed parse cannot stem
    // from an earlier OpenSSL call.
    ERR_clear_error();
    // d2i_PKCS12 advances the pointer it is given, so it gets this local one.
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &bytes, static_cast<long>(der.size()));
    if (!p12)
        log.line("debug: d2i_PKCS12 is NULL");
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    // Data that did not decode counts as a failed parse, so both failures share the branch below
    // and give result 2.
    const int parsed = p12 ? PKCS12_parse(p12, password.c_str(), &key, &certificate, nullptr) : 0;
    PKCS12_free(p12);
    X509_free(certificate);
    if (parsed != 1) {
        unsigned long code = ERR_peek_last_error();
        char reason[256] = "";
        ERR_error_string_n(code, reason, sizeof reason);
        log.format("debug: PKCS12_parse error: %ld (%s)", static_cast<long>(code), reason);
        EVP_PKEY_free(key);
        outcome.result = 2;
        return outcome;
    }
    // Ownership passes to the outcome before the checks, so the returns below need no explicit
    // free.
    outcome.key.key.reset(key);
    outcome.key.libraryContext = context;
    // A parse can succeed on a file that holds no private key, such as one with certificates
    // alone.
    if (!key) {
        log.line("pkey is null!");
        log.line("debug: rsa_key is null");
        outcome.result = 3;
        return outcome;
    }
    if (!EVP_PKEY_is_a(key, "RSA")) {
        log.line("debug: rsa_key is null");
        outcome.key.key.reset();
        outcome.result = 3;
    }
    return outcome;
}

std::optional<std::string> signRs256(const SigningKey &key, std::string_view text, ServiceLog &log) {
    ERR_clear_error();
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    if (!digest)
        throw std::bad_alloc();
    std::string signature;
    std::size_t length = 0;
    // `libraryContext` is null for PEM keys, which selects OpenSSL's default context. `step` holds
    // the code of the last call made, and each later call runs only after a 1, so the digest is
    // freed in one place.
    int step = EVP_DigestSignInit_ex(digest, nullptr, "SHA256", key.libraryContext, nullptr, key.key.get(), nullptr);
    if (step == 1)
        step =
            EVP_DigestSign(digest, nullptr, &length, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    if (step == 1) {
        signature.resize(length);
        step = EVP_DigestSign(digest, reinterpret_cast<unsigned char *>(signature.data()), &length,
                              reinterpret_cast<const unsigned char *>(text.data()), text.size());
        // The second call sets `length` to the bytes really written, which may be fewer than the
        // size reported first.
        signature.resize(length);
    }
    EVP_MD_CTX_free(digest);
    if (step != 1) {
        log.format("debug: RSA-sign return: %d", step);
        return std::nullopt;
    }
    return signature;
}

std::string serviceAccountSigningInput(const ServiceAccountClaims &claims) {
    // The signature covers this encoded text, not the JSON, so the same string must go unchanged
    // to both signRs256 and signedJwt.
    return base64UrlWithPadding(R"({"alg":"RS256","typ":"JWT"})") + "." + base64UrlWithPadding(compactClaims(claims));
}

std::string signedJwt(const std::string &signingInput, std::string_view signature) {
    return signingInput + "." + base64UrlWithPadding(signature);
}

} // namespace qp::engine
