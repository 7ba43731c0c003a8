// The fake Google service of the Google connector's tests.
#include "tests/servers/fake_google_service.h"

#include "tests/servers/test_ca.h"

#include <cjson/cJSON.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace qp::test {

// Starts the seeded fake Google service and loads what it writes to its output folder: a ready
// mark, settings and accounts. Unlike a server that reports one port, it is known through its
// settings file, which the constructor parses into settings_ before it sets running_. Later calls
// read the log or accounts file afresh, or run the same script again on that folder to dump the
// store or add a message.
FakeGoogleService::FakeGoogleService(const std::string &seedFolder, const std::vector<std::string> &extra) {
    if (fixturesDir().empty()) {
        why_ = "the shared fixtures (Google's discovery documents) are absent";
        return;
    }
    std::vector<std::string> argv = {python3(), serversFolder() + "fake_google.py", "--seed", seedFolder, "--out",
                                     out()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    // "ready" comes last, after the CA, the settings and the accounts
    for (int i = 0; i < 1200 && ::access((out() + "ready").c_str(), F_OK) != 0; ++i) {
        // A process that has ended can't create the file any more, so this saves the rest of the
        // wait, which is at most 1200 times 50 ms, about a minute.
        if (!process_.alive())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop also ends on a dead process or a timeout, so the file itself decides.
    if (::access((out() + "ready").c_str(), F_OK) != 0) {
        why_ = "the fake Google service did not start: " + output();
        return;
    }
    std::istringstream lines(readFile(settingsFile()));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign only: "A=b=c" gives the name "A" and the value "b=c". A
        // line without one is skipped.
        std::string::size_type equals = line.find('=');
        if (equals != std::string::npos)
            settings_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    running_ = true;
}

std::string FakeGoogleService::setting(const std::string &name) const {
    auto found = settings_.find(name);
    return found == settings_.end() ? "" : found->second;
}

std::string FakeGoogleService::refreshKey(const std::string &address) const {
    cJSON *accounts = cJSON_Parse(readFile(out() + "accounts.json").c_str());
    const cJSON *key = cJSON_GetObjectItemCaseSensitive(accounts, address.c_str());
    std::string text = cJSON_IsString(key) && key->valuestring ? key->valuestring : "";
    // The text was copied out above because the string belongs to the tree freed here. Unreadable
    // JSON gives a null tree, which cJSON's calls accept, and the result is then "".
    cJSON_Delete(accounts);
    return text;
}

std::vector<RecordedRequest> FakeGoogleService::requests() const {
    return readRecordedRequests(out() + "requests.jsonl");
}

std::string FakeGoogleService::dump() const {
    return runCommand({python3(), serversFolder() + "fake_google.py", "--dump", out()}).output;
}

std::string FakeGoogleService::addMessage(const std::string &address, const std::string &label,
                                          const std::string &file) const {
    return runCommand({python3(), serversFolder() + "fake_google.py", "--add", out(), address, label, file}).output;
}

} // namespace qp::test
