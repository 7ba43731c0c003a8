// Which folders a job converts and where they arrive: the pattern match,
// the folder sections of job control files read through qpcmd's set-up,
// the folder callback fed a mailbox's folder list the way a reader reports
// it, and the folder map.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runner/folder_map.h"
#include "runner/folder_pattern.h"
#include "runner/folder_selection.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

// The comparison ignores case and covers the whole path: without a star, neither Inbox nor
// Inbox^Pro takes Inbox^Projects. A star also runs across the ^ between folder levels, so In*
// takes Inbox^Projects as well as Inbox.
TEST(FolderPattern, MatchesFoldersInTheEnginesForm) {
    struct Case {
        const char *pattern;
        const char *folder;
        bool match;
    };
    const Case cases[] = {
        {"Inbox", "Inbox", true},
        {"inbox", "INBOX", true},
        {"Inbox", "Inbox^Projects", false},
        {"In*", "Inbox", true},
        {"In*", "Inbox^Projects", true},
        {"In*", "Drafts", false},
        {"*Items", "Sent Items", true},
        {"*Sent Items and more", "Sent Items", false},
        {"*jec*", "Inbox^Projects", true},
        {"*JEC*", "Inbox^Projects", true},
        {"*", "anything^at^all", true},
        {"**", "Inbox", true},
        {"Archive^*", "Archive", true},
        {"Archive^*", "Archive^2019", true},
        {"Archive^*", "Archives", false},
        {"Archive/*", "Archive^2019", true},
        {"Archive^", "Archive", true},
        {"Archive^", "Archive^2019^Q1", true},
        {"Archive^", "Archives", false},
        {"Archive*", "Archives", true},
        {"Inbox*  \t", "Inbox^A", true},
        {"Inbox  ", "Inbox", false},
        {"", "Inbox", false},
        {"Inbox^Pro", "Inbox^Projects", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FolderPatternMatch(c.pattern, c.folder), c.match) << c.pattern << " / " << c.folder;
}

TEST(FolderPattern, SlashToCaret) {
    // A single slash becomes ^, and a doubled slash is the way to write a real slash in a folder
    // name. Pairs are taken from the left, so a///b is read as a pair and then a single slash:
    // a/^b.
    const std::pair<const char *, const char *> cases[] = {
        {"Inbox/Projects", "Inbox^Projects"},
        {"Team//Shared/Q1", "Team/Shared^Q1"},
        {"Archive/", "Archive^"},
        {"a///b", "a/^b"},
        {"plain", "plain"},
    };
    for (auto [in, out] : cases) {
        std::string text = in;
        SlashToCaret(text);
        EXPECT_EQ(text, out) << in;
    }
}

// A mailbox as an Exchange-style reader lists it: every folder with its
// count and class, in the reader's numbering.
const std::vector<std::string> kMailbox = {
    "Inbox {QP:120:FCLASS:0}",         // 0
    "Inbox^Projects {QP:14:FCLASS:0}", // 1
    "Inbox^Projects^2024 {QP:3:FCLASS:0}",
    "Sent Items {QP:80:FCLASS:0}", // 3
    "Drafts {QP:2:FCLASS:0}",
    "Deleted Items {QP:40:FCLASS:0}", // 5
    "Junk E-mail {QP:9:FCLASS:0}",
    "Outbox {QP:0:FCLASS:0}", // 7
    "Archive {QP:500:FCLASS:0}",
    "Archive^2019 {QP:210:FCLASS:0}", // 9
    "Archives {QP:33:FCLASS:0}",
    "Calendar {QP:75:FCLASS:2}", // 11
    "Calendar {QP:4:FCLASS:0}",
    "Contacts {QP:150:FCLASS:1}", // 13
    "Contacts^Suppliers {QP:20:FCLASS:1}",
    "Tasks {QP:6:FCLASS:3}", // 15
    " \tNotes {QP:2:FCLASS:0}\t ",
    "Public Folders", // 17: no tag, a mail folder without a count
};

// The number after each path is the folder's index in kMailbox, so it jumps where another class
// stands: 10 is followed by 12, because 11 is the Calendar of class 2. Notes has lost the blanks
// and tabs around its name, and the untagged Public Folders has the count 0. A folder inserted
// into kMailbox shifts these numbers and those in the rows below.
const std::string kAllMail = "Inbox:0:120 Inbox^Projects:1:14 Inbox^Projects^2024:2:3 Sent Items:3:80 Drafts:4:2 "
                             "Deleted Items:5:40 Junk E-mail:6:9 Outbox:7:0 Archive:8:500 Archive^2019:9:210 "
                             "Archives:10:33 Calendar:12:4 Notes:16:2 Public Folders:17:0";

// The rows copy kMailbox and kAllMail while they are built, so both must stay defined above the
// table: within one source file such objects are initialised from top to bottom.
struct SelectionCase {
    const char *label;
    std::string switches; // the [SwitchData] line
    std::string sections; // from [FolderConvert] up to [TranslationTable]
    int folderClass;      // the data type being listed
    std::string selected; // "path:number:count" in list order
    std::vector<std::string> folders = kMailbox;
};

void PrintTo(const SelectionCase &c, std::ostream *out) { *out << c.label; }

// The first star of a [FolderConvert] line is a mark, not part of the pattern: ** means the
// pattern *. Entries belong to the class whose header stands above them. A class without entries
// takes all its folders, but not when the sections stop before [FolderExclude]. /INCLUDE replaces
// the entries. An exclusion with (fclass=2) leaves the mail folder Calendar alone. Under /D186 a
// count is cut off after a blank, so Inbox (120) selects and Drafts(2) does not. Of three Inbox
// reports the second repeats the count 3 and is dropped; the third, with 4, stays.
const SelectionCase kSelectionCases[] = {
    {"NoFolderConvertSelectsNothing", "", "", FolderClassMail, ""},
    {"StarAndNameSelectInboxOnce", "", "[FolderConvert]\n**\n*Inbox\n[FolderExclude]\n[FolderMap]\n", FolderClassMail,
     kAllMail},
    {"NamesSelectTheirFolders", "",
     "[FolderConvert]\n*Inbox\n*sent items\n*Inbox/Projects\n[FolderExclude]\n[FolderMap]\n", FolderClassMail,
     "Inbox:0:120 Inbox^Projects:1:14 Sent Items:3:80"},
    {"PrefixPatternsSelectEachFolderOnce", "", "[FolderConvert]\n*In*\n*Inb*\n[FolderExclude]\n[FolderMap]\n",
     FolderClassMail, "Inbox:0:120 Inbox^Projects:1:14 Inbox^Projects^2024:2:3"},
    {"SubtreeAndSuffixPatterns", "",
     "[FolderConvert]\n*Inbox/Projects/*\n**2019\n*Archive/\n[FolderExclude]\n[FolderMap]\n", FolderClassMail,
     "Inbox^Projects:1:14 Inbox^Projects^2024:2:3 Archive:8:500 Archive^2019:9:210"},
    {"ClassWithoutEntriesSelectsAll", "", "[FolderConvert]\n*Inbox\n[FolderExclude]\n[FolderMap]\n",
     FolderClassContacts, "Contacts:13:150 Contacts^Suppliers:14:20"},
    {"ClassMarkersSelectPerClass", "",
     "[FolderConvert]\n*Inbox\n[ContactConvert]\n*Contacts/Suppliers\n[CalendarConvert]\n*Nothing here\n"
     "[FolderExclude]\n[FolderMap]\n",
     FolderClassContacts, "Contacts^Suppliers:14:20"},
    {"CalendarMarkerEntryMatchesNoFolder", "",
     "[FolderConvert]\n[CalendarConvert]\n*Nothing here\n[FolderExclude]\n[FolderMap]\n", FolderClassCalendar, ""},
    {"TasksDefault", "", "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n", FolderClassTasks, "Tasks:15:6"},
    {"IncludeSelectsTheFolderAndItsSubfolders", "/INCLUDE Archive/",
     "[FolderConvert]\n*Inbox\n[FolderExclude]\n[FolderMap]\n", FolderClassMail, "Archive:8:500 Archive^2019:9:210"},
    {"IncludeWithoutSlashIsAPrefix", "/INCLUDE Archive", "[FolderConvert]\n*Inbox\n[FolderExclude]\n[FolderMap]\n",
     FolderClassMail, "Archive:8:500 Archive^2019:9:210 Archives:10:33"},
    {"ExclusionsOfTheMailClass", "",
     "[FolderConvert]\n**\n[FolderExclude]\nJunk E-mail\nDeleted*\n*Items\nArchive/\nCalendar (fclass=2)\n"
     "Outbox (FCLASS=0)\n[FolderMap]\n",
     FolderClassMail,
     "Inbox:0:120 Inbox^Projects:1:14 Inbox^Projects^2024:2:3 Drafts:4:2 Archives:10:33 Calendar:12:4 Notes:16:2 "
     "Public Folders:17:0"},
    {"ExclusionOfTheCalendarClass", "", "[FolderConvert]\n**\n[FolderExclude]\nCalendar (fclass=2)\n[FolderMap]\n",
     FolderClassCalendar, ""},
    {"ExclusionOfAllFolders", "", "[FolderConvert]\n**\n[FolderExclude]\n*\n[FolderMap]\n", FolderClassMail, ""},
    {"UlmexExcludesTheThreeStandardFolders", "/ULMEX", "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n",
     FolderClassContacts, "Contacts^Suppliers:14:20"},
    {"CountSuffixDroppedUnderD186", "/D186",
     "[FolderConvert]\n*Inbox (120)\n*Drafts(2)\n[FolderExclude]\n[FolderMap]\n", FolderClassMail, "Inbox:0:120"},
    {"FileEndsInsideFolderConvert", "", "[FolderConvert]\n*Drafts\n", FolderClassMail, "Drafts:4:2"},
    {"FileEndsInsideFolderConvertNoDefaults", "", "[FolderConvert]\n*Drafts\n", FolderClassContacts, ""},
    {"MailboxRootEntry",
     "",
     "[FolderConvert]\n*Mailbox*/Inbox\n[FolderExclude]\n[FolderMap]\n",
     FolderClassMail,
     "Mailbox - Ann Lee^Inbox:1:7",
     {"Mailbox - Ann Lee {QP:0:FCLASS:0}", "Mailbox - Ann Lee^Inbox {QP:7:FCLASS:0}",
      "Mailbox - Ann Lee^Inbox^Old {QP:1:FCLASS:0}"}},
    {"SameFolderReportedTwice",
     "",
     "[FolderConvert]\n**\n[FolderExclude]\n[FolderMap]\n",
     FolderClassMail,
     "Inbox:0:3 Inbox:2:4",
     {"Inbox {QP:3:FCLASS:0}", "Inbox {QP:3:FCLASS:0}", "Inbox {QP:4:FCLASS:0}"}},
};

// Closes the sections with a [TranslationTable] header, which the set-up demands. Sections that
// stop early run straight into it, so a reader still waiting for [FolderExclude] or [FolderMap]
// meets that header as one more line.
std::string jobText(const std::string &switches, const std::string &sections) {
    return "[SwitchData]\n" + switches + "\n[Migrating]\n1 1 1 1\n" + sections + "[TranslationTable]\n";
}

class FolderSelectionTest : public test::RunnerTest, public ::testing::WithParamInterface<SelectionCase> {};

// The set-up reads the sections into the state, then the callback gets one folder at a time and
// fills SelectedFolderList. Joining the list into one string checks paths, numbers, counts and
// order together.
TEST_P(FolderSelectionTest, SelectsExactlyTheseFolders) {
    const SelectionCase &c = GetParam();
    writeJob(jobText(c.switches, c.sections));
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));

    state().folderSelection.CurrentFolderClass = c.folderClass;
    for (const std::string &text : c.folders) {
        // The callback gets a writable copy, so whatever it does to the text can't reach kMailbox
        // or the next test.
        std::string buffer = text;
        FolderNameCallback(buffer.data());
    }
    std::string selected;
    for (const SelectedFolder &folder : state().folderSelection.SelectedFolderList)
        selected += (selected.empty() ? "" : " ") + folder.Path + ":" + std::to_string(folder.FolderNumber) + ":" +
                    std::to_string(folder.ItemCount);
    EXPECT_EQ(selected, c.selected);
    // A report counts even when its folder is left out: 18 for kMailbox, whatever the row selects.
    // The folder numbers run on over unselected folders in the same way.
    EXPECT_EQ(state().folderSelection.folderCalls, static_cast<int>(c.folders.size()));
}

// The label becomes the last part of the test's name, so labels must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Mailbox, FolderSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto &info) { return std::string(info.param.label); });

class FolderCallbackTest : public test::RunnerTest {
protected:
    // Keeps the order of the log, not that of the prefixes, so callers can check a sequence of
    // messages. A line that begins with two of the prefixes is returned twice.
    std::vector<std::string> linesStartingWith(const std::vector<std::string> &prefixes) const {
        std::vector<std::string> found;
        for (const std::string &line : logLines())
            for (const std::string &prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    found.push_back(line);
        return found;
    }
};

TEST_F(FolderCallbackTest, LogsTheListsAndEachFolderTested) {
    writeJob(jobText("/ULMEX", "[FolderConvert]\n*Inbox\n[CalendarConvert]\n*Calendar\n[FolderExclude]\nJunk E-mail\n"
                               "[FolderMap]\n"));
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    for (const char *text :
         {"Inbox {QP:12:FCLASS:0}", "Junk E-mail {QP:9:FCLASS:0}", "Calendar {QP:3:FCLASS:2}", "Untagged"}) {
        std::string buffer = text;
        FolderNameCallback(buffer.data());
    }
    // Comparing the whole filtered list also proves what is absent: no skipping line follows
    // Inbox, the untagged folder has no testing line, and the Calendar exclusion that /ULMEX adds
    // is not logged, though the check below finds it in the list.
    EXPECT_EQ(linesStartingWith({"FolderConvert", "Folder exclusions", "    Inbox", "    Calendar", "    Junk",
                                 "testing", "skipping"}),
              (std::vector<std::string>{"FolderConvert list:", "    Inbox, class=0", "    Calendar, class=2",
                                        "Folder exclusions:", "    Junk E-mail",
                                        "testing source folder Inbox, message count=12, folder class=0",
                                        "testing source folder Junk E-mail, message count=9, folder class=0",
                                        "skipping due to exception list match",
                                        "testing source folder Calendar, message count=3, folder class=2"}));
    EXPECT_EQ(state().folderLists.exclusions,
              (std::vector<std::string>{"Junk E-mail", "Contacts", "Calendar", "Tasks"}));
}

// With /INVENT the callback writes lines to InventoryFile in place of selecting folders. The
// exclusion of Inbox has no effect on them, and just the 14 folders of the mail class appear, the
// untagged one with the count 0.
TEST_F(FolderCallbackTest, InventoryModeListsTheClassFoldersAndSelectsNone) {
    writeJob(jobText("", "[FolderConvert]\n**\n[FolderExclude]\nInbox\n[FolderMap]\n"));
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12", "/INVENT"}));
    std::string path = state().settings.tempFolder + "inv12.txt";
    state().InventoryFile = std::fopen(path.c_str(), "w");
    ASSERT_NE(state().InventoryFile, nullptr);
    for (const std::string &text : kMailbox) {
        std::string buffer = text;
        FolderNameCallback(buffer.data());
    }
    // The file is closed before it is read, as lines may still sit in the stream's buffer.
    // Clearing the pointer keeps later steps from using a closed file.
    std::fclose(state().InventoryFile);
    state().InventoryFile = nullptr;
    EXPECT_TRUE(state().folderSelection.SelectedFolderList.empty());
    EXPECT_EQ(qp::test::readFile(path),
              "0\tInbox\t120\n0\tInbox^Projects\t14\n0\tInbox^Projects^2024\t3\n0\tSent Items\t80\n0\tDrafts\t2\n"
              "0\tDeleted Items\t40\n0\tJunk E-mail\t9\n0\tOutbox\t0\n0\tArchive\t500\n0\tArchive^2019\t210\n"
              "0\tArchives\t33\n0\tCalendar\t4\n0\tNotes\t2\n0\tPublic Folders\t0\n");
}

TEST_F(FolderCallbackTest, FullSelectionIsReported) {
    writeJob(jobText("", "[FolderConvert]\n**\n[FolderExclude]\n[FolderMap]\n"));
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    // Fills the list to its limit with blank entries, which spares reporting that many folders;
    // the next match is then the first one too many.
    state().folderSelection.SelectedFolderList.resize(kMaxSelectedFolders);
    std::string text = "Inbox {QP:1:FCLASS:0}";
    FolderNameCallback(text.data());
    EXPECT_EQ(state().folderSelection.SelectedFolderList.size(), kMaxSelectedFolders);
    EXPECT_EQ(linesStartingWith({"QP Warning"}), std::vector<std::string>{"QP Warning: Too many folders!"});
}

TEST_F(FolderCallbackTest, AllDocumentsMovesLast) {
    auto &list = state().folderSelection.SelectedFolderList;
    list = {{"($Inbox)", 0, 5}, {"All Documents", 1, 90}, {"Sent", 2, 7}, {"All Documents", 3, 1}};
    // Both entries of that name go to the end and come out reversed, number 3 before number 1,
    // while the other folders keep their order.
    MoveAllDocumentsLast(state());
    std::string order;
    for (const SelectedFolder &folder : list)
        order += folder.Path + ":" + std::to_string(folder.FolderNumber) + " ";
    EXPECT_EQ(order, "($Inbox):0 Sent:2 All Documents:3 All Documents:1 ");
}

// The folder sections' limits and marks, read through the set-up.
struct ListReadingCase {
    const char *label;
    std::string switches;
    std::string sections;
    // Additions count too: an empty [FolderConvert] gives 4 entries, one for each class, and
    // /ULMEX adds 3 exclusions and 2 map rows to those of the file.
    std::size_t entries, exclusions, mapRows;
    // Set by more than 200 exclusions or map rows: 200 exclusions leave it clear, 201 set it. A
    // long [FolderConvert] does not, even with 30001 lines.
    bool runaway;
    std::vector<std::string> logLines; // lines the log holds
};

void PrintTo(const ListReadingCase &c, std::ostream *out) { *out << c.label; }

std::string lines(const std::string &prefix, int count, const std::string &suffix = "") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + suffix + "\n";
    return text;
}

const ListReadingCase kListReadingCases[] = {
    {"MissingSections", "/ULMEX", "", 0, 0, 0, false, {}},
    {"Defaults", "", "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n", 4, 0, 0, false, {"FolderConvert list:"}},
    {"UlmexAddsExclusionsAndRows",
     "/ULMEX",
     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n",
     4,
     3,
     2,
     false,
     {"oldfolder=Inbox, newfolder=$Inbox", "oldfolder=Sent Items, newfolder=$Sent"}},
    {"PrematureEndInExclusions",
     "",
     "[FolderConvert]\n[FolderExclude]\nJunk\n",
     4,
     2,
     0,
     false,
     {"Premature end to job file"}},
    {"TwoHundredExclusionsAreNoRunaway",
     "",
     "[FolderConvert]\n[FolderExclude]\n" + lines("Old", 200) + "[FolderMap]\n",
     4,
     200,
     0,
     false,
     {}},
    {"ManyExclusionsMarkARunaway",
     "",
     "[FolderConvert]\n[FolderExclude]\n" + lines("Old", 201) + "[FolderMap]\n",
     4,
     201,
     0,
     true,
     {}},
    {"ManyMapRowsMarkARunaway",
     "",
     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n" + lines("Old", 201, "\tNew"),
     4,
     0,
     201,
     true,
     {}},
    {"FullMapIsReported",
     "/ULMEX",
     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n" + lines("Old", 1001, ";New"),
     4,
     3,
     1002,
     true,
     {"QP Warning: [FolderMap] holds more than 1000 rows; 1 further rows ignored"}},
    {"FullExclusionListIsReported",
     "",
     "[FolderConvert]\n[FolderExclude]\n" + lines("Old", 1002) + "[FolderMap]\n",
     4,
     1000,
     0,
     true,
     {"QP Warning: [FolderExclude] holds more than 1000 entries; 2 further lines ignored"}},
    {"FullSelectionListIsReported",
     "",
     "[FolderConvert]\n" + lines("*Folder", 30001) + "[FolderExclude]\n[FolderMap]\n",
     30003,
     0,
     0,
     false,
     {"QP Warning: [FolderConvert] holds more than 30000 entries; 1 further lines ignored"}},
    {"MapRowsWithoutSeparatorAreSkipped",
     "",
     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\nno separator\nA;B\n",
     4,
     0,
     1,
     false,
     {"    oldfolder=A, newfolder=B"}},
    {"OverlongMapNameIsSkipped",
     "",
     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n" + std::string(600, 'x') + "\tNew\nA;B\n",
     4,
     0,
     1,
     false,
     {}},
};

class FolderListReading : public test::RunnerTest, public ::testing::WithParamInterface<ListReadingCase> {};

TEST_P(FolderListReading, KeepsTheirLimitsAndMarks) {
    const ListReadingCase &c = GetParam();
    writeJob(jobText(c.switches, c.sections));
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    const FolderLists &lists = state().folderLists;
    EXPECT_EQ(lists.entries.size(), c.entries);
    EXPECT_EQ(lists.exclusions.size(), c.exclusions);
    EXPECT_EQ(lists.map.size(), c.mapRows);
    EXPECT_EQ(state().runawayMark, c.runaway);
    std::vector<std::string> log = logLines();
    for (const std::string &want : c.logLines)
        EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << want;
}

INSTANTIATE_TEST_SUITE_P(Sections, FolderListReading, ::testing::ValuesIn(kListReadingCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(FolderCallbackTest, MapFolderNameRenamesByTheFirstMatchingRow) {
    // These rows also test the reading: a tab or a semicolon separates, blanks before the new name
    // and a third column are dropped, // stands for a real slash, and carets around a new name are
    // trimmed, so ^Drafts^ gives Drafts.
    writeJob(jobText("", "[FolderConvert]\n[FolderExclude]\n[FolderMap]\nInbox;Archive\nProjects/*\tOld/\n"
                         "Projects*;Old\nSent Items\t  Sent Mail\tignored\nTeam//Shared\tShared/Team\n"
                         "Drafts;^Drafts^\n"));
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    struct Case {
        const char *source;
        const char *target; // after the call
        // 1 when a row matched, even if the name comes out the same, as for Drafts; 0 when none
        // did and the target keeps its text.
        int result;
    };
    const Case cases[] = {
        {"Inbox", "Archive", 1},
        {"inbox", "Archive", 1},
        {"Mailbox^Inbox", "Archive", 1},
        {"Mailbox^Inbox^Sub", "Mailbox^Inbox^Sub", 0},
        {"Projects^A^B", "Old^A^B", 1},
        {"Projects", "Old", 1},
        {"Projects2024", "Old", 1},
        {"Sent Items", "Sent Mail", 1},
        {"Team/Shared", "Shared^Team", 1},
        {"Drafts", "Drafts", 1},
        {"Deleted Items", "Deleted Items", 0},
    };
    for (const Case &c : cases) {
        std::string target = c.source;
        EXPECT_EQ(MapFolderName(state(), c.source, target), c.result) << c.source;
        EXPECT_EQ(target, c.target) << c.source;
    }
    std::vector<std::string> log = logLines();
    for (const char *want :
         {"Folder Map:", "    oldfolder=Projects^*, newfolder=Old^", "    oldfolder=Sent Items, newfolder=Sent Mail",
          "attempted folder match for: infolder=Mailbox^Inbox, outfolder=Mailbox^Inbox, "
          "modified infolder=Inbox",
          "match found with Archive", "no match found"})
        EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << want;
}

} // namespace
} // namespace qp::runner
