// The folder list: names trimmed and cut at a UTF-8 boundary, the sort
// without regard to case, the FolderTag texts within the engine's 512
// bytes, GetTrueFolder inside and outside the list, the full list with its
// one warning, and the label hierarchy rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/google/folder_list.h"
#include "connectors/google/gmail_labels.h"
#include "tests/support/engine_job.h"

namespace qp::google {
namespace {

// GetFolderNames calls back a plain function with no context argument, so the target vector is
// passed through this global. It is set only while reported runs; at any other time collect would
// go through a null pointer.
std::vector<std::string> *collected = nullptr;
void collect(char *text) { collected->push_back(text); }

std::vector<std::string> reported(FolderList &list) {
    std::vector<std::string> texts;
    collected = &texts;
    (void)GetFolderNames(list, collect);
    collected = nullptr;
    return texts;
}

TEST(FolderList, SortsWithoutRegardToCaseAndReportsTags) {
    qp::test::EngineJob job;
    FolderList list;
    (void)AddFolder(list, "work", "Label_1", "", 3, 0);
    (void)AddFolder(list, " \tArchive\r\n", "Label_2", "", 0, 0);
    (void)AddFolder(list, "beta", "Label_3", "", 12, 0);
    (void)AddFolder(list, "Contacts", "", "", 40, 1);
    EXPECT_EQ(list.gFolders[1].Name, "Archive");
    EXPECT_EQ(list.gFolders[1].DisplayPath, "Archive");
    EXPECT_EQ(reported(list), (std::vector<std::string>{"Archive {QP:0:FCLASS:0}", "beta {QP:12:FCLASS:0}",
                                                        "Contacts {QP:40:FCLASS:1}", "work {QP:3:FCLASS:0}"}));
    char path[kFolderTextSize] = "x";
    // The number is the place in the sorted list: work was added first, but is 3 once reported has
    // run. Before that, gFolders[1] was still Archive, the second added.
    EXPECT_EQ(GetTrueFolder(list, 3, path), 0);
    EXPECT_STREQ(path, "work");
    // 4 is one past the last folder: the call returns 1 and must empty the path, which still holds
    // work from the call before.
    EXPECT_EQ(GetTrueFolder(list, 4, path), 1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(GetTrueFolder(list, -7, path), 1);
}

TEST(FolderList, LongNamesAreCutAtACharacterBoundary) {
    qp::test::EngineJob job;
    FolderList list;
    const std::string threeByte = "\xE2\x82\xAC"; // €
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += threeByte; // 600 bytes
    GoogleFolder *folder = AddFolder(list, name, "Label_9", "", 7, 0);
    ASSERT_NE(folder, nullptr);
    // 511 bytes hold 170 whole characters of three bytes, 510 in all; the one byte left over
    // cannot take a part of the next.
    EXPECT_EQ(folder->Name.size(), 510u);
    EXPECT_TRUE(isWellFormedUtf8(folder->Name));
    EXPECT_TRUE(job.logLineStarting("QP Warning: the name of folder Label_9 is longer than 511 characters") != "");
    // The tag keeps its place: the path gives way.
    const std::string text = reported(list).at(0);
    EXPECT_LE(text.size(), 511u);
    EXPECT_TRUE(isWellFormedUtf8(text));
    // The tag with its space takes 16 bytes, which leaves 495 of the 511 for the path, so the
    // reported path is shorter than the stored name. GetTrueFolder below still gives the name's
    // 510 bytes.
    EXPECT_EQ(text.substr(text.size() - 16), " {QP:7:FCLASS:0}");
    char path[kFolderTextSize];
    EXPECT_EQ(GetTrueFolder(list, 0, path), 0);
    EXPECT_EQ(std::string(path), folder->Name);
    // Exactly 511 bytes stay whole, without a warning.
    FolderList exact;
    const std::string fits(511, 'x');
    EXPECT_EQ(AddFolder(exact, fits, "Label_1", "", 0, 0)->Name, fits);
}

TEST(FolderList, TheTenThousandAndFirstFolderIsLeftOutWithOneWarning) {
    qp::test::EngineJob job;
    FolderList list;
    for (int i = 0; i < 10'003; ++i)
        (void)AddFolder(list, "f" + std::to_string(i), "Label_" + std::to_string(i), "", 0, 0);
    // Three of the 10003 are turned away here and "more" is the fourth, hence the 4 in the one
    // warning expected below.
    EXPECT_EQ(list.nfolder(), 10'000u);
    EXPECT_EQ(AddFolder(list, "more", "Label_x", "", 0, 0), nullptr);
    warnFolderListFull(list);
    warnFolderListFull(list);
    int warnings = 0;
    for (const std::string &line : job.logLines())
        warnings += line == "QP Warning: the folder list holds at most 10000 folders; 4 more were left out" ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(reported(list).size(), 10'000u);
}

TEST(LabelPaths, ASlashBecomesALevelWhereTheTextBeforeItIsALabel) {
    FolderList list;
    // Labels are matched without regard to case, and only separators change: x/y/z becomes x^y^z
    // since x and X/y are labels. p/q stays whole as p is none, while p/q/r splits after p/q. In
    // Work//x the second slash stays because Work/ is no label.
    for (const char *name : {"Work", "Clients", "x", "X/y", "p/q"})
        (void)AddFolder(list, name, name, "", 0, 0);
    struct Row {
        const char *name, *path;
    } rows[] = {
        {"Work/2024", "Work^2024"},
        {"work/2024", "work^2024"},
        {"Clients/ACME", "Clients^ACME"},
        {"x/y/z", "x^y^z"},
        {"p/q", "p/q"},
        {"p/q/r", "p/q^r"},
        {"a/b", "a/b"},
        {"Work", "Work"},
        {"Work//x", "Work^/x"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(labelDisplayPath(list, row.name), row.path) << row.name;
}

TEST(LabelPaths, SystemLabelsAreKeptByTheRule) {
    for (const char *id : {"INBOX", "SENT", "TRASH", "SPAM", "DRAFT"})
        EXPECT_TRUE(keepsLabel(id, "system", false)) << id;
    // System ids are matched by exact case, so inbox is refused. The third argument lets in
    // STARRED, and a user label does not need it.
    for (const char *id : {"STARRED", "UNREAD", "IMPORTANT", "CHAT", "CATEGORY_SOCIAL", "inbox"})
        EXPECT_FALSE(keepsLabel(id, "system", false)) << id;
    EXPECT_TRUE(keepsLabel("STARRED", "system", true));
    EXPECT_TRUE(keepsLabel("Label_4", "user", false));
}

} // namespace
} // namespace qp::google
