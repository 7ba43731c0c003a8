// The Yahoo authorization page.
#include "engine/signin/yahoo_sign_in.h"

#include "engine/services/http_transfer.h"
#include "engine/signin/signin_http.h"
#include "engine/signin/signin_state.h"
#include "engine/signin/zoho_yahoo_settings.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace qp::engine {

std::string yahooAuthorizationUrl(const platform::Settings &settings) {
    const YahooSettings yahoo = yahooSettings(settings);
    return yahoo.authorizationUrl() + "?client_id=" + percentEscape(yahoo.clientId) +
           "&redirect_uri=oob&response_type=code&language=en-us";
}

int YahooAuthenticate(const std::string &address, const TransferOptions &options, const platform::Settings &settings,
                      TransferState &transfer, ServiceLog &log) {
    log.format("in com_YahooAuthenticate for user %s", address.c_str());
    if (!startSignInContext(transfer, options, log)) {
        log.line("QP Warning: Error in curl init");
        return 1;
    }
    ClosingTransferContext context(transfer);
    const std::string url = yahooAuthorizationUrl(settings);
    log.format("debug2: Yahoo auth url: %s", url.c_str());
    if (signInProcessFlags().InteractiveSignIn) {
        // The question only makes sense once the user is done with the
        // browser: the opener command is waited for.
        Result<int> opened = platform::openWithOpenerAndWait(url);
        if (!opened.ok())
            log.format("QP Warning: cannot open the browser: %s", opened.message().c_str());
        // The answer changes nothing: the sign-in tool only shows the page.
        (void)platform::messageBoxes().show("Was your authentication to Yahoo successful?", "Authentication Result",
                                            platform::MessageBoxButton::Yes);
    }
    return 0;
}

} // namespace qp::engine
