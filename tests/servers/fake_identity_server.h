// The fake Microsoft identity platform and Graph (fake_identity.py) for one
// test: started with its configuration as JSON (the application, users,
// drives, scripted token answers; see fake_identity.py), serving with a
// certificate of the test CA on one or more ports, its redirect page
// leaving codes in a relay folder, and the mailbox, OneDrive and SharePoint
// libraries of a seed folder. Stopped by the destructor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class FakeIdentityServer {
public:
    // `relayRoot` is the folder the redirect page writes codes into ("" for
    // none); `listeners` ports are opened; `seedFolder` holds the mailbox
    // user's mail folders and drives (graph_mailbox.py; "" for an empty
    // mailbox).
    FakeIdentityServer(const std::string &configJson, const std::string &relayRoot, int listeners = 1,
                       const std::string &seedFolder = "");

    bool running() const { return !ports_.empty(); }
    const std::string &why() const { return why_; }
    // "127.0.0.1:<port>" of listener `index`: what a host setting names.
    std::string host(int index = 0) const;
    // The redirect page on the first listener.
    std::string redirectUrl() const { return "https://" + host(0) + "/signin/redirect"; }

    // An app-only access token of the client-credentials grant for an app
    // of the configuration's "apps" ("" when the grant fails).
    std::string appToken(const std::string &tenant, const std::string &clientId, const std::string &secret) const;
    // A user's access token from one of the configuration's "refresh_tokens"
    // (the refresh grant with the client, its secret for the tenant segment
    // and this server's redirect page); "" when the grant fails.
    std::string userToken(const std::string &tenant, const std::string &clientId, const std::string &secret,
                          const std::string &refreshToken) const;
    // The token endpoint's access token for a grant's form fields ("" when
    // the grant fails).
    std::string grantToken(const std::string &tenant,
                           const std::vector<std::pair<std::string, std::string>> &form) const;

    std::vector<RecordedRequest> requests() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    std::vector<int> ports_;
    std::string why_;
};

// The "user" browser script (signin_user.py) that tests set as $QP_BROWSER.
std::string signInUserScript();

} // namespace qp::test
