// The folder table: adding entries up to its limit and the warning for the
// folders left out, parent paths (with the walk's end at a missing parent
// and at a cycle), the sorted report with its FolderTags, and the folder
// path the engine asks for by number.
#include "connectors/ews/folder_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qp/com_flow.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// Builds an entry the way the JoinParentPath cases need it: DisplayPath and ListedName get the
// same text, and ParentFolderId is the link the walk follows. HierarchyPath and SortPath stay
// empty, unlike after AddFolderInfo, which fills all three paths but leaves ListedName and
// ParentFolderId empty.
folder_info listed(const std::string &name, const std::string &id, const std::string &parentId, int folderClass = 0) {
    folder_info entry;
    entry.DisplayPath = name;
    entry.ListedName = name;
    entry.FolderId = id;
    entry.ParentFolderId = parentId;
    entry.FolderClass = folderClass;
    return entry;
}

// GetFolderNames takes a plain callback with no context argument, so collect() needs a list it can
// reach from outside a test. The list outlives each test, so clear it before a report is
// collected.
std::vector<std::string> &reported() {
    static std::vector<std::string> texts;
    return texts;
}
// Copies the text into a string during the call, so the list does not depend on the caller's
// buffer afterwards.
void collect(char *text) { reported().emplace_back(text); }

TEST(EwsFolderTable, AddFolderInfoFillsAllThreePathsAndTheArguments) {
    FolderTable table;
    ASSERT_TRUE(AddFolderInfo(table, 7, "id-1", "graph-parent", "Inbox^Projects", 2, 3, 0));
    ASSERT_EQ(table.size(), 1u);
    const folder_info &entry = table.entries[0];
    EXPECT_EQ(entry.TotalCount, 7);
    EXPECT_EQ(entry.FolderId, "id-1");
    EXPECT_EQ(entry.GraphParentId, "graph-parent");
    EXPECT_EQ(entry.DisplayPath, "Inbox^Projects");
    EXPECT_EQ(entry.HierarchyPath, "Inbox^Projects");
    EXPECT_EQ(entry.SortPath, "Inbox^Projects");
    EXPECT_EQ(entry.FolderClass, 2);
    EXPECT_EQ(entry.ChildFolderCount, 3);
    EXPECT_EQ(entry.CanEdit, 0);
    EXPECT_TRUE(entry.ListedName.empty());
    EXPECT_TRUE(entry.ParentFolderId.empty());
    EXPECT_FALSE(entry.hasSyncState);
    EXPECT_EQ(entry.ChildrenListed, 0);
}

TEST(EwsFolderTable, AFullTableCountsTheFoldersLeftOutAndWarnsOnce) {
    test::EngineJob job;
    FolderTable table;
    // Indexes 0 to 20000 make 20001 folders, one more than fit. The last is left out, and the
    // "Late" entry below is the second, which gives leftOut 2 while "id19999" stays the last
    // entry.
    for (int i = 0; i < 20'001; ++i)
        (void)AddFolderInfo(table, 0, "id" + std::to_string(i), "", "F" + std::to_string(i), 0, 0, 1);
    EXPECT_EQ(table.size(), kMaxFolders);
    EXPECT_FALSE(addFolderEntry(table, listed("Late", "late", "")));
    EXPECT_EQ(table.leftOut, 2u);
    EXPECT_EQ(table.entries.back().FolderId, "id19999");
    // The second call must add nothing to the log, which is why matching lines are counted below
    // instead of just looked for.
    warnFolderTableFull(table);
    warnFolderTableFull(table);
    int warnings = 0;
    for (const std::string &line : job.logLines())
        if (line.rfind("QP Warning: the folder table holds at most 20000 folders, 2 folders were left out", 0) == 0)
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(EwsFolderTable, NoWarningWhileEveryFolderFit) {
    test::EngineJob job;
    FolderTable table;
    ASSERT_TRUE(AddFolderInfo(table, 0, "a", "", "A", 0, 0, 1));
    warnFolderTableFull(table);
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("QP Warning"), std::string::npos) << line;
}

struct JoinCase {
    const char *name;
    std::vector<folder_info> entries;
    std::size_t index;
    const char *expected;
};

class EwsJoinParentPath : public ::testing::TestWithParam<JoinCase> {};

// Runs each case twice, by searching the table and through the id index. Both ways must give the
// same path, so the index has to keep the first entry of a repeated id as well.
TEST_P(EwsJoinParentPath, PrefixesTheAncestorsDisplayNames) {
    const JoinCase &c = GetParam();
    FolderTable table;
    table.entries = c.entries;
    // This refers to a string inside the table, so adding entries before its last use could leave
    // it dangling.
    const std::string &own = table.entries[c.index].DisplayPath;
    EXPECT_EQ(JoinParentPath(table, own, c.index), c.expected);
    FolderIdIndex ids = indexFolderIds(table);
    EXPECT_EQ(JoinParentPath(table, own, c.index, &ids), c.expected);
}

// In ThreeLevels the walk starts at C, finds B by id "b", then A by "a", and stops because "root"
// is not in the table: "A^B^C". Parents may stand after their children. In a cycle no folder is
// named twice: from Leaf the walk takes X, then Y, and ends because Y's parent X was already
// visited, giving "Y^X^Leaf".
INSTANTIATE_TEST_SUITE_P(
    Cases, EwsJoinParentPath,
    ::testing::Values(
        JoinCase{"NoParentId", {listed("Inbox", "i", "")}, 0, "Inbox"},
        JoinCase{"ParentIsTheListingRoot", {listed("Inbox", "i", "root")}, 0, "Inbox"},
        JoinCase{"ThreeLevels", {listed("C", "c", "b"), listed("A", "a", "root"), listed("B", "b", "a")}, 0, "A^B^C"},
        JoinCase{"ParentIdsCompareWithCase", {listed("A", "X", ""), listed("B", "b", "x")}, 1, "B"},
        JoinCase{"FirstEntryWithTheIdWins",
                 {listed("One", "p", ""), listed("Two", "p", ""), listed("Child", "c", "p")},
                 2,
                 "One^Child"},
        JoinCase{"TwoEntryCycleEndsTheWalk", {listed("A", "a", "b"), listed("B", "b", "a")}, 0, "B^A"},
        JoinCase{"OwnIdAsParent", {listed("Self", "s", "s")}, 0, "Self"},
        JoinCase{"CycleAboveTheEntry",
                 {listed("Leaf", "l", "x"), listed("X", "x", "y"), listed("Y", "y", "x")},
                 0,
                 "Y^X^Leaf"}),
    [](const ::testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

TEST(EwsFolderTable, GetFolderNamesSortsWithoutCaseAndSubfoldersRightAfterTheirParent) {
    FolderTable table;
    const char *paths[] = {"inbox^zeta", "Inbox_Old", "Archive", "Inbox", "Inbox^Alpha", "inbox^beta"};
    // The running count is stored as TotalCount and comes back as the first number in the
    // FolderTag, so the report shows which added entry each line belongs to. Archive, added third,
    // carries 2.
    int count = 0;
    for (const char *path : paths)
        ASSERT_TRUE(AddFolderInfo(table, count++, std::string("id") + path, "", path, 0, 0, 1));
    // Entry 1 is Inbox_Old before the sort. Its class 2 must move with it to the last line of the
    // report.
    table.entries[1].FolderClass = 2;
    setSortPathsFromHierarchy(table);
    reported().clear();
    // GetFolderNames sorts the table itself, not just a copy for the report: Inbox^Alpha was added
    // at position 4 and is found at position 2 afterwards.
    EXPECT_EQ(GetFolderNames(table, collect, false), 0);
    EXPECT_EQ(reported(), (std::vector<std::string>{
                              "Archive {QP:2:FCLASS:0}",
                              "Inbox {QP:3:FCLASS:0}",
                              "Inbox^Alpha {QP:4:FCLASS:0}",
                              "inbox^beta {QP:5:FCLASS:0}",
                              "inbox^zeta {QP:0:FCLASS:0}",
                              "Inbox_Old {QP:1:FCLASS:2}",
                          }));
    // Folder numbers are positions in the sorted table from now on.
    EXPECT_EQ(GetTrueFolder(table, 2), "Inbox^Alpha");
}

TEST(EwsFolderTable, GetFolderNamesLogsItsDebugLines) {
    test::EngineJob job;
    FolderTable table;
    ASSERT_TRUE(AddFolderInfo(table, 0, "a", "", "A", 0, 0, 1));
    reported().clear();
    EXPECT_EQ(GetFolderNames(table, collect, true), 0);
    EXPECT_TRUE(job.logHas("debug: at GetFolderNames, nfolder=1"));
    EXPECT_TRUE(job.logHas("debug: end GetFolderNames"));
}

TEST(EwsFolderTable, CopyTrueFolderGivesThePathOrAnEmptyOneAndMinusOne) {
    FolderTable table;
    ASSERT_TRUE(AddFolderInfo(table, 0, "a", "", "Inbox^Projects", 0, 0, 1));
    ASSERT_TRUE(AddFolderInfo(table, 0, "b", "", std::string(2000, 'x'), 0, 0, 1));
    // The eight extra bytes lie beyond the size given to copyTrueFolder, so a write past the limit
    // changes a '#' instead of foreign memory.
    char path[FlowFolderPathSize + 8];
    std::fill(std::begin(path), std::end(path), '#');
    EXPECT_EQ(copyTrueFolder(table, 0, path, FlowFolderPathSize), 0);
    EXPECT_STREQ(path, "Inbox^Projects");
    std::fill(std::begin(path), std::end(path), '#');
    // The 2000 characters do not fit, so the result is 1 and the path is cut to FlowFolderPathSize
    // - 1 characters plus the terminator.
    EXPECT_EQ(copyTrueFolder(table, 1, path, FlowFolderPathSize), 1);
    EXPECT_EQ(std::string(path), std::string(FlowFolderPathSize - 1, 'x'));
    EXPECT_EQ(path[FlowFolderPathSize], '#'); // nothing written past the engine's buffer
    // With two entries the valid numbers are 0 and 1, so 2 is the first one past the end. The
    // buffer is filled with '#' again each time, so the empty string must come from this call.
    for (int outside : {-1, 2, 1'000'000}) {
        std::fill(std::begin(path), std::end(path), '#');
        EXPECT_EQ(copyTrueFolder(table, outside, path, FlowFolderPathSize), -1);
        EXPECT_STREQ(path, "");
    }
}

TEST(EwsFolderTable, ClearEmptiesTheTableAndItsCounts) {
    FolderTable table;
    ASSERT_TRUE(AddFolderInfo(table, 0, "a", "", "A", 0, 0, 1));
    // Set by hand because a table with one folder has left nothing out; otherwise the check for 0
    // would pass without any reset.
    table.leftOut = 3;
    clearFolderTable(table);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.leftOut, 0u);
}

} // namespace
} // namespace qp::ews
