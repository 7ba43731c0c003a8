// `com_YahooAuthenticate` inside: shows Yahoo's OAuth 2.0 authorization
// page in the user's browser for the sign-in tool and asks whether the
// sign-in worked. No code is exchanged and no token obtained.
#pragma once

#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "platform/settings.h"

namespace qp::engine {

// The page's URL for the installation's consumer key.
std::string yahooAuthorizationUrl(const platform::Settings &settings);

// 0 after the page was shown (whatever the user answers; nothing is shown
// when interactive sign-ins are off); 1 the transfer library failed to
// start.
int YahooAuthenticate(const std::string &address, const TransferOptions &options, const platform::Settings &settings,
                      TransferState &transfer, ServiceLog &log);

} // namespace qp::engine
