// The largest message the mailbox takes, from Graph's mail tips: the
// engine's GlobalMaxMessageSize (global slot 15) unless /MAXMSGSIZE set it.
#pragma once

#include <cstdint>
#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Microsoft's limit when the mail tips name none.
inline constexpr std::int64_t kDefaultMaxMessageSize = 20'000'000;

// "https://<graphHost>/v1.0/users/<upn>/getMailTips", the address escaped
// so that it stays one path segment.
std::string mailTipsUrl(const std::string &graphHost, const std::string &upn);
// {"EmailAddresses":["<upn>"],"MailTipsOptions":"maxMessageSize"}
std::string mailTipsBody(const std::string &upn);
// The "maxMessageSize" of the first element of "value"; the default when
// the answer has none or 0.
std::int64_t maxMessageSizeOf(const std::string &json);

// Asks for the mail tips of gUPN (the answer goes to "mailtips.js" in the
// work folder) and sets or reports the engine's limit; an answer other
// than 200 is only logged.
void retrieveMailTips(EwsState &state);

} // namespace qp::ews
