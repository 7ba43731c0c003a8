// The browser step of interactive sign-ins.
#include "engine/signin/browser_sign_in.h"

#include "platform/message_box.h"
#include "platform/process.h"

namespace qp::engine {

BrowserResult signInWithBrowser(const BrowserSignIn &request, std::uint32_t state, const SignInRelay &relay,
                                const RelayFetchOptions &fetch, TransferState &transfer, const TransferOptions &options,
                                ServiceLog &log) {
    // The question only makes sense once the user is done with the browser:
    // the opener command is waited for.
    Result<int> opened = platform::openWithOpenerAndWait(request.url);
    if (!opened.ok())
        log.format("QP Warning: cannot open the browser: %s", opened.message().c_str());
    platform::MessageBoxButton answer =
        platform::messageBoxes().show(request.question, request.caption, platform::MessageBoxButton::Yes);
    BrowserResult result;
    if (answer != platform::MessageBoxButton::Yes) {
        log.line(request.noAnswerLine);
        result.outcome = BrowserOutcome::AnsweredNo;
        return result;
    }
    if (!request.yesAnswerLine.empty())
        log.line(request.yesAnswerLine);
    Result<std::string> code = FetchRelayedCode(state, relay, fetch, transfer, options, log);
    if (!code.ok()) {
        result.outcome = BrowserOutcome::RelayFailed;
        return result;
    }
    result.outcome = BrowserOutcome::Code;
    result.code = std::move(code.value());
    return result;
}

} // namespace qp::engine
