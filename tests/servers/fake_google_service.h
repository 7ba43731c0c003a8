// The fake Google service of the Google connector's tests
// (fake_google.py --seed): one HTTPS listener per host role, every request
// checked against Google's discovery documents, seeded Gmail accounts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/recorded_requests.h"
#include "tests/support/test_support.h"

namespace qp::test {

class FakeGoogleService {
public:
    // Started from a seed folder (one folder of .eml files per account, an
    // optional script.json; see tests/servers/README.md), with extra command
    // line arguments such as {"--token-lifetime", "0"}. It makes its own CA.
    explicit FakeGoogleService(const std::string &seedFolder, const std::vector<std::string> &extra = {});

    bool running() const { return running_; }
    const std::string &why() const { return why_; }

    // The settings it wrote: QP_CA_FILE, every host setting ("127.0.0.1:<port>")
    // and the client id and secret; "" for a name it did not write.
    std::string setting(const std::string &name) const;
    const std::map<std::string, std::string> &settings() const { return settings_; }
    // settings.conf itself, to copy into a data folder.
    std::string settingsFile() const { return out() + "settings.conf"; }
    std::string caFile() const { return setting("QP_CA_FILE"); }
    // The refresh key the token endpoint takes for an account of the seed.
    std::string refreshKey(const std::string &address) const;

    // Every request so far, batch parts included (their own lines).
    std::vector<RecordedRequest> requests() const;
    // The store as JSON ({address: {"labels", "messages"}}): fake_google.py --dump.
    std::string dump() const;
    // A message (the file's bytes) arrives in a running fake's account with
    // `label` ("-" none): fake_google.py --add; its {"id", "historyId"}.
    std::string addMessage(const std::string &address, const std::string &label, const std::string &file) const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    std::string out() const { return folder_.file("out/"); }

    TempDir folder_;
    PeerProcess process_;
    bool running_ = false;
    std::string why_;
    std::map<std::string, std::string> settings_;
};

} // namespace qp::test
