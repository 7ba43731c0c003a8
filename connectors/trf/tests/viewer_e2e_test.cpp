// The viewer's lists, row texts, sorting and search over a file written
// through the engine from the test file reader, with items of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "base/text_buffer.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/tests/viewer_archive.h"
#include "connectors/trf/viewer_lists.h"
#include "connectors/trf/viewer_search.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"

namespace qp::trf {
namespace {

// Calls the viewer's functions directly on a SessionState. Each test has a state of its own, so
// lists, sort order and search results do not carry over, while the archive file is shared.
class ViewerTest : public ::testing::Test {
protected:
    // The order matters: the logon fills the state, the target system is then reset, and the
    // folder list is loaded last because that value decides whether "(All Messages)" is in it. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        viewerArchive();
        ASSERT_EQ(logOn(viewerArchive().target->path()), LogonOk);
        // The viewer loads the library with no job's target system, which
        // lists "(All Messages)"; the job that wrote the archive set one.
        state.targetSystem = 0;
        loadFolderList(state);
    }

    // Returns the logon's result code, so that the caller decides whether a failure ends the test.
    int logOn(const std::string &path) {
        char database[FilePathLimit + 1] = {}, info[256] = {};
        (void)copyToBuffer(database, path);
        return logon(state, {viewerArchive().target->password().c_str(), database, "", info, 1, 1, 0});
    }
    // The position in folderList is the index that getFolderMsgList takes. A missing name records
    // a failure that does not stop the test, and -1 goes on to the caller.
    int folderIndex(const std::string &name) const {
        for (std::size_t i = 0; i < state.folderList.size(); ++i)
            if (state.folderList[i].name == name)
                return static_cast<int>(i);
        ADD_FAILURE() << "no folder " << name;
        return -1;
    }
    // The count starts at -1, which no real row has, so a count that was not written shows up.
    struct Row {
        std::string party, title, date, size;
        int attachments = -1;
    };
    // The buffers start as "unset" to tell a field that was written empty from one that was not
    // written. The call is expected to return 0 even for an index outside the list, so callers see
    // such a row by its texts and not by the result.
    Row row(int index, int selector = 0) {
        char party[RowTextBufferSize] = "unset", title[RowTextBufferSize] = "unset";
        char date[DateTextBufferSize] = "unset", size[SizeTextBufferSize] = "unset";
        Row out;
        EXPECT_EQ(fetchItemData(state, index, {party, title, date, size, &out.attachments}, selector), 0);
        out.party = party, out.title = title, out.date = date, out.size = size;
        return out;
    }
    // Reads the entries in the state instead of the row buffers, so the titles are the stored
    // ones. Selector 0 is the message list, 1 the search results.
    std::vector<std::string> titles(int selector = 0) {
        std::vector<std::string> out;
        for (const auto &entry : state.viewer.selected(selector))
            out.push_back(entry.entryTitle);
        return out;
    }
    // With wholeFile false the search is limited to the rows now in the message list, so its
    // result depends on the last getFolderMsgList.
    int search(const std::string &text, int mode, bool wholeFile = true, bool caseSensitive = false) {
        return searchMessages(state, {text, mode, wholeFile, caseSensitive, nullptr});
    }

    // Declared before the state, so the job and its folders are still there when the state is
    // destroyed.
    qp::test::EngineJob job;
    SessionState state;
};

// The 13 rows are 1 calendar entry, 3 contacts, 5 Inbox items, 1 sent item, 1 task and 2 viewer
// pages.
TEST_F(ViewerTest, AllMessagesListsEveryFolderInChainOrder) {
    // Folders are written in the store's order: Calendar, Contacts, Inbox,
    // Sent Items, Tasks; the contact of EntryType 2 is not listed.
    EXPECT_EQ(getFolderMsgList(state, folderIndex("(All Messages)")), 13);
    // The empty third title is the list "Team": its name goes into the party column, and it has no
    // address to use as a title.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Planning", "ann@example.org", "", "plain@example.org", "Budget",
                                                  "RE: Budget", "FWD: Plan", "RE: Zoo", "RE[2]: Alpha", "Sent one",
                                                  "File the report", "<script>alert(1)</script>", "Html page"}));
}

TEST_F(ViewerTest, RowTextsByKind) {
    struct Expected {
        const char *folder;
        int row;
        const char *party, *title;
        int attachments;
    };
    // The party depends on the kind: the sender for Inbox mail, the first recipient for sent mail,
    // "Last, First" or the address for a contact, the organizer for a task, and "None" where a
    // calendar entry has none. Budget has three parts but counts 2 attachments, because its text
    // body is not one.
    const Expected table[] = {
        {"Inbox", 0, "Ann Lee", "Budget", 2},
        {"Sent Items", 0, "First Recipient", "Sent one", 0},
        {"Contacts", 0, "Lee, Ann", "ann@example.org", 0},
        {"Contacts", 1, "Team (D-List)", "", 0},
        {"Contacts", 2, "plain@example.org", "plain@example.org", 0},
        {"Calendar", 0, "None", "Planning", 0},
        {"Tasks", 0, "Boss", "File the report", 0},
    };
    for (const auto &expected : table) {
        SCOPED_TRACE(std::string(expected.folder) + " row " + std::to_string(expected.row));
        // This call also loads the folder's list, which row() reads next, and the check keeps the
        // index within it.
        ASSERT_GT(getFolderMsgList(state, folderIndex(expected.folder)), expected.row);
        Row got = row(expected.row);
        EXPECT_EQ(got.party, expected.party);
        EXPECT_EQ(got.title, expected.title);
        EXPECT_EQ(got.attachments, expected.attachments);
    }
    // Loaded again because the loop above left the Tasks list in the state.
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Inbox")), 5);
    // 24 + 19 + 8105 = 8148 bytes: the entry holds the exact sum of the part sizes, and rounding
    // happens just in the row text.
    EXPECT_EQ(state.viewer.messageList[0].entrySize,
              std::string("First <line>\twith a tab\n").size() + std::string("zebra figures aaab\n").size() + 8105);
    // An empty text, not "unset": a missing date still writes its buffer.
    EXPECT_EQ(row(1).date, "") << "no date";
    EXPECT_NE(row(0).date, "");
    EXPECT_EQ(row(0).date.size(), std::string("MM/DD/YYYY hh:mm").size());
    Row outside = row(99);
    EXPECT_EQ(outside.party, "unset") << "a row outside the list writes nothing";
}

// Thousands are cut, not rounded: 999999 gives 999kb, and one byte more changes the unit. Small
// and empty items show 1kb, not 0kb. Each text is padded on the left to eight characters, so the
// column lines up.
TEST(ViewerSizeText, ThousandsAndMillions) {
    EXPECT_EQ(sizeText(999999), "   999kb");
    EXPECT_EQ(sizeText(1000000), "   1.0mb");
    EXPECT_EQ(sizeText(300), "     1kb");
    EXPECT_EQ(sizeText(0), "     1kb");
}

TEST(ViewerReplyPrefixes, AreStripped) {
    // Prefixes are dropped repeatedly, whatever their case and with spaces around them: "  fwd:
    // re:  Plan" loses both. A bracketed number counts with one digit, as in RE[2]:, but not with
    // two, as in Re[12]:. "RE" and "RE[" end in the middle of a prefix, so the scan must stop at
    // the end of the text and return them whole.
    const std::pair<const char *, const char *> table[] = {
        {"RE: Budget", "Budget"},   {"  fwd: re:  Plan", "Plan"}, {"FW:Note", "Note"}, {"RE[2]: Alpha", "Alpha"},
        {"Re[12]: x", "Re[12]: x"}, {"Budget", "Budget"},         {"RE", "RE"},        {"RE[", "RE["},
    };
    for (const auto &[subject, key] : table)
        EXPECT_EQ(stripReplyPrefixes(subject), key) << subject;
}

// Python's sorted() on the same keys gives the same sequence of keys.
TEST_F(ViewerTest, SortOrdersMatchPython) {
    ASSERT_EQ(getFolderMsgList(state, folderIndex("(All Messages)")), 13);
    // One line a row with five tab-separated columns, taken before the first sort. This works
    // because no party or title in the archive holds a tab or a line break; an empty title is
    // still a column of its own.
    std::string rows;
    for (const auto &entry : state.viewer.messageList)
        rows += entry.entryParty + "\t" + std::string(stripReplyPrefixes(entry.entryTitle)) + "\t" +
                std::to_string(qp::record::ticks(entry.entryDate)) + "\t" +
                std::to_string(static_cast<std::int32_t>(entry.entrySize)) + "\t" +
                std::to_string(entry.entryAttachments) + "\n";
    // A sort key is column * 2, plus 1 for descending: key 7 is column 3, the size, with the
    // largest first. The script prints one line for each key from 0 to 9.
    const std::string script = R"(
import sys
rows = [line.split("\t") for line in sys.stdin.read().splitlines()]
keys = [lambda r: r[0].lower(), lambda r: r[1].lower(), lambda r: int(r[2]), lambda r: int(r[3]), lambda r: int(r[4])]
for key in range(10):
    column = keys[key // 2]
    print("|".join(str(column(r)) for r in sorted(rows, key=column, reverse=key % 2 == 1)))
)";
    auto run = qp::test::runCommand({qp::test::python3(), "-c", script}, rows);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::istringstream expected(run.output);
    // Each round sorts the list that the round before left behind. Rows with equal keys may
    // therefore stand in another order than Python's, which is why key texts are compared and not
    // rows.
    for (int key = 0; key < 10; ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        ASSERT_EQ(sortItems(state, key, 0), 0);
        std::string got;
        // A flag and not got.empty(): in ascending title order the first key is the empty title,
        // and a test for empty text would drop the separator after it.
        bool first = true;
        for (const auto &entry : state.viewer.messageList) {
            std::string keyText;
            switch (key / 2) {
            case 0: keyText = entry.entryParty; break;
            case 1: keyText = std::string(stripReplyPrefixes(entry.entryTitle)); break;
            case 2: keyText = std::to_string(qp::record::ticks(entry.entryDate)); break;
            case 3: keyText = std::to_string(static_cast<std::int32_t>(entry.entrySize)); break;
            default: keyText = std::to_string(entry.entryAttachments); break;
            }
            // Matches lower() in the script's first two columns. The parties and titles here are
            // ASCII, so lowering byte by byte gives the same text.
            if (key / 2 < 2)
                std::transform(keyText.begin(), keyText.end(), keyText.begin(), ::tolower);
            got += (first ? "" : "|") + keyText;
            first = false;
        }
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(got, line);
    }
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Inbox")), 5);
    ASSERT_EQ(sortItems(state, 2, 0), 0);
    // Both Budget rows have the key "budget" and are expected in their listed order, so equal keys
    // must keep their places.
    EXPECT_EQ(titles(), (std::vector<std::string>{"RE[2]: Alpha", "Budget", "RE: Budget", "FWD: Plan", "RE: Zoo"}));
}

TEST_F(ViewerTest, SearchModesAndScopes) {
    struct Case {
        const char *text;
        int mode;
        int found;
    };
    // "zebra" is found in mode 2 but not in mode 1, which reads the body text where "giraffe"
    // stands. For "aab" in "aaab" the match starts at the second letter, so a matcher that resumes
    // after the failed third letter misses it. "crossing" needs the end of one chunk joined to the
    // start of the next.
    const Case table[] = {
        {"quarterly", 0, 1},                                       // a part name
        {"zebra", 0, 0},       {"zebra", 1, 0},   {"zebra", 2, 1}, // attachment data only
        {"giraffe", 1, 1},     {"giraffe", 0, 0}, {"aab", 2, 1},   // in "aaab"
        {"crossing", 2, 1},                                        // across the chunks
        {"bob@example", 0, 1},                                     // block B
        {"ann lee", 0, 3},                                         // sender of two mail items, member of a list
        {"nowhere", 2, 0},
    };
    for (const auto &c : table)
        EXPECT_EQ(search(c.text, c.mode), c.found) << c.text << " mode " << c.mode;
    // The same text without the case flag has 3 hits in the table above.
    EXPECT_EQ(search("ANN LEE", 0, true, true), 0) << "the case flag keeps case";
    EXPECT_EQ(search("Ann Lee", 0, true, true), 3);

    // The search results are a list of their own.
    ASSERT_EQ(search("zebra", 2), 1);
    // Selector 1 reads the results, which hold one row, whatever folder is in the message list.
    Row found = row(0, 1);
    EXPECT_EQ(found.title, "Budget");
    EXPECT_EQ(found.party, "Ann Lee");
    EXPECT_EQ(found.attachments, 2);

    // Scope 0: the rows of the message list only.
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Sent Items")), 1);
    // Of the three hits in the whole file just "Sent one" is in the loaded list. The zebra item
    // lies in the Inbox and is left out below.
    EXPECT_EQ(search("ann lee", 0, false), 1);
    EXPECT_EQ(search("zebra", 2, false), 0);
}

// The callback receives a percentage and a stop flag but no context pointer, so what it notes is
// kept at namespace scope and each use has to reset it first.
int progressCalls = 0;
void stopAtOnce(int, int *stop) {
    ++progressCalls;
    *stop = 1;
}
std::vector<int> percents;
void notePercent(int percent, int *) { percents.push_back(percent); }

TEST_F(ViewerTest, ProgressAndStop) {
    progressCalls = 0;
    // An empty text matches any item. The result of 1 shows that the hit is stored before the stop
    // flag is obeyed.
    EXPECT_EQ(searchMessages(state, {"", 0, true, false, stopAtOnce}), 1) << "the first item is a hit, then stop";
    EXPECT_EQ(progressCalls, 1);
    percents.clear();
    (void)searchMessages(state, {"a", 0, true, false, notePercent});
    // One call an item: the 13 listed rows and the contact of EntryType 2.
    ASSERT_EQ(percents.size(), 14u) << "every item, the unlisted contact included";
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(ViewerTest, UnopenableFileGivesNoRows) {
    // The index is looked up while the file is still in place. Only the path changes afterwards,
    // so the index stays valid and the empty result comes from the failed open.
    int all = folderIndex("(All Messages)");
    state.filePath = job.systemDir() + "gone.trf";
    EXPECT_EQ(getFolderMsgList(state, all), 0);
    EXPECT_EQ(search("a", 2), 0);
    // An index past the folder list gives an empty list as well.
    EXPECT_EQ(getFolderMsgList(state, 999), 0);
}

// Renders row `row` of the selected list; the page's text, or "" when it
// did not render.
class RenderTest : public ViewerTest {
protected:
    // The subject is kept in lastSubject when the row rendered; after a failure it still holds the
    // previous one.
    std::string render(int row, int selector = 0) {
        char subject[SubjectTextBufferSize] = {};
        if (fetchItemText(state, row, page(), subject, job.workDir(), selector) != 1)
            return "";
        lastSubject = subject;
        return qp::test::readFile(page());
    }
    // Index -1 asks for clean-up instead of a page: it removes the page and the files that
    // renderings extracted, and takes a null subject.
    int cleanUp() { return fetchItemText(state, -1, page(), nullptr, job.workDir(), 0); }
    // Outside the work folder, so workFiles() sees extracted parts and not the page.
    std::string page() const { return job.systemDir() + "page.html"; }
    std::vector<std::string> workFiles() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(job.workDir()))
            names.push_back(entry.path().filename().string());
        // A directory is read in no fixed order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Python's html.parser on the page: start tags, then the text.
    std::string parsed(const std::string &html) {
        // Escaped text comes back as characters in the text, while real markup lands in the tag
        // list. A subject that was not escaped would thus appear as a tag.
        const std::string script = R"(
import sys
from html.parser import HTMLParser
class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.text = [], []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag + "".join(" %s=%s" % (k, v) for k, v in attrs))
    def handle_data(self, data):
        self.text.append(data)
page = Page()
page.feed(sys.stdin.read())
page.close()
print("\n".join(page.tags))
print("TEXT:" + "".join(page.text))
)";
        auto run = qp::test::runCommand({qp::test::python3(), "-c", script}, html);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return run.output;
    }
    std::string lastSubject;
};

TEST_F(RenderTest, OutsideTextStaysTextAndPartsStayInTheWorkFolder) {
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Viewer pages")), 2);
    std::string html = render(0);
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(lastSubject, "<script>alert(1)</script>");
    EXPECT_EQ(html.rfind("<html>\n<META http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';", 0), 0u);
    std::string tree = parsed(html);
    // Tags are printed one a line, so the line break before the name finds a script tag but not
    // "<script>" within the text.
    EXPECT_EQ(tree.find("\nscript"), std::string::npos) << tree;
    EXPECT_NE(tree.find("<script>alert(1)</script>"), std::string::npos) << "the subject is shown as text";
    EXPECT_NE(tree.find("Mal <evil>"), std::string::npos);
    // Two a.pdf and a name that climbs out: all inside the work folder.
    for (const auto &[name, data] :
         std::vector<std::pair<std::string, std::string>>{{"a.pdf", "one\n"}, {"a2.pdf", "two\n"}, {"x", "escape\n"}}) {
        SCOPED_TRACE(name);
        // The second a.pdf is stored as a2.pdf, and "../../x" keeps just its last component.
        std::string path = job.workDir() + name;
        EXPECT_EQ(qp::test::readFile(path), data);
        EXPECT_NE(html.find("File Attachment: <A HREF=\"" + path + "\">"), std::string::npos);
        auto perms = std::filesystem::status(path).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(job.systemDir() + "x"));
    // The HTML body is empty, so the text body shows, escaped, in PRE.
    EXPECT_NE(html.find("<PRE>Line &lt;one&gt;&#09;Tabbed\nLine &quot;two&quot; &amp; more\n</PRE>\n"),
              std::string::npos)
        << html;

    EXPECT_EQ(cleanUp(), 0);
    EXPECT_FALSE(std::filesystem::exists(page()));
    EXPECT_EQ(workFiles(), std::vector<std::string>{}) << "every extracted file is gone";
    EXPECT_EQ(cleanUp(), 0) << "a second clean-up finds nothing";
}

TEST_F(RenderTest, ALinkLeftInTheWorkFolderIsNeverWrittenThrough) {
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Viewer pages")), 2);
    const std::string target = job.systemDir() + "outside.pdf";
    const std::string link = job.workDir() + "a.pdf";
    // The target does not exist, so the link dangles. A plain existence check follows the link and
    // reports the name as free, and an ordinary create would then make the target file.
    std::filesystem::create_symlink(target, link);
    ASSERT_FALSE(render(0).empty());
    EXPECT_FALSE(std::filesystem::exists(target)) << "nothing written through the dangling link";
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The link takes the name a.pdf, so both attachments move up by one number.
    EXPECT_EQ(qp::test::readFile(job.workDir() + "a2.pdf"), "one\n");
    EXPECT_EQ(qp::test::readFile(job.workDir() + "a3.pdf"), "two\n");
    EXPECT_EQ(cleanUp(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "clean-up removes only what it extracted";
}

TEST_F(RenderTest, SearchRowAndListRowRenderAlike) {
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Viewer pages")), 2);
    std::string fromList = render(1);
    ASSERT_FALSE(fromList.empty());
    EXPECT_NE(fromList.find("<p onclick=x>Hi there</p>"), std::string::npos) << "an HTML body is copied";
    EXPECT_EQ(fromList.find("plain words"), std::string::npos) << "the text body gives way to the HTML body";
    // Both renderings use the same page path, so the first page is removed to make sure that the
    // second text is newly written.
    ASSERT_EQ(cleanUp(), 0);
    ASSERT_EQ(search("html page", 0), 1);
    EXPECT_EQ(render(0, 1), fromList);
    ASSERT_EQ(cleanUp(), 0);
}

TEST_F(RenderTest, TaskAndCalendarLines) {
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Tasks")), 1);
    std::string task = render(0);
    EXPECT_NE(task.find("<STRONG>Task Entry</STRONG><BR><BR>\nSubject: File the report<BR>\n"), std::string::npos);
    // Stored as EntryType 2 and Priority 0, which the page has to turn into words.
    EXPECT_NE(task.find("Status: Complete<BR>\nPriority: Low<BR>\n"), std::string::npos) << task;
    EXPECT_NE(task.find("Due By: N/A<BR>\n"), std::string::npos);
    ASSERT_EQ(cleanUp(), 0);
    ASSERT_EQ(getFolderMsgList(state, folderIndex("Calendar")), 1);
    std::string entry = render(0);
    EXPECT_NE(entry.find("All day event<BR>\nRecurring entry: Weekly, Interval=1, Occurrences=4, exceptions=2<BR>"),
              std::string::npos)
        << entry;
    ASSERT_EQ(cleanUp(), 0);
    // The Calendar list has one row, so index 5 lies outside it.
    EXPECT_EQ(render(5), "") << "a row outside the list renders nothing";
}

} // namespace
} // namespace qp::trf
