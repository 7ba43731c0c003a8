// What the Graph discovery tests share: a job (with the test's parameters)
// for the log and the date range, the installation's settings naming the
// test CA, a manual clock for the transport's waits, the Graph fake on a
// seed folder with an app-only token, and a state whose logon values point
// at the fake (set by hand, as the logon would).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/http_transport.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {

class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
    }
    void TearDown() override {
        closeTransport(state_);
        graph_.reset();
        job_.reset();
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }

    // A file of the seed folder (graph_mailbox.py's layout), its folders made.
    void seed(const std::string &path, const std::string &contents = "x") {
        std::filesystem::create_directories(std::filesystem::path(seed_.file(path)).parent_path());
        qp::test::writeFile(seed_.file(path), contents);
    }
    void seedFolder(const std::string &path) { std::filesystem::create_directories(seed_.file(path)); }
    void seedMessage(const std::string &path, const std::string &date) {
        seed(path, "From: a@contoso.example\r\nSubject: s\r\nDate: " + date + "\r\n\r\nx\r\n");
    }

    // Starts the job and the fake for the mailbox `address`; false (with
    // why()) when the fake cannot run.
    bool start(const std::string &configExtra = "", const std::string &jobParameters = "",
               const std::string &address = "ann@contoso.example") {
        job_ = std::make_unique<qp::test::EngineJob>(jobParameters);
        const std::string config =
            R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": "app", "client_secret": "s"}],
            "users": [{"id": "1", "userPrincipalName": ")" +
            (upn_.empty() ? address : upn_) + R"(", "mail": ")" + address + "\"" + userMembers_ +
            R"(}], "site": "contoso.sharepoint.com")" + configExtra + "}";
        graph_ = std::make_unique<qp::test::FakeIdentityServer>(config, "", listeners_, seed_.path());
        if (!graph_->running()) {
            why_ = graph_->why() + graph_->output();
            return false;
        }
        if (!openTransport(state_)) {
            why_ = "no transport";
            return false;
        }
        state_.logon.gGraphToken = graph_->appToken("contoso.example", "app", "s");
        if (state_.logon.gGraphToken.empty()) {
            why_ = "no token: " + graph_->output();
            return false;
        }
        state_.logon.gLogDir = job_->systemDir();
        state_.logon.gWorkDir = job_->workDir();
        state_.logon.gGraphHost = graph_->host();
        state_.logon.gGraphUser = address;
        state_.logon.gEWSUser = address;
        return true;
    }

    // Each entry as "path|class|count|id".
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const folder_info &entry : state_.folders.entries)
            out.push_back(entry.HierarchyPath + "|" + std::to_string(entry.FolderClass) + "|" +
                          std::to_string(entry.TotalCount) + "|" + entry.FolderId);
        return out;
    }
    const folder_info *entry(const std::string &path) const {
        for (const folder_info &entry : state_.folders.entries)
            if (entry.HierarchyPath == path)
                return &entry;
        return nullptr;
    }
    std::size_t entriesStarting(const std::string &prefix) const {
        return static_cast<std::size_t>(
            std::count_if(state_.folders.entries.begin(), state_.folders.entries.end(),
                          [&](const folder_info &entry) { return entry.HierarchyPath.rfind(prefix, 0) == 0; }));
    }

    std::vector<std::string> log() const { return job_->logLines(); }
    bool logHas(const std::string &line) const { return job_->logHas(line); }
    std::string logLineStarting(const std::string &prefix) const { return job_->logLineStarting(prefix); }
    // The fake's answers that Graph's metadata does not describe ("" when none).
    std::string answerProblems() const {
        const std::string output = graph_->output();
        return output.find("fails Graph's metadata") == std::string::npos ? "" : output;
    }

    std::string upn_;         // the user's principal name when it differs from the address
    std::string userMembers_; // more members of the user (", \"mySite\": ...")
    int listeners_ = 1;       // the fake's listeners
    qp::test::TempDir seed_;
    std::unique_ptr<qp::test::EngineJob> job_;
    std::unique_ptr<qp::test::FakeIdentityServer> graph_;
    std::string why_;
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    EwsState state_;
};

#define QP_START_GRAPH(...)                                                                                            \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        ASSERT_TRUE(start(__VA_ARGS__)) << why_;                                                                       \
    } while (0)

} // namespace qp::ews::test
