// PBKDF2-HMAC-SHA256 through OpenSSL's EVP key-derivation interface.
#include "connectors/trf/file_key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qp::trf {

std::string_view keyPassword(std::string_view password) {
    if (auto nul = password.find('\0'); nul != std::string_view::npos)
        password = password.substr(0, nul);
    return password.substr(0, PasswordLimit);
}

Result<FileKeyMaterial> deriveFileKey(std::string_view password, std::span<const std::uint8_t, SaltSize> salt) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr), EVP_KDF_free);
    if (!kdf)
        return Result<FileKeyMaterial>::failure("the cryptographic library offers no PBKDF2");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!context)
        return Result<FileKeyMaterial>::failure("cannot start the key derivation");

    std::string text(keyPassword(password));
    unsigned iterations = KeyDerivationIterations;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, text.data(), text.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t *>(salt.data()), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    std::array<std::uint8_t, FileKeySize + KeyCheckSize> derived{};
    int ok = EVP_KDF_derive(context.get(), derived.data(), derived.size(), params);
    OPENSSL_cleanse(text.data(), text.size());
    if (ok != 1)
        return Result<FileKeyMaterial>::failure("the key derivation failed");

    FileKeyMaterial material;
    std::copy_n(derived.begin(), FileKeySize, material.key.begin());
    std::copy_n(derived.begin() + FileKeySize, KeyCheckSize, material.check.begin());
    OPENSSL_cleanse(derived.data(), derived.size());
    return material;
}

bool keyCheckMatches(std::span<const std::uint8_t, KeyCheckSize> a, std::span<const std::uint8_t, KeyCheckSize> b) {
    return CRYPTO_memcmp(a.data(), b.data(), KeyCheckSize) == 0;
}

} // namespace qp::trf
