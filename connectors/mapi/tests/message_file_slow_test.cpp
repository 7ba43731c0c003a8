// Every .msg fixture imported into a stand-in store and written out again
// by the .msg writer reads the same as the original through msgconvert and
// Python's email: subject, addresses, text body, attachments (embedded
// messages by what they say).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/mapi/message_file_export.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> fixtureMessages() {
    std::vector<std::string> files;
    for (const char *folder : {"/msg/mixed", "/msg/mvz-msg-eml-pairs"})
        for (const auto &entry : fs::directory_iterator(qp::test::fixturesDir() + folder))
            if (entry.path().extension() == ".msg")
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(QpexhMessageFile, FixturesWrittenAgainReadTheSame) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string storePath = world.store("fixtures.mst");
    std::vector<std::string> imported;
    for (const std::string &file : fixtureMessages()) {
        if (world.mapisim({"import-msg", storePath, "Inbox", file}).exitCode == 0)
            imported.push_back(file);
    }
    // A refused import is skipped without a failure above, so this floor keeps the test from
    // passing with few or no messages compared.
    ASSERT_GE(imported.size(), 25u);
    ConnectorRun run;
    StoreMessages store(run.state, storePath);
    ASSERT_EQ(store.count(), imported.size());
    qp::test::TempDir out;
    for (std::size_t i = 0; i < imported.size(); ++i) {
        SCOPED_TRACE(imported[i]);
        const std::string written = out.file(fs::path(imported[i]).filename().string());
        ItemRecord record(run.job.workDir());
        auto item = store.message(i);
        ASSERT_TRUE(writeMessageFile(run.state, item.get(), written, *record.record)) << run.logText();
        // Each message gets its own work directory, so files left by one comparison cannot be
        // mixed up with those of the next.
        qp::test::TempDir work;
        auto compare = qp::test::runCommand({qp::test::python3(),
                                             qp::test::sourceDir() + "/connectors/mapi/tests/compare_msg_files.py",
                                             imported[i], written, work.path()});
        EXPECT_EQ(compare.exitCode, 0) << compare.output << compare.errors;
    }
    // Checked once for the whole run: a warning for any message fails the test even when every
    // comparison came out equal.
    EXPECT_TRUE(run.logLinesStarting("QP Warning").empty()) << run.logText();
}

} // namespace
} // namespace qp::exh::test
