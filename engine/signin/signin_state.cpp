// Sign-in state values, PKCE pairs and the process-wide sign-in flags.
#include "engine/signin/signin_state.h"

#include <openssl/evp.h>

#include <array>

#include "engine/services/base64.h"
#include "platform/random_bytes.h"

namespace qp::engine {

namespace {

// URL-safe Base64 without the "=" padding.
std::string base64UrlUnpadded(std::string_view bytes) {
    // 32 bytes encode to 44 characters, the last one "=", which leaves 43.
    std::string text = encodeBase64(bytes, true);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

} // namespace

Result<std::uint32_t> newSignInState() {
    // Draws again when the masked value is 0, so only a failed draw ends the loop without a
    // number.
    for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        if (Status drawn = platform::randomBytes(bytes); !drawn.ok())
            return drawn.withContext("cannot make a sign-in state");
        // The casts come before the shifts because a byte promotes to a signed int, which a shift
        // by 24 could overflow. The mask clears the top bit: ff ff ff ff gives 0x7fffffff, while
        // 80 00 00 00 gives 0 and is drawn again.
        std::uint32_t value = (static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3]) &
                              0x7fffffffu;
        if (value != 0)
            return value;
    }
}

std::string pkceChallenge(const std::string &verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The empty text stands for failure; a digest that worked never encodes to an empty text, so
    // newPkcePair can test for it.
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return base64UrlUnpadded(std::string_view(reinterpret_cast<const char *>(digest), length));
}

Result<PkcePair> newPkcePair() {
    std::array<std::uint8_t, 32> bytes{};
    if (Status drawn = platform::randomBytes(bytes); !drawn.ok())
        return drawn.withContext("cannot make a PKCE verifier");
    PkcePair pair;
    pair.verifier = base64UrlUnpadded(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    // The hash covers the verifier's 43 characters as sent, not the 32 raw bytes.
    pair.challenge = pkceChallenge(pair.verifier);
    if (pair.challenge.empty())
        return Result<PkcePair>::failure("cannot make a PKCE challenge: SHA-256 is not available");
    return pair;
}

SignInProcessFlags &signInProcessFlags() {
    static SignInProcessFlags flags;
    return flags;
}

} // namespace qp::engine
