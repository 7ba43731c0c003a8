// `com_zohoAuthenticate` inside: a Zoho Mail access token, renewed from a
// refresh key (the caller's, or the one kept in the `RefreshTokenStore`)
// or got through a sign-in in the user's browser with the code coming back
// through the relay; then the account list of Zoho Mail must show the
// account being migrated, whose account identifier comes back.
#pragma once

#include <optional>
#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "platform/registry_store.h"
#include "platform/settings.h"

namespace qp::engine {

struct ZohoSignInOptions {
    TransferOptions transfer;
    bool consoleJob = false; // /QPC without /QPLT: the machine's stored keys
    std::string tempFolder;  // the temporary folder: the code file, the relay copy (ends in "/")
};

struct ZohoSignInOutcome {
    int result = 4;
    std::string account; // without trailing blanks, tabs, CR and LF
    std::optional<std::string> accessToken;
    std::optional<std::string> accountId;
};

// Results: 0 signed in and the mailbox is the account's (case aside); 4
// every failure (logged where the fault is understood). `skipStoredKeyOnce`
// is the /D241 one-shot flag: when set it is cleared and no renewal is
// tried. `refreshKey` is a refresh token in the scrambled "~" form, or "".
ZohoSignInOutcome ZohoAuthenticate(const std::string &account, const std::string &refreshKey,
                                   const ZohoSignInOptions &options, bool &skipStoredKeyOnce,
                                   const platform::Settings &settings, platform::RegistryStore &registry,
                                   TransferState &transfer, ServiceLog &log);

// The Zoho scope list, unescaped.
std::string zohoScope();

} // namespace qp::engine
