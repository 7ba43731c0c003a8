// The folder table from stored FindFolder pages: the reader's system
// folders left out (and what lies under them), paths built by walking the
// parent links from the root, the table's limit, and damaged answers (long
// lines, ids without a closing quote, parents in a cycle) read to a clear
// end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/amz/folder_table.h"
#include "connectors/kit/xml_line_layout.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

// Each test describes a mailbox as Folder rows, which folderXml and storedPage turn into a stored
// answer. The fixture's parse writes that answer to a temporary file and runs ParseFolders on it
// with this root id, and the test compares the resulting entries in table order. A folder stands
// at the top level when it names this id as its parent, and deeper ones hang on the ids of other
// rows. Warnings and folder lines are read back from the log of the engine job.
constexpr const char *kRoot = "ROOT";

// Rows are brace-initialised in member order, so a new member belongs at the end or the existing
// rows shift. A row that stops after the name is a mail folder with no items and no children.
struct Folder {
    std::string id, parent, name;
    std::string folderClass = "IPF.Note";
    int total = 0, children = 0;
    std::string element = "t:Folder";
};

std::string folderXml(const Folder &f) {
    // Values go in unescaped: a test that wants an ampersand or an angle bracket in a name has to
    // write the reference itself, as in "R&amp;D".
    std::string xml = "<" + f.element + "><t:FolderId Id=\"" + f.id + "\" ChangeKey=\"ck\"/>";
    // An empty parent or class leaves the whole element out instead of writing an empty one.
    if (!f.parent.empty())
        xml += "<t:ParentFolderId Id=\"" + f.parent + "\" ChangeKey=\"ck\"/>";
    if (!f.folderClass.empty())
        xml += "<t:FolderClass>" + f.folderClass + "</t:FolderClass>";
    xml += "<t:DisplayName>" + f.name + "</t:DisplayName><t:TotalCount>" + std::to_string(f.total) +
           "</t:TotalCount><t:ChildFolderCount>" + std::to_string(f.children) + "</t:ChildFolderCount>" +
           "<t:UnreadCount>0</t:UnreadCount></" + f.element + ">";
    return xml;
}

// A FindFolder answer as the transport stores it (a tag or a text run a
// line).
std::string storedPage(const std::vector<Folder> &folders) {
    // The paging attributes are fixed text and do not follow the number of folders, so even the
    // test with 15,007 rows sends TotalItemsInView="1".
    std::string xml = "<s:Envelope><s:Body><m:FindFolderResponse><m:ResponseMessages>"
                      "<m:FindFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                      "<m:RootFolder IndexedPagingOffset=\"1\" TotalItemsInView=\"1\" "
                      "IncludesLastItemInRange=\"true\"><t:Folders>";
    for (const Folder &f : folders)
        xml += folderXml(f);
    xml += "</t:Folders></m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>"
           "</s:Body></s:Envelope>";
    connector::XmlLineLayout layout;
    std::string stored;
    layout.layOut(xml, stored);
    return stored;
}

class FolderTableTest : public ::testing::Test {
protected:
    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a table. A failed read is reported and the test goes on with the table
    // as it is.
    FolderTable parse(const std::string &stored, bool reader) {
        qp::test::writeFile(work_.file("fullfolders.xml"), stored);
        FolderTable table;
        EXPECT_EQ(ParseFolders(table, work_.file("fullfolders.xml"), kRoot, reader), 0);
        return table;
    }
    // Keeps the table's order, so comparing with a list checks the order of the folders as well as
    // which ones are there.
    static std::vector<std::string> paths(const FolderTable &table) {
        std::vector<std::string> found;
        for (const WorkMailFolder &entry : table.entries)
            found.push_back(entry.Path);
        return found;
    }

    qp::test::EngineJob job_;
    qp::test::TempDir work_;
};

// A mailbox with the system folders a reader leaves out.
std::vector<Folder> mailboxWithSystemFolders() {
    // The parents carry a child count of 1 because a folder with a count of 0 is not searched.
    // "Sync issues" differs from "Sync Issues" in the case of one letter, and Calendar comes as a
    // CalendarFolder element.
    return {
        {"in", kRoot, "Inbox", "IPF.Note", 3, 1},
        {"ab", "in", "A/B", "IPF.Note", 1, 0},
        {"sync", kRoot, "Sync Issues", "IPF.Note", 0, 1},
        {"conf", "sync", "Conflicts", "IPF.Note", 0, 1},
        {"deep", "conf", "Old", "IPF.Note", 0, 0},
        {"lower", kRoot, "Sync issues", "IPF.Note", 0, 0},
        {"cal", kRoot, "Calendar", "IPF.Appointment", 2, 0, "t:CalendarFolder"},
        {"odd", kRoot, "Odd", "IPF.Whatever", 0, 0},
    };
}

TEST_F(FolderTableTest, ReaderLeavesOutSystemFoldersAndWhatLiesUnderThem) {
    const FolderTable table = parse(storedPage(mailboxWithSystemFolders()), true);
    // Eight rows less "Sync Issues", its child Conflicts and its grandchild Old leave five. "Sync
    // issues" stays, so the system names are matched with case.
    EXPECT_EQ(paths(table), (std::vector<std::string>{"Inbox", "Inbox^A/B", "Sync issues", "Calendar", "Odd"}));
    // Path joins names with "^" and leaves a slash in a name alone; DisplayPath joins with "/" and
    // doubles a slash that belongs to a name, so "A/B" under Inbox reads "Inbox/A//B".
    EXPECT_EQ(table.entries[1].DisplayPath, "Inbox/A//B");
    // Calendar is at index 3 because the three Sync Issues rows are gone.
    EXPECT_EQ(table.entries[3].FolderClass, 2);
    EXPECT_EQ(table.entries[3].ItemCount, 2);
    EXPECT_EQ(table.entries[4].FolderClass, 0) << "a class the table does not know is mail";
    EXPECT_TRUE(job_.logHas("WorkMail folder: Inbox/A//B, type=0, count=1"));
}

TEST_F(FolderTableTest, WriterKeepsSystemFolders) {
    const FolderTable table = parse(storedPage(mailboxWithSystemFolders()), false);
    // The same answer read with the reader flag off gives all eight rows, each folder followed by
    // what lies under it.
    EXPECT_EQ(paths(table), (std::vector<std::string>{"Inbox", "Inbox^A/B", "Sync Issues", "Sync Issues^Conflicts",
                                                      "Sync Issues^Conflicts^Old", "Sync issues", "Calendar", "Odd"}));
}

TEST_F(FolderTableTest, FolderWithoutChildCountIsNotSearched) {
    // The server says Inbox has no children, so an entry naming it as its
    // parent is never reached and not listed.
    const FolderTable table = parse(storedPage({{"in", kRoot, "Inbox", "IPF.Note", 0, 0}, {"x", "in", "X"}}), true);
    EXPECT_EQ(paths(table), (std::vector<std::string>{"Inbox"}));
}

TEST_F(FolderTableTest, NamesAreDecodedAndLongPathsKeptToTheField) {
    std::vector<Folder> folders = {{"a", kRoot, "R&amp;D &lt;1&gt;", "IPF.Note", 0, 1}};
    // Four nested folders with 600-character names push both limits: the name is cut to its
    // maximum, and the deepest path comes out at exactly the path maximum, so it is shortened and
    // the folder is still listed.
    const std::string longName(600, 'n');
    std::string parent = "a";
    for (int level = 0; level < 4; ++level) {
        folders.push_back({"l" + std::to_string(level), parent, longName, "IPF.Note", 0, 1});
        parent = "l" + std::to_string(level);
    }
    const FolderTable table = parse(storedPage(folders), true);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.entries[0].Path, "R&D <1>");
    EXPECT_EQ(table.entries[1].Name.size(), kMaxFolderNameLength);
    for (const WorkMailFolder &entry : table.entries)
        EXPECT_LE(entry.Path.size(), kMaxFolderPathLength);
    EXPECT_EQ(table.entries[4].Path.size(), kMaxFolderPathLength);
}

TEST_F(FolderTableTest, DamagedAnswersEndClearly) {
    // A line over 2,000 characters is skipped whole; an id without its
    // closing quote is no id; parents in a cycle, reachable through a
    // repeated id or not at all, end the walk.
    std::string stored = storedPage({
        {"in", kRoot, "Inbox", "IPF.Note", 0, 1},
        {"in2", "in", "Sub", "IPF.Note", 0, 1},
        {"in", "in2", "Again", "IPF.Note", 0, 1},
        {"c1", "c2", "Loop1", "IPF.Note", 0, 1},
        {"c2", "c1", "Loop2", "IPF.Note", 0, 1},
        {"self", "self", "Self", "IPF.Note", 0, 1},
    });
    // The added folders are written by hand in the stored form, a tag or text a line, and have no
    // closing Folder tag. This one has a sound parent id, so it is listed under the root with an
    // empty FolderId.
    stored += "<t:Folder>\n<t:FolderId Id=\"unclosed ChangeKey=x/>\n<t:ParentFolderId Id=\"" + std::string(kRoot) +
              "\"/>\n<t:DisplayName>\nBroken\n</t:DisplayName>\n<t:ChildFolderCount>\n1\n</t:ChildFolderCount>\n";
    // The first DisplayName holds a 2,500-character line, which is dropped, and the second one
    // supplies the name "Short". That line is the one the warning counts.
    stored += "<t:Folder>\n<t:FolderId Id=\"long\"/>\n<t:ParentFolderId Id=\"" + std::string(kRoot) +
              "\"/>\n<t:DisplayName>\n" + std::string(2500, 'x') + "\n</t:DisplayName>\n<t:DisplayName>\nShort\n" +
              "</t:DisplayName>\n<t:ChildFolderCount>\n0\n</t:ChildFolderCount>\n";
    const FolderTable table = parse(stored, true);
    EXPECT_EQ(paths(table), (std::vector<std::string>{"Inbox", "Inbox^Sub", "Inbox^Sub^Again", "Broken", "Short"}));
    EXPECT_EQ(table.entries[3].FolderId, "");
    EXPECT_NE(job_.logLineStarting("QP Warning: ParseFolders skipped 1 lines longer than 2000 characters"), "");
}

TEST_F(FolderTableTest, FullTableWarnsWithTheNumberLeftOut) {
    std::vector<Folder> folders;
    // 15,000 folders fill the table, and the 7 beyond them are the number the warning must give.
    for (std::size_t i = 0; i < kMaxFolders + 7; ++i)
        folders.push_back({"f" + std::to_string(i), kRoot, "F" + std::to_string(i)});
    const FolderTable table = parse(storedPage(folders), true);
    EXPECT_EQ(table.size(), kMaxFolders);
    EXPECT_TRUE(job_.logHas("QP Warning: the folder table holds at most 15000 folders; 7 folders were left out"));
}

TEST_F(FolderTableTest, MissingFileWarnsAndListsNothing) {
    FolderTable table;
    // ParseFolders returns 1 here, against 0 for a file it could read.
    EXPECT_EQ(ParseFolders(table, work_.file("none.xml"), kRoot, true), 1);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(job_.logHas("QP Warning: ParseFolders unable to open " + work_.file("none.xml")));
}

TEST_F(FolderTableTest, FolderNamesSortByDisplayPathWithoutCase) {
    FolderTable table = parse(storedPage({{"i", kRoot, "Inbox"},
                                          {"a", kRoot, "Archive", "IPF.Note", 4, 1},
                                          {"y", "a", "2019", "IPF.Note", 2, 0},
                                          {"c", kRoot, "contacts", "IPF.Contact"}}),
                              true);
    // The callback gets the text and no context pointer, and a lambda that captures nothing is
    // needed to convert to a function pointer. A static pointer is how it reaches the local
    // vector.
    static std::vector<std::string> *reported = nullptr;
    std::vector<std::string> texts;
    reported = &texts;
    EXPECT_EQ(GetFolderNames(
                  table, [](char *text) { reported->push_back(text); }, false),
              0);
    // Cleared so that the static does not outlive the vector it points to.
    reported = nullptr;
    // Each text is the path, then the item count and the folder class in braces: Archive with 4
    // items of class 0 gives "{QP:4:FCLASS:0}". "contacts" comes before "Inbox", where a byte
    // comparison would put the lower-case name last.
    EXPECT_EQ(texts, (std::vector<std::string>{"Archive {QP:4:FCLASS:0}", "Archive^2019 {QP:2:FCLASS:0}",
                                               "contacts {QP:0:FCLASS:1}", "Inbox {QP:0:FCLASS:0}"}));
    // Eight bytes are just enough for "Archive" and its terminator.
    char path[8] = "";
    EXPECT_EQ(copyTrueFolder(table, 1, path, sizeof path), 1);
    EXPECT_STREQ(path, "Archive");
    // Indexes start at 0, so with four folders 4 is past the end. The call returns -1 and empties
    // the buffer, which still held "Archive".
    EXPECT_EQ(copyTrueFolder(table, 4, path, sizeof path), -1);
    EXPECT_STREQ(path, "");
}

} // namespace
} // namespace qp::amz
