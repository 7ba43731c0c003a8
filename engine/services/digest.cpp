// MD5 and SHA-1 on OpenSSL's EVP interface.
#include "engine/services/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace qp::engine {

namespace {

const EVP_MD *digestFor(DigestContext::Algorithm algorithm) {
    return algorithm == DigestContext::Algorithm::Md5 ? EVP_md5() : EVP_sha1();
}

// The digest contexts cannot do without OpenSSL; failing to set one up means
// the library is unusable (out of memory, or MD5 refused by a FIPS-only
// configuration), and no caller could go on with a wrong digest.
void require(int ok) {
    if (ok != 1)
        std::abort();
}

} // namespace

DigestContext::DigestContext(Algorithm algorithm) : algorithm_(algorithm), context_(EVP_MD_CTX_new()) {
    if (!context_)
        std::abort();
    start();
}

DigestContext::~DigestContext() { EVP_MD_CTX_free(context_); }

void DigestContext::start() { require(EVP_DigestInit_ex(context_, digestFor(algorithm_), nullptr)); }

void DigestContext::update(const void *bytes, std::size_t length) {
    if (length == 0)
        return;
    require(EVP_DigestUpdate(context_, bytes, length));
}

void DigestContext::finish(std::uint8_t *out) {
    unsigned int written = 0;
    require(EVP_DigestFinal_ex(context_, out, &written));
    start();
}

Md5Digest Md5::finish() {
    Md5Digest digest{};
    context_.finish(digest.data());
    return digest;
}

Sha1Digest Sha1::finish() {
    Sha1Digest digest{};
    context_.finish(digest.data());
    return digest;
}

Md5Digest md5Of(std::string_view bytes) {
    Md5 md5;
    md5.update(bytes);
    return md5.finish();
}

Sha1Digest sha1Of(std::string_view bytes) {
    Sha1 sha1;
    sha1.update(bytes);
    return sha1.finish();
}

std::string digestHex(const std::uint8_t *digest, std::size_t length, bool upperCase) {
    const char *digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace qp::engine
