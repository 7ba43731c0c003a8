// Contacts, calendar entries and tasks of a CommuniGate server (tag COMG)
// against Dovecot: its "Contacts", "Calendar" and "Tasks" folders are filled
// by Python's imaplib with cards made by python3-vobject, calendars made by
// python3-icalendar and shared vCard fixtures (groupware_messages.py), and
// every item the reader hands on is checked field by field against what
// those libraries read of the same card or calendar; the messages without
// item data are reported with reason 6. The job runs in UTC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/imap/calendar_recipient.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "qp/com_record.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

// One item as the StatusCallback saw it.
struct Reported {
    // 0 stands for an item that was read, 1 for a duplicate under /DEDUP and 6 for a message
    // without item data.
    int reason = 0;
    std::map<std::string, std::string> fields;
    std::vector<std::string> attendees; // "<address> <status>" of the non-organizer recipients
    std::vector<std::string> deleted;   // OriginalDate of the deleted breakouts
    std::string notes;                  // the "Comments" part's text
    // Number of recipients of type RecipTo, compared with the "Members:" line of an expectation
    // file.
    int members = 0;
};

// The callbacks receive no pointer to the test, so they reach the current reading through this
// global. read() aims it at the fixture's result before converting, and the fixture's destructor
// clears it.
struct FolderRead {
    std::vector<Reported> items;
    int written = 0;
    std::string workDir;
} *run = nullptr;

// Stands in for a writer: it stores nothing and accepts each item by returning 0. The count is
// what tells an item that was handed on from one that was merely reported.
int takeItem(MessageRecord *, char *, char *, int) {
    ++run->written;
    return 0;
}

// Joins the two 32-bit halves into one 64-bit count. The high half is widened before the shift,
// since shifting a 32-bit value by 32 is undefined; high 1 and low 2 give 4294967298.
std::string dateOf(const FILETIME &time) {
    return testconnector::dateText((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Copies whatever the checks need out of the record during the call, because read() gives the
// reader a single record for the whole folder.
int takeReason(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    // These calls report no message; storing them would break the pairing of items with files in
    // checkFolder().
    if (std::string(text) == "keepalive")
        return 0;
    Reported item;
    item.reason = reason;
    // Empty fields are left out of the map, and checkFolder() relies on that by treating a missing
    // name as an empty value.
    for (const testconnector::FieldInfo &field : testconnector::recordFields())
        if (!testconnector::fieldIsEmpty(record->Fields, field))
            item.fields[std::string(field.name)] = testconnector::fieldText(record->Fields, field);
    for (int i = 0; i < record->Fields.RecipientCount; ++i) {
        const RecipientRecord &recipient = *record->Recipients[i];
        item.members += recipient.Type == RecipTo ? 1 : 0;
        if (recipient.Type != RecipOrganizer)
            item.attendees.push_back(std::string(recipient.Address) + " " + std::to_string(recipient.Status));
    }
    for (int i = 0; i < record->Fields.BreakoutCount; ++i)
        if (record->Breakouts[i]->Deleted)
            item.deleted.push_back(dateOf(record->Breakouts[i]->OriginalDate));
    // The notes text lies in a file of the work directory, named from the message number and the
    // part index, and not in the record. The directory kept in the current reading must therefore
    // be the one given to the reader.
    for (int i = 0; i < record->Fields.PartCount; ++i)
        if (std::string(record->Parts[i]->Name) == "Comments" && record->Parts[i]->Kind == PartText)
            item.notes = test::readFile(record::partFileName(run->workDir, record->Fields.MessageNumber, i));
    run->items.push_back(item);
    return 0;
}

// Removes line ends and blanks at the end only, so "Call back \r\n" becomes "Call back". The
// expected text is the rest of a single line and has no line end.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The job's zone first: the engine reads it when the job starts.
struct UtcZone {
    test::ScopedEnv zone{"TZ", "UTC0"};
};

// Suite set-up generates message files with their expectations and seeds three folders on one
// server. Each test logs on, read() lists and converts one folder through the callbacks, and
// checkFolder() pairs the collected items with the files by position. UtcZone is the first base,
// and bases are constructed before members, so the zone is set before the job member starts and
// stays until after it is destroyed.
class DovecotGroupwareTest : public UtcZone, public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new DovecotServer(DovecotOptions{});
        // Returning here leaves the directory pointer null. The tests check for a running server
        // before they use it, and deleting a null pointer at the end does nothing.
        if (!server->running())
            return;
        made = new test::TempDir;
        std::vector<std::string> argv = {
            test::python3(), test::sourceDir() + "/connectors/imap/tests/groupware_messages.py", made->path()};
        // The fixtures directory is optional: when none is known, the script gets one argument
        // fewer instead of an empty one.
        if (!test::fixturesDir().empty())
            argv.push_back(test::fixturesDir());
        const test::CommandResult result = test::runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        for (const char *folder : {"Contacts", "Calendar", "Tasks"}) {
            std::vector<std::string> seed = {test::python3(), test::sourceDir() + "/tests/support/imap_seed.py",
                                             server->host(),  std::to_string(server->port()),
                                             server->user(),  server->password(),
                                             folder,          made->file("fetched/")};
            // The directory is there before the script runs; on the second and third folder the
            // call finds it and changes nothing.
            std::filesystem::create_directories(made->file("fetched"));
            for (const std::string &message : messages(folder))
                seed.push_back(message + "||");
            const test::CommandResult seeded = test::runCommand(seed);
            ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;
        }
    }
    static void TearDownTestSuite() {
        delete server;
        delete made;
        server = nullptr;
        made = nullptr;
    }

    // The message files of a folder, in name order.
    static std::vector<std::string> messages(const std::string &folder) {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::directory_iterator(made->file(folder)))
            if (entry.path().extension() == ".eml")
                out.push_back(entry.path().string());
        // Directory iteration has no defined order. The sorted order serves both as the order of
        // seeding and as the order in which checkFolder() matches items to files, so both must use
        // this function.
        std::sort(out.begin(), out.end());
        return out;
    }

    DovecotGroupwareTest() {
        platform::setSettings(&settings);
        toolkit::toolkitState().AddCalendarRecipient = AddCalendarRecipient;
        // The record starts with all bytes zero, and because it comes from calloc it is released
        // with free through the Free deleter rather than with delete.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    }
    ~DovecotGroupwareTest() override {
        CloseConnection(state);
        platform::setSettings(nullptr);
        run = nullptr;
    }

    int logon(const std::string &tag) {
        // Replacing the state drops all earlier settings, so the work directory has to be set
        // after this line.
        state = ImapState();
        state.settings.gWorkDir = work.path();
        test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(server->port()));
        LogonArguments arguments;
        arguments.server = "127.0.0.1;143";
        arguments.user = server->user();
        arguments.password = server->password();
        arguments.tag = tag;
        arguments.adrType = 1;
        arguments.statusCallback = takeReason;
        return realLogon(state, toolkit::toolkitState().settings, arguments);
    }

    // Lists `folder` alone and reads it.
    ConvertOutcome read(const std::string &folder, int wantClass) {
        // The result is emptied for each reading, so a second one does not add to the first. The
        // work directory is filled in after that reset, since takeReason() needs it to find the
        // notes.
        run = &result;
        result = FolderRead();
        result.workDir = work.path();
        // The pattern narrows the list to this one folder, which is why the request below can use
        // folder number 0.
        state.settings.gImapList = folder;
        EXPECT_EQ(GetFolderNames(state, [](char *) {}), 0);
        EXPECT_EQ(state.folders.FolderList.size(), 1u);
        // Leaves before the list is indexed, as it may be empty. A fatal assertion is not possible
        // here, because the function returns a value.
        if (state.folders.FolderList.size() != 1)
            return {};
        EXPECT_EQ(state.folders.FolderList[0].FolderType, wantClass);
        InitRead(state, record_.get());
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = takeItem;
        request.folderNumber = 0;
        request.maxDList = 5000;
        request.maxAttachSize = 1 << 30;
        request.workDir = work.path();
        request.statusCallback = takeReason;
        return ConvertFolder(state, toolkit::toolkitState().settings, request);
    }

    // Compares each item with its .expect file.
    void checkFolder(const std::string &folder) {
        const std::vector<std::string> files = messages(folder);
        // A fatal check, because the loop indexes the items by file position.
        ASSERT_EQ(result.items.size(), files.size());
        for (std::size_t at = 0; at < files.size(); ++at) {
            const Reported &item = result.items[at];
            SCOPED_TRACE(files[at]);
            std::string expectPath = files[at];
            // messages() returns only paths ending in ".eml", so the last four characters are the
            // extension: "card.eml" becomes "card.expect".
            expectPath.replace(expectPath.size() - 4, 4, ".expect");
            std::istringstream lines(test::readFile(expectPath));
            int reason = 0;
            std::vector<std::string> attendees, deleted;
            // Each line starts with a keyword, and the number used with substr or c_str is the
            // length of that keyword with its colon and blank, so changing a keyword means
            // changing its number. A file without a "Reason: " line expects 0.
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("Reason: ", 0) == 0) {
                    reason = std::atoi(line.c_str() + 8);
                } else if (line.rfind("Field: ", 0) == 0) {
                    // Only the first ": " after the name splits the line, so a value may contain
                    // one itself: "Field: Subject: Lunch: noon" gives the name "Subject" and the
                    // value "Lunch: noon".
                    const std::size_t colon = line.find(": ", 7);
                    const std::string name = line.substr(7, colon - 7);
                    const auto found = item.fields.find(name);
                    EXPECT_EQ(found == item.fields.end() ? "" : found->second, line.substr(colon + 2)) << name;
                } else if (line.rfind("Attendee: ", 0) == 0) {
                    attendees.push_back(line.substr(10));
                } else if (line.rfind("Deleted: ", 0) == 0) {
                    deleted.push_back(line.substr(9));
                } else if (line.rfind("Notes: ", 0) == 0) {
                    EXPECT_EQ(trimmed(item.notes), line.substr(7));
                } else if (line.rfind("Members: ", 0) == 0) {
                    EXPECT_EQ(item.members, std::atoi(line.c_str() + 9));
                }
            }
            EXPECT_EQ(item.reason, reason);
            // A message that was not read as an item has no recipients or breakouts to compare.
            if (reason != 0)
                continue;
            // Attendees are sorted on both sides, so their order does not matter, and they are
            // compared only for ObjectType "2". The deleted dates are compared in the order
            // reported.
            std::vector<std::string> seenAttendees = item.attendees;
            std::sort(seenAttendees.begin(), seenAttendees.end());
            std::sort(attendees.begin(), attendees.end());
            if (item.fields.count("ObjectType") && item.fields.at("ObjectType") == "2") {
                EXPECT_EQ(seenAttendees, attendees);
            }
            EXPECT_EQ(item.deleted, deleted);
        }
    }

    static DovecotServer *server;
    static test::TempDir *made;
    // The switch is on for every test of this fixture, though only the last one reads a folder
    // twice.
    test::EngineJob job{"/DEDUP"};
    platform::MemorySettings settings;
    ImapState state;
    FolderRead result;
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
    const test::TempDir work;
};

DovecotServer *DovecotGroupwareTest::server = nullptr;
test::TempDir *DovecotGroupwareTest::made = nullptr;

TEST_F(DovecotGroupwareTest, ContactsAreTheCardsVobjectReads) {
    QP_REQUIRE_DOVECOT(*server);
    ASSERT_EQ(logon("COMG"), 0);
    const ConvertOutcome out = read("Contacts", 1);
    EXPECT_EQ(out.result, 0);
    checkFolder("Contacts");
    for (const Reported &item : result.items)
        if (item.reason == 0) {
            EXPECT_EQ(item.fields.at("ObjectType"), "1");
        }
    // The reader's own total must agree with the number of times takeItem() was called.
    EXPECT_EQ(out.itemsOut, result.written);
    EXPECT_TRUE(job.logHas("QP Warning: skipping, contact data not found"));
}

TEST_F(DovecotGroupwareTest, CalendarEntriesAreTheEventsIcalendarReads) {
    QP_REQUIRE_DOVECOT(*server);
    ASSERT_EQ(logon("COMG"), 0);
    const ConvertOutcome out = read("Calendar", 2);
    EXPECT_EQ(out.result, 0);
    checkFolder("Calendar");
    EXPECT_TRUE(job.logHas("QP Info: skipping data modification event"));
    EXPECT_TRUE(job.logHas("QP Warning: skipping, calendar data not found"));
}

TEST_F(DovecotGroupwareTest, TasksAreTheTodosIcalendarReads) {
    QP_REQUIRE_DOVECOT(*server);
    ASSERT_EQ(logon("COMG"), 0);
    const ConvertOutcome out = read("Tasks", 3);
    EXPECT_EQ(out.result, 0);
    checkFolder("Tasks");
}

// Under /DEDUP a second reading of the same folder hands nothing on: every
// item is a duplicate of the first run's.
TEST_F(DovecotGroupwareTest, ASecondRunUnderDedupGivesDuplicatesOnly) {
    QP_REQUIRE_DOVECOT(*server);
    ASSERT_EQ(logon("COMG"), 0);
    (void)read("Calendar", 2);
    // The reasons are copied because the second read() empties the result.
    std::vector<int> first;
    for (const Reported &item : result.items)
        first.push_back(item.reason);
    // Without at least one written item in the first run, the zero expected after the second would
    // prove nothing.
    ASSERT_GT(result.written, 0);
    (void)read("Calendar", 2);
    ASSERT_EQ(result.items.size(), first.size());
    // An item read the first time (0) must now be a duplicate (1), while a message refused the
    // first time keeps its reason, so 6 stays 6.
    for (std::size_t at = 0; at < first.size(); ++at)
        EXPECT_EQ(result.items[at].reason, first[at] == 0 ? 1 : first[at]) << at;
    EXPECT_EQ(result.written, 0);
}

} // namespace
} // namespace qp::imap
