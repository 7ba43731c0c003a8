// Mail jobs into and out of the Outlook Express store stand-in through the
// shared engine (the conformance job driver): the store lives in the test's
// data folder, and `oestore export` writes it out as a tree of .eml files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/conformance/job_driver.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole::test {

inline constexpr int kQppopRow = 11;
inline constexpr int kOleRow = 16;
inline constexpr int kFileReaderRow = 47;
inline constexpr int kRecordingWriterRow = 48;

// The logon of the store stand-in as a mail target or source.
inline conformance::LogonText storeLogon() { return {"", "", "", "", "OE", 0}; }

struct MailJobResult {
    conformance::DataTypeOutcome outcome;
    std::vector<std::string> log; // the job log's lines
};

// One mail job through the engine with the job parameters `parameters`
// ("^"-separated); the store stand-in is the one of `dataDir`.
inline MailJobResult runMailJob(const std::string &dataDir, const std::string &parameters, int source,
                                const conformance::LogonText &sourceLogon, int target,
                                const conformance::LogonText &targetLogon) {
    qp::test::ScopedEnv data("QP_DATA_DIR", dataDir);
    qp::test::EngineJob job(parameters);
    conformance::DataTypeRun run;
    run.source = source;
    run.target = target;
    run.sourceLogon = sourceLogon;
    run.targetLogon = targetLogon;
    run.workDir = job.workDir();
    run.maxAttachSize = 100000;
    run.maxDList = 5000;
    MailJobResult result;
    result.outcome = conformance::runDataType(run);
    result.log = job.logLines();
    return result;
}

inline std::string logText(const MailJobResult &result) {
    std::string text;
    for (const std::string &line : result.log)
        text += line + "\n";
    return text;
}

// `oestore export` of the store of `dataDir` into `tree`.
inline void exportStore(const std::string &dataDir, const std::string &tree) {
    std::filesystem::create_directories(tree);
    const qp::test::CommandResult run =
        qp::test::runCommand({qp::test::binDir() + "/oestore", "export", tree}, "", {{"QP_DATA_DIR", dataDir}});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
}

// The .eml files of an exported folder, in store order.
inline std::vector<std::string> exportedMessages(const std::string &folder) {
    std::vector<std::string> files;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%06d.eml", n);
        const std::string path = folder + name;
        if (!std::filesystem::exists(path))
            break;
        files.push_back(path);
    }
    return files;
}

} // namespace qp::qpole::test
