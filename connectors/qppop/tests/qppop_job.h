// A job of the shared engine that reads with qppop (system 11) into the
// recording writer, and a job between any two rows, for the connector's
// end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

    // Runs one data type from `source` and reads the recording back;
    // with `folderType`, only the folders of that class are converted.
    void run(const conformance::LogonText &source, int folderType = -1) { runFrom(kQppopRow, source, folderType); }

    // The same from another connector's row (a Transport File read back).
    void runFrom(int sourceRow, const conformance::LogonText &source, int folderType = -1) {
        conformance::DataTypeRun run;
        run.folderType = folderType;
        run.source = sourceRow;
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

// The recorded items of one folder, in the order they arrived.
inline std::vector<const testconnector::RecordedItem *> itemsOf(const QppopJob &job, const std::string &folder) {
    std::vector<const testconnector::RecordedItem *> items;
    for (const auto &item : job.recording.items)
        if (item.folder == folder)
            items.push_back(&item);
    return items;
}

// The SHA-1 of `bytes` as the recording gives a part's (written to a file
// in `scratch` first).
inline std::string sha1Of(const qp::test::TempDir &scratch, const std::string &bytes) {
    qp::test::writeFile(scratch.path() + "sha1-input", bytes);
    return testconnector::fileSha1(scratch.path() + "sha1-input").value_or("?");
}

// A text/x-vcard message as a Kerio store keeps a contact: a few header
// lines, then the cards. `charset` is named in its Content-Type unless empty.
inline std::string vcardMessage(const std::string &cards, const std::string &charset = "utf-8") {
    return "Subject: Contact\r\nContent-Type: text/x-vcard" + (charset.empty() ? "" : "; charset=" + charset) +
           "\r\n\r\n" + cards;
}

// A Kerio contacts folder `name` (levels joined by "/") in `store` (ends in
// "/"): its status.fld names the class WIPF.Contact, and its "#msgs"
// directory holds the files (name and bytes).
inline void writeKerioContacts(const std::string &store, const std::string &name,
                               const std::vector<std::pair<std::string, std::string>> &files) {
    const std::string folder = store + name + "/";
    std::filesystem::create_directories(folder + "#msgs");
    qp::test::writeFile(folder + "status.fld", std::string("WIPF.Contact\0\0", 14));
    for (const auto &[file, bytes] : files)
        qp::test::writeFile(folder + "#msgs/" + file, bytes);
}

} // namespace qp::qppop::test
