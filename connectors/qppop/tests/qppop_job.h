// A job of the shared engine that reads with qppop (system 11) into the
// recording writer, and a job between any two rows, for the connector's
// end-to-end tests.
#pragma once

#include <string>

#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qppop::test {

inline constexpr int kQppopRow = 11;
inline constexpr int kTransportFileRow = 22;

// One data type of a job of its own, from any source row to any target row.
inline conformance::DataTypeOutcome runJob(const std::string &parameters, int source,
                                           const conformance::LogonText &from, int target,
                                           const conformance::LogonText &to) {
    qp::test::EngineJob engine(parameters);
    conformance::DataTypeRun run;
    run.source = source;
    run.target = target;
    run.sourceLogon = from;
    run.targetLogon = to;
    run.workDir = engine.workDir();
    run.maxAttachSize = 1000000;
    return conformance::runDataType(run);
}

struct QppopJob {
    explicit QppopJob(const std::string &parameters = "") : engine(parameters) {}

    // Runs one data type from `source` and reads the recording back.
    void run(const conformance::LogonText &source) {
        conformance::DataTypeRun run;
        run.source = kQppopRow;
        run.target = conformance::kRecordingWriterRow;
        run.sourceLogon = source;
        run.targetLogon = target.prepare();
        run.workDir = engine.workDir();
        run.maxAttachSize = 1000000; // no attachment is detached for its size
        outcome = conformance::runDataType(run);
        recording = testconnector::readRecording(target.folder() + "recording.txt");
    }
    // The folder reported with this path, or nullptr.
    const conformance::FolderOutcome *folder(const std::string &path) const {
        for (const auto &f : outcome.folders)
            if (f.path == path)
                return &f;
        return nullptr;
    }

    qp::test::EngineJob engine;
    qp::test::TempDir scratch;
    conformance::RecordingTarget target{scratch.path()};
    conformance::DataTypeOutcome outcome;
    testconnector::Recording recording;
};

} // namespace qp::qppop::test
