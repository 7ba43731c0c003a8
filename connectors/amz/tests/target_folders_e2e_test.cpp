// The WorkMail writer's target folders against the EWS fake in its
// WorkMail mode: levels left out by /D49, the group folder in front, the
// deepest existing ancestor, missing levels created top down each under
// the one before, the class folders, the Notes mark, and a level that
// cannot be created leaving the folder without target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/amz/mail_writer.h"
#include "connectors/amz/target_folders.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"

namespace qp::amz::test {
namespace {

using WorkMailTargetFolders = WorkMailWriterTest;

// The DisplayName and the parent of each CreateFolder, in order.
struct Created {
    std::string name, parent;
    bool operator==(const Created &) const = default;
};

// Yields the text between the first `open` and the next `close` after it. Without `open` the
// result is empty, so a request lacking the element fails the comparison; without `close`, npos
// makes substr run to the end of the text.
std::string between(const std::string &text, const std::string &open, const std::string &close) {
    const std::size_t at = text.find(open);
    if (at == std::string::npos)
        return "";
    const std::size_t end = text.find(close, at + open.size());
    return text.substr(at + open.size(), end - at - open.size());
}

// Compares paths exactly, letter case included. An unknown path gives "(none)" rather than an
// empty string, so a folder missing from the table does not pass for the empty gTargetFolderId of
// a writer without target.
std::string folderIdOf(const FolderTable &table, const std::string &path) {
    for (const WorkMailFolder &entry : table.entries)
        if (entry.Path == path)
            return entry.FolderId;
    return "(none)";
}

struct PathCase {
    const char *name;
    const char *folder;
    const char *group;
    int levelsLeftOut;
    const char *target;                   // the path the items go to
    std::vector<std::string> createdPath; // the levels created, each under the one before
    const char *firstParent;              // the first level's parent: a path, or "" for the root
};

TEST_F(WorkMailTargetFolders, PathsFoundOrCreatedLevelByLevel) {
    QP_REQUIRE_FIXTURES();
    // The cases share one mailbox and run in order, so a folder made by one stays for those after
    // it. The Projects of the second case is a new folder directly under the root, apart from the
    // seeded Inbox^Projects.
    const PathCase cases[] = {
        {"an existing folder", "Inbox^Projects", "root", 0, "Inbox^Projects", {}, ""},
        {"/D49 1 leaves out the first level",
         "Inbox^Projects^2019",
         "root",
         1,
         "Projects^2019",
         {"Projects", "2019"},
         ""},
        {"the group folder goes in front", "Inbox", "Archive", 0, "Archive^Inbox", {"Archive", "Inbox"}, ""},
        {"three missing levels under the root", "A^B^C", "root", 0, "A^B^C", {"A", "B", "C"}, ""},
        {"below the deepest existing ancestor",
         "Inbox^Projects^Q1^Notes",
         "ROOT",
         0,
         "Inbox^Projects^Q1^Notes",
         {"Q1", "Notes"},
         "Inbox^Projects"},
        {"a path with fewer levels than /D49 stays whole", "Inbox", "root", 3, "Inbox", {}, ""},
    };
    ASSERT_TRUE(startServer());
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake's request list grows over the whole test; the count taken here lets each case
        // look at its own CreateFolder requests, from index `before` on.
        const std::size_t before = requestsOf("CreateFolder").size();
        state_.settings.folderLevelsLeftOut = c.levelsLeftOut;
        MessageRecord *record = mail("any");
        record::setText(record->Fields.GroupFolder, c.group);
        ASSERT_EQ(InitWrite(state_, record, c.folder, 0), 0) << logText();
        EXPECT_EQ(state_.writer.gTargetFolderId, folderIdOf(state_.folders, c.target));
        const auto requests = requestsOf("CreateFolder");
        ASSERT_EQ(requests.size() - before, c.createdPath.size());
        // Follows the parent down as levels are made. For Q1 and Notes it is Inbox^Projects, then
        // Inbox^Projects^Q1; for A, B and C it is empty, then A, then A^B, with no leading caret.
        std::string parentPath = c.firstParent;
        for (std::size_t i = 0; i < c.createdPath.size(); ++i) {
            const std::string &body = requests[before + i].body;
            EXPECT_EQ(between(body, "<t:DisplayName>", "</t:DisplayName>"), c.createdPath[i]);
            EXPECT_EQ(between(body, "<t:FolderClass>", "</t:FolderClass>"), "IPF.Note");
            // A level directly under the root names its parent by the distinguished id; a deeper
            // one needs the EWS id, which the folder table must already hold for the levels
            // InitWrite has just created.
            if (parentPath.empty())
                EXPECT_NE(body.find("<t:DistinguishedFolderId Id=\"msgfolderroot\""), std::string::npos) << body;
            else
                EXPECT_EQ(between(body, "<t:FolderId Id=\"", "\""), folderIdOf(state_.folders, parentPath)) << body;
            parentPath += (parentPath.empty() ? "" : "^") + c.createdPath[i];
        }
    }
    // What was created is found again, without a request.
    const std::size_t created = requestsOf("CreateFolder").size();
    MessageRecord *record = mail("any");
    // folderLevelsLeftOut is still 3 from the last case, and this path of exactly three levels is
    // kept whole too. The lower-case letters find A^B^C, so the folder search ignores case.
    ASSERT_EQ(InitWrite(state_, record, "a^b^c", 0), 0);
    EXPECT_EQ(requestsOf("CreateFolder").size(), created);
    EXPECT_EQ(state_.writer.gTargetFolderId, folderIdOf(state_.folders, "A^B^C"));
    expectNoSchemaRefusal();
}

TEST_F(WorkMailTargetFolders, ClassFoldersAndTheNotesMark) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    state_.logon.gContactsFolder = "Contacts";
    state_.logon.gCalendarFolder = "Calendar";
    state_.logon.gTasksFolder = "Tasks";
    struct ClassCase {
        int folderType;
        bool d219;
        const char *folder, *target, *folderClass;
    };
    // The configured class folder wins over the name passed in, except for contacts with d219 set,
    // where Friends keeps its own name; for tasks the same flag changes nothing.
    const ClassCase cases[] = {
        {1, false, "Friends", "Contacts", "IPF.Contact"},
        {1, true, "Friends", "Friends", "IPF.Contact"},
        {2, false, "Holidays", "Calendar", "IPF.Appointment"},
        {3, true, "Chores", "Tasks", "IPF.Task"},
    };
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(c.folder);
        state_.settings.d219 = c.d219;
        ASSERT_EQ(InitWrite(state_, mail("any"), c.folder, c.folderType), 0) << logText();
        EXPECT_EQ(state_.writer.gTargetFolderId, folderIdOf(state_.folders, c.target));
        // back() reads the newest request, so this check relies on each case creating a folder,
        // which four different targets make possible.
        EXPECT_EQ(between(requestsOf("CreateFolder").back().body, "<t:FolderClass>", "</t:FolderClass>"),
                  c.folderClass);
    }
    EXPECT_EQ(state_.writer.calendarBuffer.size(), kCalendarBufferSize) << "kept from the calendar folder on";
    EXPECT_EQ(CloseWrite(state_, 3), 0);
    EXPECT_TRUE(state_.writer.calendarBuffer.empty());

    ASSERT_EQ(InitWrite(state_, mail("any"), "Notes", 0), 0);
    EXPECT_EQ(state_.writer.gNotesTarget, 1);
    // Unlike the folder search, the comparison with gNotesFolder heeds case, and InitWrite has to
    // clear the mark that the previous folder left at 1.
    ASSERT_EQ(InitWrite(state_, mail("any"), "notes", 0), 0);
    EXPECT_EQ(state_.writer.gNotesTarget, 0) << "the name must match exactly";
    expectNoSchemaRefusal();
}

TEST_F(WorkMailTargetFolders, ALevelThatCannotBeCreatedLeavesNoTarget) {
    QP_REQUIRE_FIXTURES();
    // With "times" at 1 the fake refuses the first CreateFolder alone, so the second attempt at
    // the same path below succeeds.
    ASSERT_TRUE(startServer("{\"answers\": [{\"operation\": \"CreateFolder\", \"times\": 1, \"codes\": "
                            "[\"ErrorCreateItemAccessDenied\"]}]}"));
    // Inbox exists; its new child is refused, so nothing may go into Inbox.
    EXPECT_EQ(InitWrite(state_, mail("any"), "Inbox^Refused", 0), 1);
    EXPECT_EQ(state_.writer.gTargetFolderId, "");
    EXPECT_EQ(linesStarting("QP Warning: cannot create folder \"Inbox^Refused\"").size(), 1u) << logText();
    for (const char *subject : {"one", "two"})
        EXPECT_EQ(WriteMsg(state_, *mail(subject), work_.path()), kWriteMsgFailed);
    EXPECT_EQ(linesStarting("QP Warning: no target folder found").size(), 2u);
    EXPECT_EQ(linesStarting("QP Error: folder \"Inbox^Refused\" has no target folder").size(), 1u) << logText();
    EXPECT_TRUE(requestsOf("CreateItem").empty());
    // A later folder starts afresh, and the refused one is asked again.
    EXPECT_EQ(InitWrite(state_, mail("any"), "Inbox^Refused", 0), 0) << logText();
    EXPECT_EQ(WriteMsg(state_, *mail("three"), work_.path()), 0);
    // This is the fifth record mail() made, yet the file is 1.eml: its name does not follow
    // MessageNumber, and neither "one" nor "two" was stored.
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"Inbox/Refused/1.eml"}));
}

} // namespace
} // namespace qp::amz::test
