// `com_GoogleAuthenticate` inside: a user's Google access token, renewed
// from a refresh key (the caller's, or the one kept in the
// `RefreshTokenStore`), or got through a new sign-in: in the user's browser
// with the code coming back through the relay, or in the viewer program
// "tfshow" when interactive sign-ins are off. A new sign-in is checked
// against the Gmail profile of the account and its refresh key kept
// (scrambled) or handed back to the caller.
#pragma once

#include <optional>
#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/google_scopes.h"
#include "platform/registry_store.h"
#include "platform/settings.h"

namespace qp::engine {

struct GoogleSignInOptions {
    TransferOptions transfer;
    bool consoleJob = false; // /QPC without /QPLT: no new sign-in, the machine's stored keys
    GoogleScopeChoice scopes;
    std::string tempFolder;    // the temporary folder: the code file, the relay copy (ends in "/")
    std::string programFolder; // the running program's folder (ends in "/")
    std::string exeDir;        // `GlobalExeDir` (ends in "/")
};

// What a sign-in changes in the job for later calls.
struct GoogleJobState {
    std::string &scopeLetters; // the scope letter set (Vault mode adds to it)
    bool &skipStoredKeyOnce;   // the /D241 one-shot flag
    bool &debug;               // /DEBUG, set by the "GENERATE" words
    bool &curlDebug;           // /CURLDEBUG, set by the "GENERATE" words
    std::string &workDir;      // `GlobalWorkDir`: generate mode moves it to the temporary folder
};

struct GoogleSignInOutcome {
    int result = 0;
    std::string account; // the account without "RCLONE|" and trailing white space
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshKey; // generate mode: the new refresh key ("" when none came)
};

// Results: 0 a token; 2 a new sign-in was needed in a console job; 4 every
// other failure (logged). Every output fits SignInBufferSize with its NUL.
GoogleSignInOutcome GoogleAuthenticate(const std::string &account, const std::string &refreshKey,
                                       GoogleSignInOptions options, GoogleJobState &job,
                                       const platform::Settings &settings, platform::RegistryStore &registry,
                                       TransferState &transfer, ServiceLog &log);

} // namespace qp::engine
