// What every browser sign-in of the engine shares before it starts: the
// state value that ties the answer to the request and names the relay file
// (`SignInState`), the PKCE pair that binds the code to this process, and
// the process-wide flags the sign-ins keep (`InteractiveSignIn`, the debug
// lines an option word turned on).
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace qp::engine {

// A fresh random number for one sign-in, from the kernel's generator: at
// most 0x7fffffff and never 0, written in decimal wherever it appears (the
// authorize request's "state", the relay file's name). A new one for every
// sign-in, so no one can guess the relay file of an account's next sign-in.
[[nodiscard]] Result<std::uint32_t> newSignInState();

// The PKCE pair of one code request (RFC 7636, method S256): the verifier,
// 43 characters of the URL-safe Base64 alphabet from 32 random bytes, and
// its challenge, the unpadded URL-safe Base64 form of its SHA-256 digest.
struct PkcePair {
    std::string verifier;
    std::string challenge;
};
[[nodiscard]] Result<PkcePair> newPkcePair();
// The S256 challenge of a verifier.
std::string pkceChallenge(const std::string &verifier);

// Flags that keep their value for the rest of the process once set.
struct SignInProcessFlags {
    // On: a browser sign-in opens the user's browser and the code comes
    // back through the relay. /D318 or the option word "D318" turns it off.
    bool InteractiveSignIn = true;
    // The option word "DEBUG" turned the sign-ins' debug lines on.
    bool debugLines = false;
};
SignInProcessFlags &signInProcessFlags();

} // namespace qp::engine
