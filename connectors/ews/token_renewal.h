// When the access tokens of modern authentication are renewed: the readers
// and writers ask before each batch of requests, and the sign-in runs again
// once the token's lifetime has passed.
#pragma once

#include <cstdint>
#include <functional>

#include "connectors/ews/token_lifetime.h"

namespace qp::ews {

// The renewal times of one logon.
struct TokenRenewal {
    int lifetimeSeconds = kInitialTokenLifetime; // gTokenLifetime, set by each sign-in
    std::int64_t expiry = 0;                     // gTokenExpiry, Unix seconds of the next renewal
};

// The platform clock's time in Unix seconds.
std::int64_t tokenClockSeconds();

// After a sign-in that started at `startSeconds`: the next renewal is the
// lifetime later.
void scheduleTokenRenewal(TokenRenewal &renewal, std::int64_t startSeconds);

// RefreshTokenIfExpired without the logon state: nothing without modern
// authentication (`oauth`) or before the expiry; else logs "Getting new
// authorization code after %d seconds", runs `signIn` (which drops the old
// tokens and headers, signs in and may set a new lifetime), and schedules
// the next renewal from the time the check started. True when it signed
// in again.
bool renewTokenIfExpired(TokenRenewal &renewal, bool oauth, const std::function<void()> &signIn);

} // namespace qp::ews
