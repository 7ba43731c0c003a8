// A fixed world for the runner's tests: the engine's test world (clock,
// zone, folders: the data folder is <dir>/data), a fresh runner state, and
// a way to run qpcmd's main routine (or its set-up alone) in-process on a
// job file and look at what it left: the state, the engine's job log, the files it wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/tests/engine_test_environment.h"
#include "runner/job_setup.h"
#include "runner/runner_state.h"

namespace qp::runner::test {

class RunnerTest : public engine::test::EngineTest {
protected:
    void SetUp() override {
        engine::test::EngineTest::SetUp();
        engine::firstJobOfProcess() = true;
        std::filesystem::create_directories(dir_.path() + "bin");
        runnerState().reset();
    }
    void TearDown() override {
        runnerState().reset();
        engine::test::EngineTest::TearDown();
    }

    RunnerState &state() { return runnerState(); }
    std::string dir() const { return dir_.path(); }
    std::string jobFile() const { return dir_.path() + "job12.qpd"; }
    void writeJob(const std::string &text) const { qp::test::writeFile(jobFile(), text); }

    // Runs qpcmd with "/F <job file>" and the given arguments.
    int run(const std::vector<std::string> &arguments) { return runQpcmd(state(), commandLine(arguments)); }

    // Runs qpcmd's set-up only, up to the job's data types; true when the
    // job would go on to them.
    bool setUpOnly(const std::vector<std::string> &arguments) {
        return !setUpJob(state(), commandLine(arguments)).has_value();
    }

    std::vector<std::string> commandLine(const std::vector<std::string> &arguments) const {
        std::vector<std::string> args = {"qpcmd", "/F", jobFile()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return args;
    }

    // The text with the test folder written as "<dir>/".
    std::string relative(std::string text) const {
        const std::string &folder = dir_.path();
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
            text.replace(at, folder.size(), "<dir>/");
        return text;
    }
};

} // namespace qp::runner::test
