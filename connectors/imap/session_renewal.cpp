// Renewing the IMAP session by time or by bytes.
#include "connectors/imap/session_renewal.h"

#include <ctime>
#include <thread>

#include "connectors/imap/session_end.h"
#include "connectors/imap/transport.h"
#include "qp/com_log.h"

namespace qp::imap {
namespace {

constexpr int kRenewalTries = 3;

} // namespace

RenewalCause SessionRenewalDue(ImapState &state) {
    ImapSettings &s = state.settings;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Time is tested before bytes, so when both are due the byte count stays and is found at a
    // later call.
    if ((s.gGmail || s.gRenewByTime) && now >= s.gRenewTime) {
        s.gRenewTime = now + s.gRenewSeconds;
        return RenewalCause::Time;
    }
    // A limit of 0 turns renewal by bytes off.
    if (s.gMaxIMAPBytes != 0 && state.reader.gSessionBytes > s.gMaxIMAPBytes)
        return RenewalCause::Bytes;
    return RenewalCause::None;
}

bool RestartSession(ImapState &state) {
    // Cleared before the logout, so even a failed restart does not leave the byte limit exceeded.
    state.reader.gSessionBytes = 0;
    (void)ImapLogout(state);
    for (int attempt = 0; attempt < kRenewalTries; ++attempt) {
        // The pause also comes before the first attempt, right after the old connection was
        // closed.
        std::this_thread::sleep_for(state.reader.renewalPause);
        if (Reconnect(state) == 0)
            return true;
        com_Log("QP Info: Reconnect failed, trying again after 5 seconds");
    }
    return false;
}

} // namespace qp::imap
