// The private keys of Google service accounts and the RS256 signature of
// their token requests, through OpenSSL 3's EVP interfaces.
//
// A key comes as PEM text (the "private_key" of a JSON key) or as PKCS#12
// data opened with a password. Google issues its .p12 keys with legacy
// encryption (RC2-40, 3DES), which OpenSSL 3 refuses by default, so PKCS#12
// data is decoded in a library context of its own that holds OpenSSL's
// legacy provider besides the default one; the rest of the process keeps
// the default set.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/services/service_log.h"

namespace qp::engine {

struct EvpKeyRelease {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

// A loaded RSA private key and the library context its provider lives in
// (nullptr: OpenSSL's default context).
struct SigningKey {
    std::unique_ptr<EVP_PKEY, EvpKeyRelease> key;
    OSSL_LIB_CTX *libraryContext = nullptr;
};

// Loading results follow the service-account token's codes: 0 loaded;
// 1 the PEM key cannot be loaded; 2 the PKCS#12 data cannot be parsed with
// the password (the OpenSSL reason logged); 3 no RSA private key in it.
struct KeyLoadOutcome {
    int result = 0;
    SigningKey key;
};

KeyLoadOutcome loadPemPrivateKey(std::string_view pem, ServiceLog &log);
KeyLoadOutcome loadPkcs12PrivateKey(std::string_view der, const std::string &password, ServiceLog &log);

// RSASSA-PKCS1-v1_5 with SHA-256 over `text`; nothing (logged) when the
// signature fails.
std::optional<std::string> signRs256(const SigningKey &key, std::string_view text, ServiceLog &log);

// The claims of a service account's token request.
struct ServiceAccountClaims {
    std::string audience;   // Google's token URL
    long long issuedAt = 0; // seconds since 1970
    std::string issuer;     // the service account
    std::string scope;      // the scope text, unescaped
    std::string subject;    // the user ("prn")
};

// The JWT's first two parts: {"alg":"RS256","typ":"JWT"} and the compact
// claims {"aud","exp" (issue time + 3600),"iat","iss","scope","prn"}, each
// in URL-safe Base64 with its "=" padding kept, joined by ".".
std::string serviceAccountSigningInput(const ServiceAccountClaims &claims);

// The signed JWT: the signing input, ".", the signature in URL-safe Base64
// with its padding.
std::string signedJwt(const std::string &signingInput, std::string_view signature);

} // namespace qp::engine
