// The fake Google OAuth service, Gmail profile and Drive (fake_google.py)
// for one test, the viewer stand-in, and the throw-away service-account key
// the tests sign with.
#pragma once

#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class FakeGoogleServer {
public:
    // Started with its configuration as JSON (see fake_google.py); its
    // redirect page writes codes into `relayRoot` ("" for none).
    FakeGoogleServer(const std::string &configJson, const std::string &relayRoot)
        : FakeGoogleServer("fake_google.py", configJson, relayRoot) {}

protected:
    // A fake of the same command line and request log (fake_zoho.py), with
    // `extra` arguments after it.
    FakeGoogleServer(const std::string &script, const std::string &configJson, const std::string &relayRoot,
                     const std::vector<std::string> &extra = {});

public:
    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    // "127.0.0.1:<port>": what the host settings name.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string redirectUrl() const { return "https://" + host() + "/signin/redirect"; }
    std::string tokenUrl() const { return "https://" + host() + "/o/oauth2/token"; }

    std::vector<RecordedRequest> requests() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

// The fake Zoho accounts service and Zoho Mail account list
// (fake_zoho.py): the same command line, redirect page and request log;
// with a seed folder also the first user's Zoho account (mail folders,
// calendars, contacts, tasks; zoho_account.py), whose requests the log
// marks "undescribed" or "refused" (RecordedRequest::mark).
class FakeZohoServer : public FakeGoogleServer {
public:
    FakeZohoServer(const std::string &configJson, const std::string &relayRoot, const std::string &seedFolder = "")
        : FakeGoogleServer("fake_zoho.py", configJson, relayRoot,
                           seedFolder.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{"--seed", seedFolder}) {}
};

// The viewer stand-in (tfshow_standin.py): a test links it into the program
// folder as "tfshow".
std::string viewerStandInScript();

// One service-account key per test program, made on first use
// (make_google_keys.py), for the address below and the password below.
class GoogleTestKeys {
public:
    static constexpr const char *kAddress = "migrator@quorvane-test.iam.gserviceaccount.com";
    static constexpr const char *kPassword = "notasecret";

    bool ready() const { return ready_; }
    const std::string &why() const { return why_; }
    std::string file(const std::string &name) const { return folder_.file(name); }
    std::string publicKey() const { return file("public.pem"); }
    std::string jsonKey() const { return file("key.json"); }
    std::string legacyPkcs12() const { return file("legacy.p12"); }
    std::string modernPkcs12() const { return file("modern.p12"); }
    std::string ecPkcs12() const { return file("ec.p12"); }

private:
    friend const GoogleTestKeys &googleTestKeys();
    GoogleTestKeys();
    TempDir folder_;
    bool ready_ = false;
    std::string why_;
};

const GoogleTestKeys &googleTestKeys();

} // namespace qp::test
