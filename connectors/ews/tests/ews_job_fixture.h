// Whole EWS mail jobs through the shared engine (the conformance job
// driver) from the fake EWS server into the recording writer, for the
// incremental, retry and delete runs: a mailbox seeded from .eml files
// (and their property sidecars), the installation's settings naming the
// test CA, the job's parameters per run, what the writer recorded and
// what the server was asked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {

inline constexpr int kEwsRow = 40;
inline constexpr const char *kJobUser = "ann@contoso.example";
inline constexpr const char *kJobPassword = "Sync-Pw-7";

// One message file's text.
inline std::string messageText(const std::string &subject) {
    return "From: Ann <ann@contoso.example>\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           subject.substr(0, subject.find(' ')) + "-" + subject.substr(subject.rfind(' ') + 1) +
           "@contoso.example>\r\nDate: Fri, 01 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nThe text of " +
           subject + ".\r\n";
}

class EwsJobTest : public ::testing::Test {
protected:
    std::string seed(const std::string &relative) const { return scratch_.file("seed/" + relative); }
    // Writes `count` messages "<prefix> <n>" into the seed folder `folder`.
    void seedMessages(const std::string &folder, const std::string &prefix, int count) {
        std::filesystem::create_directories(seed(folder));
        for (int n = 0; n < count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.eml", n);
            qp::test::writeFile(seed(folder) + name, messageText(prefix + " " + std::to_string(n)));
        }
    }
    // Starts the server on the seed folder; false (the test skips) when it
    // cannot run here.
    bool startServer(const std::string &config = "{}") {
        std::filesystem::create_directories(seed(""));
        server_ = std::make_unique<qp::test::FakeEwsServer>(seed(""), kJobUser, kJobPassword, config);
        if (!server_->running())
            return false;
        std::filesystem::create_directories(scratch_.file("data"));
        qp::test::writeFile(scratch_.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
        return true;
    }
    // One job with the "^"-separated `parameters`; the log's lines are
    // kept in log_, the writer's recording in recorded_.
    conformance::DataTypeOutcome runJob(const std::string &parameters, int folderType = -1) {
        std::filesystem::remove(target_.folder() + "recording.txt");
        qp::test::ScopedEnv dataDir("QP_DATA_DIR", scratch_.file("data"));
        qp::test::ScopedEnv home("HOME", scratch_.file("home"));
        qp::test::ScopedEnv clock("QP_TEST_CLOCK", "manual");
        qp::test::EngineJob job(parameters);
        conformance::DataTypeRun run;
        run.source = kEwsRow;
        run.target = conformance::kRecordingWriterRow;
        run.sourceLogon = {kJobUser, kJobPassword, "127.0.0.1:" + std::to_string(server_->port()), "", "EWS", 0};
        run.targetLogon = target_.prepare();
        run.workDir = job.workDir();
        run.folderType = folderType;
        conformance::DataTypeOutcome outcome = conformance::runDataType(run);
        log_ = job.logLines();
        recorded_ = testconnector::readRecording(target_.folder() + "recording.txt");
        return outcome;
    }
    std::vector<std::string> recordedSubjects() const {
        std::vector<std::string> subjects;
        for (const auto &item : recorded_.items)
            subjects.push_back(item.field("Subject"));
        return subjects;
    }
    bool logHas(const std::string &start) const {
        for (const std::string &line : log_)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }
    std::string logText() const {
        std::string text;
        for (const std::string &line : log_)
            text += line + "\n";
        return text;
    }
    // The requests since the last call.
    std::vector<qp::test::RecordedRequest> newRequests() {
        std::vector<qp::test::RecordedRequest> all = server_->requests();
        std::vector<qp::test::RecordedRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        for (const auto &request : fresh)
            EXPECT_EQ(request.schemaError, "") << request.operation;
        return fresh;
    }
    // mailbox_changes.py with `arguments` ("add inbox 5 New"): the ids it
    // printed.
    std::vector<std::string> changeMailbox(const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {qp::test::python3(),
                                            qp::test::sourceDir() + "/connectors/ews/tests/mailbox_changes.py",
                                            std::to_string(server_->port()),
                                            qp::test::testCa().caFile(),
                                            kJobUser,
                                            kJobPassword};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const qp::test::CommandResult result = qp::test::runCommand(command);
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        std::vector<std::string> ids;
        std::size_t start = 0;
        for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
            ids.push_back(result.output.substr(start, end - start));
        newRequests(); // the changes' own requests
        return ids;
    }

    qp::test::TempDir scratch_;
    std::unique_ptr<qp::test::FakeEwsServer> server_;
    conformance::RecordingTarget target_{scratch_.path()};
    std::vector<std::string> log_;
    testconnector::Recording recorded_;
    std::size_t seen_ = 0;
};

// The quoted values after each `marker` of `text`.
inline std::vector<std::string> quotedAfter(const std::string &text, const std::string &marker) {
    std::vector<std::string> values;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        values.push_back(text.substr(start, text.find('"', start) - start));
    }
    return values;
}

} // namespace qp::ews::test
