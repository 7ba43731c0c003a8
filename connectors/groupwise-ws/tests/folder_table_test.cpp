// The folder table: paths through the parent ids (the first folder listed
// under an id wins, a parent nobody has ends the path, parent ids that loop
// end it with a warning and never hang), the sort by name (case aside,
// equal names keep their order), the path cap, and GetTrueFolder outside
// the table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "tests/support/engine_job.h"

namespace qp::gws::test {
namespace {

// Builds small folder tables in memory and compares the paths, order and lookups they give with
// expected values. Rows of id, parent id and name become entries through tableOf, the path
// builders fill in each entry's Path, and pathsOf reads them back in table order, so a row and its
// expected path share an index. Two tests go through a GwsState instead, since listing the names,
// looking up a folder and InitRead work on a whole state.
struct Row {
    const char *id, *parent, *name;
};

// Entries keep the order of the rows, which the comparisons by index rely on. The result of
// AddFolderEntry is dropped because these few rows stay far below the table's limit.
FolderTable tableOf(const std::vector<Row> &rows) {
    FolderTable table;
    for (const Row &row : rows)
        (void)AddFolderEntry(table, MailFolder, row.id, row.parent, row.name, 0, true, "");
    return table;
}

std::vector<std::string> pathsOf(const FolderTable &table) {
    std::vector<std::string> paths;
    for (const FolderEntry &entry : table.entries)
        paths.push_back(entry.Path);
    return paths;
}

TEST(GwsFolderTable, PathsThroughTheParentIds) {
    struct Case {
        const char *name;
        std::vector<Row> rows;
        std::vector<std::string> paths;
    };
    // No row has the id ROOT, so a path ends there: F3 leads to F2, then F1, then ROOT, and the
    // names joined from the top give Inbox^Projects^Q1.
    const Case cases[] = {
        {"ChildBeforeItsParent",
         {{"F3", "F2", "Q1"}, {"F2", "F1", "Projects"}, {"F1", "ROOT", "Inbox"}},
         {"Inbox^Projects^Q1", "Inbox^Projects", "Inbox"}},
        {"ParentNobodyHas", {{"F1", "gone", "Orphan"}, {"F2", "F1", "Child"}}, {"Orphan", "Orphan^Child"}},
        {"FirstOfTwoEqualIdsWins",
         {{"F1", "ROOT", "First"}, {"F1", "ROOT", "Second"}, {"F2", "F1", "Child"}},
         {"First", "Second", "First^Child"}},
        {"NoParent", {{"AB1", "", "Book"}}, {"Book"}},
        {"TrailingBlanksGo", {{"F1", "ROOT", "Inbox  "}, {"F2", "F1", "Sub "}}, {"Inbox", "Inbox^Sub"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FolderTable table = tableOf(c.rows);
        BuildFolderPaths(table);
        EXPECT_EQ(pathsOf(table), c.paths);
        // The path of a single entry, worked out on its own, has to agree with the one the pass
        // over the whole table stored.
        for (std::size_t i = 0; i < table.entries.size(); ++i)
            EXPECT_EQ(BuildFolderPath(table, i), c.paths[i]);
    }
}

TEST(GwsFolderTable, ParentIdsThatLoopEndThePathWithAWarning) {
    qp::test::EngineJob job;
    FolderTable table = tableOf({{"A", "B", "Alpha"}, {"B", "A", "Beta"}, {"C", "C", "Self"}, {"D", "A", "Below"}});
    BuildFolderPaths(table);
    // Alpha stops when B leads back to A, giving Beta^Alpha. Beta and Below are then expected to
    // hang below that finished path, hence Beta^Alpha^Beta rather than Alpha^Beta.
    EXPECT_EQ(pathsOf(table), (std::vector<std::string>{"Beta^Alpha", "Beta^Alpha^Beta", "Self", "Beta^Alpha^Below"}));
    EXPECT_TRUE(job.logHas("QP Warning: the parent ids above folder Alpha lead back to a folder already on its path; "
                           "its path stops at Beta^Alpha"));
    EXPECT_TRUE(job.logHas(
        "QP Warning: the parent ids above folder Self lead back to a folder already on its path; its path stops at Self"));
}

TEST(GwsFolderTable, DeepTreeInOneStepALevelWithThePathCutAtItsEnd) {
    FolderTable table;
    const int depth = 3000;
    // The deepest folder goes in first, so children stand before their parents. Uncut, its path
    // would have 16,889 characters: 13,890 for the names L0 to L2999 and 2,999 separators.
    for (int level = depth - 1; level >= 0; --level)
        (void)AddFolderEntry(table, MailFolder, "F" + std::to_string(level),
                             level == 0 ? "ROOT" : "F" + std::to_string(level - 1), "L" + std::to_string(level), 0,
                             true, "");
    BuildFolderPaths(table);
    const std::string &deepest = table.entries.front().Path;
    EXPECT_EQ(deepest.size(), FolderTable::kMaxPath);
    // Searching backwards from position 0 matches only at the start, so this shows that the cut
    // keeps the top folders.
    EXPECT_EQ(deepest.rfind("L0^L1^L2^", 0), 0u);
    EXPECT_EQ(table.entries.back().Path, "L0");
}

TEST(GwsFolderTable, SortByNameCaseAsideAndGetTrueFolder) {
    GwsState state;
    state.folders = tableOf({{"1", "R", "inbox"}, {"2", "R", "Archive"}, {"3", "R", "Inbox"}, {"4", "R", "zeta"}});
    std::vector<std::string> reported;
    // A lambda without captures can still use a static local, so the callback reaches the vector
    // through this pointer.
    static std::vector<std::string> *sink;
    sink = &reported;
    (void)GetFolderNames(state, [](char *text) { sink->push_back(text); });
    EXPECT_EQ(reported, (std::vector<std::string>{"Archive {QP:0:FCLASS:0}", "inbox {QP:0:FCLASS:0}",
                                                  "Inbox {QP:0:FCLASS:0}", "zeta {QP:0:FCLASS:0}"}));
    std::string path = "stale";
    EXPECT_EQ(GetTrueFolder(state, 2, path), 2);
    EXPECT_EQ(path, "Inbox");
    // With four entries the valid indexes are 0 to 3, so 4 is the first one past the end. The
    // stale text shows that a failed lookup clears the path.
    for (int outside : {-1, 4, 1000}) {
        path = "stale";
        EXPECT_EQ(GetTrueFolder(state, outside, path), -1);
        EXPECT_EQ(path, "");
    }
}

TEST(GwsFolderTable, InitReadNamesTheRootAndKeepsTheItemLimit) {
    for (const auto &[switches, root] :
         {std::pair<std::string, std::string>{"", "root"}, {"/GN^Old mail", "Old mail"}}) {
        qp::test::EngineJob job(switches);
        GwsState state;
        state.switches = ReadGwsSwitches();
        auto record = std::make_unique<MessageRecord>();
        EXPECT_EQ(InitRead(state, record.get(), 25), 0);
        EXPECT_EQ(std::string(record->Fields.GroupFolder), root);
        EXPECT_EQ(state.ItemLimit, 25);
    }
}

TEST(GwsFolderTable, TheTableHoldsFifteenThousand) {
    FolderTable table;
    for (int i = 0; i < 15'000; ++i)
        ASSERT_TRUE(AddFolderEntry(table, MailFolder, std::to_string(i), "R", "F", 0, true, ""));
    // The 15,001st entry is refused and the size stays as it was.
    EXPECT_FALSE(AddFolderEntry(table, MailFolder, "x", "R", "F", 0, true, ""));
    EXPECT_EQ(table.entries.size(), 15'000u);
}

} // namespace
} // namespace qp::gws::test
