// The EWS folder listing parser: a listing of pages in the stored line
// layout read into the table with the reader's and the writer's rules
// (classes, system folders, /D282, /D341, /ULMEX2, /D264), "^" in names,
// parent paths, the Deleted Items rule, the sorted report as a golden list,
// a full table, and damaged answers that must not invent a folder.
#include "connectors/ews/folder_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/ews/xml_response.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// Builds folder listings from short block descriptions, has ParseFolders read them into the folder
// table and compares the sorted report with the expected texts. A Block becomes XML in blockXml,
// storedPage wraps the blocks in an answer and lays it out in lines, and the fixture's parse
// writes the text to a file and parses it. The settings in state_ choose the rules, so a test
// changes them before it calls parse, and calls report after it. The damaged listings are written
// by hand in the line layout and must end in an error.
struct Block {
    const char *kind; // "Folder", "CalendarFolder", "ContactsFolder", "TasksFolder"
    std::string id, parentId, folderClass, name;
    int count = 0;
};

std::string blockXml(const Block &b) {
    std::string xml = "<t:" + std::string(b.kind) + "><t:FolderId Id=\"" + b.id + "\" ChangeKey=\"ck\"/>";
    // An empty parent id or class leaves its whole tag out, which is how the table describes a
    // folder without a class. The name goes in as given, so a test that needs an ampersand or
    // angle bracket writes the entity itself.
    if (!b.parentId.empty())
        xml += "<t:ParentFolderId Id=\"" + b.parentId + "\" ChangeKey=\"ck\"/>";
    if (!b.folderClass.empty())
        xml += "<t:FolderClass>" + b.folderClass + "</t:FolderClass>";
    xml += "<t:DisplayName>" + b.name + "</t:DisplayName><t:TotalCount>" + std::to_string(b.count) +
           "</t:TotalCount></t:" + b.kind + ">";
    return xml;
}

// One FindFolder answer as Exchange sends it (one line), laid out as the
// transport stores it.
std::string storedPage(const std::vector<Block> &blocks, bool last) {
    // The paging numbers are the same for any block list; what varies is IncludesLastItemInRange,
    // which is false on a page that another one follows. Two pages are joined by appending their
    // stored texts, so the parser meets two complete envelopes in one file.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"soap\"><s:Header>"
        "<h:ServerVersionInfo MajorVersion=\"15\" xmlns:h=\"t\"/></s:Header><s:Body>"
        "<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass=\"Success\">"
        "<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder IndexedPagingOffset=\"1\" "
        "TotalItemsInView=\"1\" IncludesLastItemInRange=\"" +
        std::string(last ? "true" : "false") + "\"><t:Folders>";
    for (const Block &b : blocks)
        xml += blockXml(b);
    xml += "</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>"
           "</s:Body></s:Envelope>";
    // A new layout object for each page, so nothing is carried over from the page before.
    XmlLineLayout layout;
    std::string out;
    layout.layOut(xml, out);
    return out;
}

// The callback gets nothing but the text, so the lines are gathered in this static vector. It
// outlives a single test, which is why report() empties it before each listing.
std::vector<std::string> &reported() {
    static std::vector<std::string> texts;
    return texts;
}
void collect(char *text) { reported().emplace_back(text); }

class FolderListing : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests run as the reader unless they set gReader to 0 before parsing.
        state_.logon.gReader = 1;
        state_.logon.gLogDir = job_.systemDir();
    }
    ListingResult parse(const std::string &listing) {
        test::writeFile(path(), listing);
        return ParseFolders(state_, path());
    }
    // The sort paths come from the parent links of the parsed table, so they are set before the
    // names are asked for. The result is a copy, and a later report does not change it.
    std::vector<std::string> report() {
        setSortPathsFromHierarchy(state_.folders);
        reported().clear();
        (void)GetFolderNames(state_.folders, collect, false);
        return reported();
    }
    // The damage test expects this same path in the logged error, so parse and the check both take
    // it from here.
    std::string path() const { return job_.workDir() + "fullfolders.xml"; }

    test::EngineJob job_;
    EwsState state_;
};

// A mailbox with a bit of everything, over two pages.
const std::vector<Block> kFirstPage = {
    {"Folder", "inbox", "root", "IPF.Note", "Inbox", 12},
    {"Folder", "projects", "inbox", "IPF.Note", "Projects", 3},
    {"Folder", "ab", "inbox", "IPF.Note", "A^B", 1},
    {"Folder", "inbox-old", "root", "IPF.Note", "Inbox_Old", 0},
    {"CalendarFolder", "calendar", "root", "IPF.Appointment", "Calendar", 4},
    {"ContactsFolder", "contacts", "root", "IPF.Contact", "Contacts", 5},
    {"ContactsFolder", "guid", "contacts", "IPF.Contact", "{06967759-274D-40B2-A3EB-D7F9E73727D7}", 0},
    {"ContactsFolder", "cache", "contacts", "IPF.Contact", "Recipient Cache", 9},
    {"ContactsFolder", "suggested", "root", "IPF.Contact", "Suggested Contacts", 2},
    {"TasksFolder", "tasks", "root", "IPF.Task", "Tasks", 1},
};
// Rows for the edge cases: a class that is no mail, calendar, contact or task class, an empty
// class, an empty id, a mail folder and a calendar under Deleted Items, and a parent id (gone)
// that belongs to no block.
const std::vector<Block> kSecondPage = {
    {"Folder", "sync", "root", "IPF.Note", "Sync Issues", 0},
    {"Folder", "config", "root", "IPF.Configuration", "Settings Store", 0},
    {"Folder", "plain", "root", "", "No Class", 2},
    {"Folder", "", "root", "IPF.Note", "No Id", 0},
    {"Folder", "deleted", "root", "IPF.Note", "Deleted Items", 7},
    {"CalendarFolder", "oldcal", "deleted", "IPF.Appointment", "Old Calendar", 2},
    {"Folder", "oldmail", "deleted", "IPF.Note", "Old Mail", 3},
    {"Folder", "orphan", "gone", "IPF.Note", "Orphan", 1},
    {"CalendarFolder", "chats", "root", "IPF.Appointment", "Chats", 0},
};

// Of the 19 blocks 11 are listed. Left out are the GUID-named folder, Recipient Cache, Suggested
// Contacts, Sync Issues, Settings Store, Chats, the folder without an id and the calendar under
// Deleted Items. Each line gives the path, the item count and a class number: 0 mail or no class,
// 1 contacts, 2 calendar, 3 tasks. Orphan, whose parent is not in the listing, stands at the top
// level.
TEST_F(FolderListing, TheReaderListsWhatItCanMigrate) {
    ASSERT_EQ(parse(storedPage(kFirstPage, false) + storedPage(kSecondPage, true)), ListingResult::Parsed);
    EXPECT_EQ(report(), (std::vector<std::string>{
                            "Calendar {QP:4:FCLASS:2}",
                            "Contacts {QP:5:FCLASS:1}",
                            "Deleted Items {QP:7:FCLASS:0}",
                            "Deleted Items^Old Mail {QP:3:FCLASS:0}",
                            "Inbox {QP:12:FCLASS:0}",
                            "Inbox^A<B {QP:1:FCLASS:0}",
                            "Inbox^Projects {QP:3:FCLASS:0}",
                            "Inbox_Old {QP:0:FCLASS:0}",
                            "No Class {QP:2:FCLASS:0}",
                            "Orphan {QP:1:FCLASS:0}",
                            "Tasks {QP:1:FCLASS:3}",
                        }));
    EXPECT_TRUE(job_.logHas("Skipping folder (Settings Store) with class=IPF.Configuration"));
    // "^" separates the levels of a path, so one inside a name is replaced by "<": A^B under Inbox
    // becomes Inbox^A<B and not a third level. The replacement is in the stored name too, while
    // the parent id stays as the server gave it.
    const folder_info *ab = nullptr;
    for (const folder_info &entry : state_.folders.entries)
        if (entry.FolderId == "ab")
            ab = &entry;
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->ListedName, "A<B");
    EXPECT_EQ(ab->ParentFolderId, "inbox");
}

// The name and class rules of the reader do not apply here: 19 blocks less the one without an id
// and the deleted calendar leave 17. Settings Store, whose class is none of the four known ones,
// is reported with class number 0.
TEST_F(FolderListing, TheWriterListsEveryFolderButTheDeletedCalendar) {
    state_.logon.gReader = 0;
    ASSERT_EQ(parse(storedPage(kFirstPage, false) + storedPage(kSecondPage, true)), ListingResult::Parsed);
    const auto names = report();
    for (const char *listed :
         {"Contacts^{06967759-274D-40B2-A3EB-D7F9E73727D7} {QP:0:FCLASS:1}", "Contacts^Recipient Cache {QP:9:FCLASS:1}",
          "Sync Issues {QP:0:FCLASS:0}", "Settings Store {QP:0:FCLASS:0}", "Chats {QP:0:FCLASS:2}"})
        EXPECT_NE(std::find(names.begin(), names.end(), listed), names.end()) << listed;
    EXPECT_EQ(names.size(), 17u) << "all but the folder without an id and the calendar under Deleted Items";
}

// The two settings lift separate rules: d282 the one on classes, ulmex2 the one on Suggested
// Contacts. Sync Issues is still missing with both set, so neither of them lifts the rule that
// leaves it out.
TEST_F(FolderListing, D282TakesEveryClassAndUlmex2TheSuggestedContacts) {
    state_.settings.d282 = true;
    state_.settings.ulmex2 = true;
    ASSERT_EQ(parse(storedPage(kFirstPage, false) + storedPage(kSecondPage, true)), ListingResult::Parsed);
    const auto names = report();
    EXPECT_NE(std::find(names.begin(), names.end(), "Settings Store {QP:0:FCLASS:0}"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Suggested Contacts {QP:2:FCLASS:1}"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Sync Issues {QP:0:FCLASS:0}"), names.end());
}

TEST_F(FolderListing, D341ListsOneClassAndNoNameRule) {
    // Written in lower case while the blocks say IPF.Appointment: the comparison ignores case.
    // Chats is now listed although the reader leaves it out without this setting.
    state_.settings.d341 = "ipf.appointment";
    ASSERT_EQ(parse(storedPage(kFirstPage, false) + storedPage(kSecondPage, true)), ListingResult::Parsed);
    // The deleted calendar's parent was not listed, so nothing places it
    // under Deleted Items.
    EXPECT_EQ(report(), (std::vector<std::string>{"Calendar {QP:4:FCLASS:2}", "Chats {QP:0:FCLASS:2}",
                                                  "Old Calendar {QP:2:FCLASS:2}"}));
    EXPECT_TRUE(job_.logHas(
        "Skipping folder (Inbox) with class IPF.Note because it does not match requested class ipf.appointment"));
}

// Each pair holds the English name and the name the server uses. Posteingang is reported as Inbox
// and its subfolder's path begins with Inbox as well, while ListedName keeps the server's name.
// Rechnungen is in no pair and stays as it is.
TEST_F(FolderListing, D264GivesDistinguishedFoldersTheirEnglishNames) {
    state_.settings.d264 = true;
    state_.logon.distinguishedFolders = {{"Inbox", "Posteingang"}, {"Trash", "Gelöschte Elemente"}};
    ASSERT_EQ(parse(storedPage({{"Folder", "inbox", "root", "IPF.Note", "Posteingang", 1},
                                {"Folder", "sub", "inbox", "IPF.Note", "Rechnungen", 1}},
                               true)),
              ListingResult::Parsed);
    EXPECT_EQ(report(), (std::vector<std::string>{"Inbox {QP:1:FCLASS:0}", "Inbox^Rechnungen {QP:1:FCLASS:0}"}));
    EXPECT_EQ(state_.folders.entries[0].ListedName, "Posteingang");
    EXPECT_TRUE(job_.logHas("Modified folder name Posteingang to Inbox"));
}

TEST_F(FolderListing, EscapedNamesAreDecodedAndTrimmed) {
    // Entities are decoded and the outer blanks removed, while the blanks inside the name stay.
    ASSERT_EQ(parse(storedPage({{"Folder", "a", "root", "IPF.Note", "  R&amp;D &lt;old&gt; ", 1}}, true)),
              ListingResult::Parsed);
    EXPECT_EQ(report(), (std::vector<std::string>{"R&D <old> {QP:1:FCLASS:0}"}));
}

TEST_F(FolderListing, AFullTableListsTwentyThousandAndCountsTheRest) {
    std::vector<Block> blocks;
    // One block more than the table holds: F0 to F19999 fill it and F20000 is counted in leftOut.
    // A full table is no failure, so the result is still Parsed.
    for (int i = 0; i < 20'001; ++i)
        blocks.push_back({"Folder", "id" + std::to_string(i), "root", "IPF.Note", "F" + std::to_string(i), 0});
    ASSERT_EQ(parse(storedPage(blocks, true)), ListingResult::Parsed);
    EXPECT_EQ(state_.folders.size(), kMaxFolders);
    EXPECT_EQ(state_.folders.leftOut, 1u);
    EXPECT_EQ(state_.folders.entries.back().DisplayPath, "F19999");
}

TEST_F(FolderListing, AMissingFileIsReported) {
    // A file that cannot be opened has a result of its own, apart from Damaged, and the logged
    // error names the path.
    EXPECT_EQ(ParseFolders(state_, job_.workDir() + "none.xml"), ListingResult::CannotOpen);
    EXPECT_TRUE(job_.logHas("QP Error: ParseFolders unable to open " + job_.workDir() + "none.xml"));
}

struct DamageCase {
    const char *name;
    std::string listing;
    // The start of the reason logged after "is damaged: "; the test compares the beginning of the
    // line, so more text may follow it.
    const char *what;
};

class DamagedListing : public FolderListing, public ::testing::WithParamInterface<DamageCase> {};

// Each listing has one whole folder, Good, before the damage. The parse must return Damaged and
// log the reason, and no entry with another name may be in the table, neither the broken block nor
// one that follows it.
TEST_P(DamagedListing, GivesAClearErrorAndInventsNoFolder) {
    const DamageCase &c = GetParam();
    EXPECT_EQ(parse(c.listing), ListingResult::Damaged);
    bool logged = false;
    for (const std::string &line : job_.logLines())
        logged = logged || (line.rfind("QP Error: the folder list " + path() + " is damaged: " + c.what, 0) == 0);
    EXPECT_TRUE(logged) << c.what;
    for (const folder_info &entry : state_.folders.entries)
        EXPECT_EQ(entry.DisplayPath, "Good") << "only the folder before the damage";
}

// Already in the line layout, with the name on a line of its own, because the cases break single
// lines and tags. It has no parent, so its path is just its name.
const std::string kGood = "<t:Folder>\n<t:FolderId Id=\"g\"/>\n<t:DisplayName>\nGood\n</t:DisplayName>\n</t:Folder>\n";

// A block must be closed by its own end tag: the end of the file, the envelope's end tag and the
// start of another folder block all count as a missing one. The overlong line has an id of 2100
// characters against the limit of 2000. In the two quote cases the block does have its end tag, so
// the error comes from the id alone.
INSTANTIATE_TEST_SUITE_P(
    Answers, DamagedListing,
    ::testing::Values(
        DamageCase{"OverlongLine",
                   kGood + "<t:Folder>\n<t:FolderId Id=\"" + std::string(2100, 'x') +
                       "\"/>\n<t:DisplayName>\nLong\n</t:DisplayName>\n</t:Folder>\n",
                   "a line is longer than 2000 characters"},
        DamageCase{"BlockWithoutEndAtTheEnd", kGood + "<t:Folder>\n<t:FolderId Id=\"x\"/>\n<t:DisplayName>\nCut\n",
                   "a folder block has no end tag"},
        DamageCase{"BlockEndedByTheEnvelope",
                   kGood +
                       "<t:Folder>\n<t:FolderId Id=\"x\"/>\n<t:DisplayName>\nCut\n</t:DisplayName>\n</s:Envelope>\n",
                   "a folder block has no end tag"},
        DamageCase{"BlockIntoTheNextBlock",
                   kGood + "<t:Folder>\n<t:FolderId Id=\"x\"/>\n<t:CalendarFolder>\n<t:FolderId Id=\"y\"/>\n"
                           "<t:DisplayName>\nNext\n</t:DisplayName>\n</t:CalendarFolder>\n",
                   "a folder block has no end tag"},
        DamageCase{"IdWithoutClosingQuote",
                   kGood + "<t:Folder>\n<t:FolderId Id=\"abc/>\n<t:DisplayName>\nOpen\n</t:DisplayName>\n</t:Folder>\n",
                   "a folder id has no closing quote"},
        DamageCase{"ParentIdWithoutClosingQuote",
                   kGood + "<t:Folder>\n<t:FolderId Id=\"a\"/>\n<t:ParentFolderId Id=\"p\n<t:DisplayName>\nOpen\n"
                           "</t:DisplayName>\n</t:Folder>\n",
                   "a parent folder id has no closing quote"}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::ews
