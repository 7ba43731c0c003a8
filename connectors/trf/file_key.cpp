// PBKDF2-HMAC-SHA256 through nettle. Every run derives the key once per
// Transport File it opens or creates, and nettle's loop keeps the keyed
// HMAC states and copies them per iteration, where OpenSSL's EVP interface
// copies and wipes whole digest contexts: the same key in about half the time.
#include "connectors/trf/file_key.h"

#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <string>

namespace qp::trf {

std::string_view keyPassword(std::string_view password) {
    if (auto nul = password.find('\0'); nul != std::string_view::npos)
        password = password.substr(0, nul);
    return password.substr(0, PasswordLimit);
}

Result<FileKeyMaterial> deriveFileKey(std::string_view password, std::span<const std::uint8_t, SaltSize> salt) {
    std::string text(keyPassword(password));
    std::array<std::uint8_t, FileKeySize + KeyCheckSize> derived{};
    pbkdf2_hmac_sha256(text.size(), reinterpret_cast<const std::uint8_t *>(text.data()), KeyDerivationIterations,
                       salt.size(), salt.data(), derived.size(), derived.data());
    OPENSSL_cleanse(text.data(), text.size());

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
