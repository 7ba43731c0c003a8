// `com_EWSAuthServiceAcct` inside: an IMAP token without a browser, from a
// stored refresh token (the built-in application) or app-only for a
// tenant, handed back as the Base64 SASL XOAUTH2 text the IMAP connector
// sends.
#pragma once

#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/microsoft_sign_in.h"
#include "platform/settings.h"

namespace qp::engine {

struct ServiceAccountRequest {
    std::string address;
    std::string tenant;       // app-only: the tenant of the token URL
    std::string clientId;     // app-only
    std::string clientSecret; // app-only
    std::string refreshToken; // empty: app-only
};

struct ServiceAccountOutcome {
    int result = 0; // 1 token obtained, 0 failure
    std::string saslText;
    int expirySeconds = 0;
};

// The lifetime a caller is told: "expires_in" less 300 when above 300,
// 3200 when the answer gives none (or the result is 0).
int serviceAccountExpiry(const std::optional<long long> &expiresIn);

// "user=<address>\1auth=Bearer <token>\1\1" in Base64.
std::string xoauth2SaslText(const std::string &address, const std::string &token);

ServiceAccountOutcome EWSAuthServiceAcct(const ServiceAccountRequest &request, const MicrosoftSignInOptions &options,
                                         const platform::Settings &settings, TransferState &transfer, ServiceLog &log);

} // namespace qp::engine
