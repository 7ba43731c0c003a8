// A job of the shared engine whose reader is qpost.so (system 32) and whose
// writer is the recording writer (row 48), for the connector's end-to-end
// tests: the logon as the runner makes it (a probe, then the real call),
// the folder texts GetFolderNames reports, and generated stores.
#pragma once

#include <string>
#include <vector>

#include "connectors/pst/pstfile/tests/pst_test_support.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::pst::test {

inline constexpr int kOstRow = 32;

inline std::vector<std::string> *collectedFolders = nullptr;

inline void collectFolder(char *text) {
    if (collectedFolders && text)
        collectedFolders->push_back(text);
}

struct QpostJob {
    // `parameters`: the job's "^"-separated parameters.
    explicit QpostJob(const std::string &parameters = "") : engine(parameters) {
        loaded = com_LoadLibraries(kOstRow, conformance::kRecordingWriterRow);
    }

    // The probe logon, then, when it asks for it, the real one; the real
    // call's result (or the probe's when it settles the logon).
    int logOn(const std::string &database, const std::string &misc = "", int adrType = 0) {
        const int probe = conformance::logonOnce(true, {"", "", "", "", "OST", adrType}, 0);
        if (probe != LogonContinue)
            return probe;
        return conformance::logonOnce(true, {"", "", database, misc, "OST", adrType}, 1);
    }

    // The texts GetFolderNames reports, in its order.
    std::vector<std::string> folderTexts() {
        std::vector<std::string> texts;
        collectedFolders = &texts;
        char database[1024] = "";
        (void)com_GetFolderNames(database, collectFolder);
        collectedFolders = nullptr;
        return texts;
    }

    // The job log's lines that begin with `prefix`.
    std::vector<std::string> logLinesStarting(const std::string &prefix) const {
        std::vector<std::string> lines;
        for (const auto &line : engine.logLines())
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    qp::test::EngineJob engine;
    int loaded = -1;
};

// A store the test generator writes from a store description (JSON, as
// connectors/pst/tests/pst_store_description.py reads it) in `layout`;
// `damage` is the recipe's damage object ("{}" for none).
inline std::string generateStore(const qp::test::TempDir &dir, const std::string &name, const std::string &store,
                                 const std::string &layout = "unicode", const std::string &damage = "{}") {
    return fairport::test::generate_file(
               dir, name, "{\"layout\": \"" + layout + "\", \"store\": " + store + ", \"damage\": " + damage + "}")
        .path;
}

} // namespace qp::pst::test
