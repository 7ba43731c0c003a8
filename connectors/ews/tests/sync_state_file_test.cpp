// The synchronisation state file: the saved-state look-up of the reader
// (lines without ";", carriage returns, a state longer than the reader's
// buffer) and Logoff's writing (only folders with a state, no file change
// without one, a folder that cannot be written to).
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/ews/sync_state_file.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Drives the sync state look-up and the sync state writing against real files in the system
// directory of an engine job, whose log also supplies the warnings that are checked. The file
// holds one "id;state" line per folder. The look-up tests write such a file by hand and read one
// folder back. The writing tests build a FolderTable from the small helper here, call the writer,
// then compare the whole file byte for byte, so the order of the entries and the final line end
// count too.
folder_info entry(const std::string &id, const std::string &state, bool hasState) {
    folder_info folder;
    folder.FolderId = id;
    folder.SortPath = "Folder " + id;
    folder.SyncState = state;
    folder.hasSyncState = hasState;
    return folder;
}

// One row of the look-up table: the complete file text, the folder asked for and what must come
// back. A row that is not found expects an empty state.
struct LookupCase {
    const char *label;
    std::string file;
    std::string folderId;
    bool found;
    std::string state;
    const char *warning; // the start of the warning logged, or ""
};
// GoogleTest picks this overload up by its argument type; without it a failing row would be
// printed as raw bytes.
void PrintTo(const LookupCase &c, std::ostream *out) { *out << c.label; }
class SavedStateLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(SavedStateLookup, FindsTheFoldersLine) {
    const LookupCase &c = GetParam();
    qp::test::EngineJob job;
    const std::string path = job.systemDir() + "ann.sync";
    qp::test::writeFile(path, c.file);
    const SavedSyncState saved = findSavedSyncState(path, c.folderId, "Inbox", false);
    EXPECT_EQ(saved.found, c.found);
    EXPECT_EQ(saved.state, c.state);
    // An empty literal starts with its terminator, so such a row takes the else branch and demands
    // that no warning at all was logged.
    if (*c.warning)
        EXPECT_NE(job.logLineStarting(c.warning), "");
    else
        EXPECT_EQ(job.logLineStarting("QP Warning:"), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, SavedStateLookup,
                         ::testing::Values(LookupCase{"Found", "AAA;s1\nBBB;s2\n", "BBB", true, "s2", ""},
                                           LookupCase{"NotThere", "AAA;s1\n", "BBB", false, "", ""},
                                           LookupCase{"PrefixIsNoMatch", "BB;s1\nBBBB;s2\n", "BBB", false, "", ""},
                                           LookupCase{"EmptyFile", "", "BBB", false, "", ""},
                                           LookupCase{"CarriageReturn", "BBB;s2\r\n", "BBB", true, "s2", ""},
                                           LookupCase{"LastLineWithoutEnd", "AAA;s1\nBBB;s2", "BBB", true, "s2", ""},
                                           LookupCase{"StateHoldsSemicolons", "BBB;a;b;c\n", "BBB", true, "a;b;c", ""},
                                           // A line without ";" is passed over alone: the next
                                           // line is still read as a line of its own.
                                           LookupCase{"LineWithoutSemicolon", "BBB s0\nBBB;s2\n", "BBB", true, "s2",
                                                      "QP Warning: line 1 of the sync state file "},
                                           LookupCase{"FolderIdTooLong", std::string(1001, 'B') + ";s\nBBB;s2\n", "BBB",
                                                      true, "s2", "QP Warning: line 1 of the sync state file "}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(SavedStateLookupLimit, AStateLongerThanTheBufferReadsTheFolderInFull) {
    qp::test::EngineJob job;
    const std::string path = job.systemDir() + "ann.sync";
    // One character over the limit, with a second folder behind it: the reader has to consume the
    // overlong line to its end, or the rest of it would be taken for the next line.
    qp::test::writeFile(path, "BBB;" + std::string(kSyncStateLimit + 1, 'S') + "\nCCC;c\n");
    SavedSyncState saved = findSavedSyncState(path, "BBB", "Inbox^Big", false);
    EXPECT_FALSE(saved.found);
    EXPECT_NE(job.logLineStarting("QP Warning: the saved sync state of folder Inbox^Big is longer than 20000000"), "");
    // The next folder's line is still found, and a state of exactly the
    // limit is kept whole.
    EXPECT_EQ(findSavedSyncState(path, "CCC", "Other", false).state, "c");
    // The boundary itself: a state of exactly kSyncStateLimit characters must not be cut or
    // refused.
    qp::test::writeFile(path, "BBB;" + std::string(kSyncStateLimit, 'S') + "\n");
    saved = findSavedSyncState(path, "BBB", "Inbox^Big", false);
    EXPECT_TRUE(saved.found);
    EXPECT_EQ(saved.state.size(), kSyncStateLimit);
}

TEST(SyncStateFileWriting, WritesOnlyTheFoldersWithAState) {
    qp::test::EngineJob job;
    const std::string path = job.systemDir() + "ann.sync";
    FolderTable table;
    table.entries = {entry("AAA", "s1", true), entry("NEW", "", false), entry("CCC", "s3", true)};
    EXPECT_TRUE(writeSyncStateFile(table, path));
    EXPECT_EQ(qp::test::readFile(path), "AAA;s1\nCCC;s3\n");
    // The text goes to a ".tmp" file beside the target, which must be gone after a successful
    // write.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(SyncStateFileWriting, NoStateLeavesTheFileAlone) {
    qp::test::EngineJob job;
    const std::string path = job.systemDir() + "ann.sync";
    qp::test::writeFile(path, "AAA;old\n");
    FolderTable table;
    table.entries = {entry("AAA", "", false)};
    // Having nothing to write counts as success, and the old line for AAA stays even though AAA
    // now has no state.
    EXPECT_TRUE(writeSyncStateFile(table, path));
    EXPECT_EQ(qp::test::readFile(path), "AAA;old\n");
    table.entries.clear();
    EXPECT_TRUE(writeSyncStateFile(table, path));
    EXPECT_EQ(qp::test::readFile(path), "AAA;old\n");
}

TEST(SyncStateFileWriting, AFolderThatCannotBeWrittenToIsReported) {
    qp::test::EngineJob job;
    // Nothing creates the "missing" directory, so opening the work file fails; the warning
    // therefore names the ".tmp" path.
    const std::string path = job.systemDir() + "missing/ann.sync";
    FolderTable table;
    table.entries = {entry("AAA", "s1", true)};
    EXPECT_FALSE(writeSyncStateFile(table, path));
    EXPECT_NE(job.logLineStarting("QP Warning: cannot write the sync state file " + path + ".tmp"), "");
}

} // namespace
} // namespace qp::ews
