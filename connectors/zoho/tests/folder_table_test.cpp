// The folder table: names of Zoho paths, the folder texts, the true paths,
// a path longer than the engine's buffer and a full table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/zoho/folder_table.h"
#include "tests/support/engine_job.h"

namespace qp::zoho {
namespace {

// The leading slash is dropped and the others become carets. A caret inside a name turns into a
// slash, so that it can't be taken for a level: "/Inbox/R^D/2024" has the three levels "Inbox",
// "R/D" and "2024". A calendar's name is a single level, so its own slash stays and just the caret
// is replaced.
TEST(ZohoFolderTable, ZohoPathsBecomeLevelsJoinedByCaret) {
    EXPECT_EQ(mailFolderName("/Inbox"), "Inbox");
    EXPECT_EQ(mailFolderName("/Inbox/Work"), "Inbox^Work");
    EXPECT_EQ(mailFolderName("/Inbox/R^D/2024"), "Inbox^R/D^2024") << "a caret inside a name is no level";
    EXPECT_EQ(mailFolderName("Inbox"), "Inbox");
    EXPECT_EQ(calendarFolderName("Team^Ops/West"), "Team/Ops/West");
}

std::vector<std::string> *texts = nullptr;
void collect(char *text) { texts->push_back(text); }

TEST(ZohoFolderTable, TextsAreWholeAndPathsCrossInOneCheckedCopy) {
    qp::test::EngineJob job;
    FolderTable table;
    // 6 + 600 = 606 bytes, the length the log line below reports. The folder text carries this
    // name whole, while GetTrueFolder refuses it and leaves an empty path instead of a shortened
    // one.
    const std::string deep = "Inbox^" + std::string(600, 'd');
    ASSERT_NE(AddZohoFolder(table, "Calendar", "uid-1", 3, CalendarClass), nullptr);
    ASSERT_NE(AddZohoFolder(table, deep, "7", 12, MailClass), nullptr);
    std::vector<std::string> collected;
    texts = &collected;
    EXPECT_EQ(GetFolderNames(table, collect), 0);
    texts = nullptr;
    EXPECT_EQ(collected, (std::vector<std::string>{"Calendar {QP:3:FCLASS:2}", deep + " {QP:12:FCLASS:0}"}));

    char path[kFolderPathSize];
    EXPECT_EQ(GetTrueFolder(table, 0, path), 0);
    EXPECT_STREQ(path, "Calendar");
    EXPECT_EQ(GetTrueFolder(table, 1, path), 1) << "a cut path would name another folder";
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(job.logLineStarting("QP Error: the path of folder 1 is 606 bytes long").empty());
    // With two folders the valid numbers are 0 and 1; these two calls try the number on either
    // side.
    EXPECT_EQ(GetTrueFolder(table, -1, path), 1);
    EXPECT_EQ(GetTrueFolder(table, 2, path), 1);
}

TEST(ZohoFolderTable, AFullTableLeavesOutLaterFoldersWithOneWarning) {
    qp::test::EngineJob job;
    FolderTable table;
    // Filling up to kMaxFolders has to succeed throughout, so the first refusal is the one for
    // "Late". The refused folders are counted in leftOut and don't enter the table.
    for (std::size_t i = 0; i < kMaxFolders; ++i)
        ASSERT_NE(AddZohoFolder(table, "F" + std::to_string(i), std::to_string(i), 0, MailClass), nullptr);
    EXPECT_EQ(AddZohoFolder(table, "Late", "x", 0, MailClass), nullptr);
    EXPECT_EQ(AddZohoFolder(table, "Later", "y", 0, MailClass), nullptr);
    EXPECT_EQ(table.folders.size(), kMaxFolders);
    EXPECT_EQ(table.leftOut, 2u);
    int warnings = 0;
    // The comparison looks at the start of the line. A warning about "Later" would begin with the
    // same text and be counted too, so 1 proves that the second refusal was silent.
    for (const std::string &line : job.logLines())
        warnings += line.rfind("QP Warning: the folder table holds 10000 folders; folder Late", 0) == 0;
    EXPECT_EQ(warnings, 1);
}

} // namespace
} // namespace qp::zoho
