// The scopes the Microsoft sign-ins ask for.
#pragma once

#include <string>

namespace qp::engine {

// The two scopes of a browser sign-in: the authorization request's (first)
// and the Graph token request's (second).
struct MicrosoftScopes {
    std::string first;
    std::string second;
};

// For an account kind and the choices of the call: the IMAP option word,
// Graph mode ("/graph" after the address) and the job's /D339 text. Graph
// mode overrides the IMAP scope; consumer accounts and Graph mode ask for
// the second scope in the authorization request too; /D339 adds
// " Group.ReadWrite.All" to both.
MicrosoftScopes browserSignInScopes(bool consumer, bool imap, bool graph, bool d339);

// The scope of a refresh-token request for an IMAP token.
std::string imapRefreshScope(bool consumer);
// The scope of an app-only request for an IMAP token.
std::string imapAppOnlyScope();
// The scope of the drive lookups' refresh-token requests.
inline constexpr const char *kDriveRefreshScope = "offline_access user.read Files.ReadWrite.All";

} // namespace qp::engine
