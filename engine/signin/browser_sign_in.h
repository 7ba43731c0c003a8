// The browser step of every interactive sign-in: the authorize URL goes to
// the platform's opener ($QP_BROWSER), the step waits until that command
// has exited, asks the user whether the sign-in worked (a Yes/No box whose
// answer comes from configuration), and on Yes collects the code from the
// relay (`FetchRelayedCode`).
#pragma once

#include <cstdint>
#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/microsoft_settings.h"
#include "engine/signin/relay_fetch.h"

namespace qp::engine {

struct BrowserSignIn {
    std::string url;           // the authorize URL
    std::string question;      // the Yes/No question
    std::string caption;       // its title
    std::string noAnswerLine;  // logged when the user answers No
    std::string yesAnswerLine; // logged when the user answers Yes ("" for none)
};

enum class BrowserOutcome {
    Code,       // the relay gave a code (it may be empty)
    AnsweredNo, // the user said it did not work
    RelayFailed // the code could not be fetched
};

struct BrowserResult {
    BrowserOutcome outcome = BrowserOutcome::AnsweredNo;
    std::string code;
};

BrowserResult signInWithBrowser(const BrowserSignIn &request, std::uint32_t state, const SignInRelay &relay,
                                const RelayFetchOptions &fetch, TransferState &transfer, const TransferOptions &options,
                                ServiceLog &log);

} // namespace qp::engine
