// When the access tokens are renewed.
#include "connectors/ews/token_renewal.h"

#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"

namespace qp::ews {

// Keeps a token's age by the platform clock: the stored expiry is compared with the current
// second, and reaching it runs the sign-in and sets the next expiry.
std::int64_t tokenClockSeconds() { return platform::unixSecondsFromTicks(platform::clock().nowTicks()); }

void scheduleTokenRenewal(TokenRenewal &renewal, std::int64_t startSeconds) {
    renewal.expiry = startSeconds + renewal.lifetimeSeconds;
}

bool renewTokenIfExpired(TokenRenewal &renewal, bool oauth, const std::function<void()> &signIn) {
    if (!oauth)
        return false;
    const std::int64_t now = tokenClockSeconds();
    if (now < renewal.expiry)
        return false;
    com_Log("Getting new authorization code after %d seconds", renewal.lifetimeSeconds);
    signIn();
    // Reads the lifetime after signIn has run, so one set there counts at once.
    scheduleTokenRenewal(renewal, now);
    return true;
}

} // namespace qp::ews
