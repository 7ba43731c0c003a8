// What the qpcmd tests of the WorkMail writers share: a temporary folder
// (its seed, work and data folders, the test CA in the settings), the EWS
// fake in its WorkMail mode over the seed, one qpcmd job written and run
// there with its log kept and every request it sent checked against the
// schema, the requests that hold a text, and a job killed (kill -9) while
// the fake holds an answer; the last two the reader tests use too.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {

// Starts `command` in the environment `env` (its output into
// `outputFile`) and kills it (kill -9) once `held` says the fake holds the
// answer it waits for, asking up to `tries` times 50 ms apart; then waits
// `settle` until that answer has found its client gone (the fake keeps
// nothing of it).
inline void killWhileHeld(const std::vector<std::string> &command, const std::map<std::string, std::string> &env,
                          const std::string &outputFile, const std::function<bool()> &held, int tries,
                          std::chrono::milliseconds settle) {
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const auto &[name, value] : env)
        scoped.push_back(std::make_unique<ScopedEnv>(name, value));
    PeerProcess job;
    ASSERT_TRUE(job.start(command, outputFile));
    bool holding = false;
    for (int tried = 0; tried < tries && !holding && job.alive(); ++tried) {
        holding = held();
        if (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(holding) << readFile(outputFile);
    ASSERT_EQ(::kill(job.pid(), SIGKILL), 0);
    job.stop();
    std::this_thread::sleep_for(settle);
}

// The requests of `operation` the fake received whose body holds `text`.
inline int requestsHolding(const FakeEwsServer &server, const std::string &operation, const std::string &text = "") {
    int count = 0;
    for (const auto &request : server.requests())
        count += request.operation == operation && request.body.find(text) != std::string::npos;
    return count;
}

inline constexpr const char *kJobUser = "ann@example.org";
inline constexpr const char *kJobTrfPassword = "trf-password";

class WorkMailJobTest : public ::testing::Test {
protected:
    // The mailbox's `password`, the fake's folder configuration `folders`
    // (JSON) and the number the job runs under.
    WorkMailJobTest(std::string password, std::string folders, int jobNumber)
        : password_(std::move(password)), folders_(std::move(folders)), jobNumber_(std::to_string(jobNumber)) {}

    void SetUp() override {
        for (const char *folder : {"seed", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    }
    // Starts the fake with the further arguments `extra` and the held or
    // failed `answers` (JSON); false when it does not run.
    bool startServer(std::vector<std::string> extra = {}, const std::string &answers = "") {
        std::vector<std::string> args = {"--workmail", "--service-token", "unused"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string config = folders_;
        if (!answers.empty())
            config = config.substr(0, config.size() - 1) + ", \"answers\": " + answers + "}";
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kJobUser, password_, config, args);
        return server_->running();
    }
    std::string workMail() const {
        return "EWSAMZ\nhttps://workmail.us-east-1.localhost:" + std::to_string(server_->port()) +
               "/EWS/Exchange.asmx\n" + kJobUser + "\n" + password_ + "\n\n0";
    }
    std::string trfTarget(const std::string &name) const {
        return "TF\n" + dir_.file(name) + "\nann\n" + kJobTrfPassword + "\n\n0";
    }
    // The job of the data type `migrating` ("0 1 0 0" contacts) from the
    // section text `from` into `to` (each its lines after the section name).
    void writeJob(const std::string &migrating, const char *fromSection, const std::string &from, const char *toSection,
                  const std::string &to, const std::string &switches) {
        writeFile(dir_.file("job" + jobNumber_ + ".qpd"),
                  "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n" + migrating + "\n[" + fromSection + "]\n" +
                      from + "\n[" + toSection + "]\n" + to +
                      "\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }
    std::vector<std::string> qpcmd() const {
        return {binDir() + "/qpcmd",
                "/F",
                dir_.file("job" + jobNumber_ + ".qpd"),
                "/JOBNO",
                jobNumber_,
                "/D",
                dir_.file("work/"),
                "/USER",
                "ann"};
    }
    // The job's environment; with the machine zone `zone` when one is given.
    std::map<std::string, std::string> environment(const std::string &zone = "") const {
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        if (!zone.empty())
            env["TZ"] = zone;
        return env;
    }
    // Runs the written job: its log in log_, its output in output_.
    void runJob(const std::string &zone = "") {
        const CommandResult result = runCommand(qpcmd(), "", environment(zone));
        log_.clear();
        for (const std::string &line : readLogLines(dir_.file("job" + jobNumber_ + "/qplog-" + jobNumber_ + ".txt")))
            log_ += line + "\n";
        output_ = result.output;
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }
    // Starts the written job and kills it (kill -9) once `held` says the
    // fake holds the answer it waits for; then waits until that answer has
    // found its client gone (the fake keeps nothing of it).
    void killWhileHeld(const std::string &zone, const std::function<bool()> &held) {
        test::killWhileHeld(qpcmd(), environment(zone), dir_.file("killed.out"), held, 400,
                            std::chrono::milliseconds(3500));
    }
    int requestsHolding(const std::string &operation, const std::string &text) const {
        return test::requestsHolding(*server_, operation, text);
    }

    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
    std::string log_, output_;

private:
    std::string password_, folders_, jobNumber_;
};

} // namespace qp::test
