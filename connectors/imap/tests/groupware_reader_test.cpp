// The reader's groupware folders on a scripted connection (the TCP layer's
// test double): a Scalix contacts folder (contact header lines, a
// distribution list named after its subject, the message text as the
// notes), a GroupWise calendar folder on the GWIMP tag (a repeated
// auto-date key skips the second entry), a task folder, and a groupware
// folder of a server that keeps such items in WorldClient files instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/calendar_recipient.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/tests/scripted_session.h"
#include "qp/com_record.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

// What the writer was handed: the fields that hold a value, and the text of
// the "Comments" part.
struct HandedItem {
    // Keyed by field name. takeItem leaves empty fields out, so count(name) == 0 is how a test
    // states that a field was empty, and at(name) throws if an expected field was not filled.
    std::map<std::string, std::string> fields;
    std::string notes;
};
// The callbacks are plain functions with no argument for a test object, so they reach the running
// test through these pointers. The fixture sets them in its constructor and clears them in its
// destructor. They own nothing.
std::vector<HandedItem> *handed = nullptr;
std::vector<int> *reasons = nullptr;
std::string handedWorkDir;

// Stands in for the writer. It copies what the tests compare into an item of its own, so the
// checks after the conversion do not depend on the record, which serves for the whole folder.
// Returning 0 reports success.
int takeItem(MessageRecord *record, char *, char *, int) {
    HandedItem item;
    for (const testconnector::FieldInfo &field : testconnector::recordFields())
        if (!testconnector::fieldIsEmpty(record->Fields, field))
            item.fields[std::string(field.name)] = testconnector::fieldText(record->Fields, field);
    // A part's text is not in the record but in a file, whose name comes from the work directory,
    // the message number and the part's index. The index must therefore be the one used in Parts.
    // If two parts were called "Comments", the later one would win.
    for (int i = 0; i < record->Fields.PartCount; ++i)
        if (std::string(record->Parts[i]->Name) == "Comments")
            item.notes = test::readFile(record::partFileName(handedWorkDir, record->Fields.MessageNumber, i));
    handed->push_back(item);
    return 0;
}
// Keeps the reasons in the order reported, so a test can compare one number per message. Calls
// with the text "keepalive" are left out, as they would add entries that belong to no message.
int takeReason(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (std::string(text) != "keepalive")
        reasons->push_back(reason);
    return 0;
}

// Builds the complete answer to one FETCH. The number in braces is an IMAP literal count and must
// equal the byte length of the text, since the closing bracket is looked for right after it; hence
// it is computed. Message 1 gets UID 11, message 2 UID 12.
std::string fetched(int number, const std::string &text) {
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(10 + number) +
           " FLAGS (\\Seen) INTERNALDATE \"01-Jun-2021 10:00:00 +0000\" BODY[] {" + std::to_string(text.size()) +
           "}\r\n" + text + ")\r\nA746 OK Fetch completed\r\n";
}

// The EXISTS count tells the reader how many messages there are, so it must match the number of
// fetched() chunks that follow. UIDNEXT 90 lies above the UIDs fetched() gives out here, 11 to 13.
std::string selected(int exists) {
    return "* " + std::to_string(exists) +
           " EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n* OK [UIDNEXT 90] ok\r\nA101-00000 OK [READ-WRITE] SELECT completed\r\n";
}

// The headers go between two fixed header lines, so the argument must be whole lines, the last one
// ending in CR LF too. Without that, the Date line would run into the last header.
std::string scalixContact(const std::string &headers, const std::string &body) {
    return "From: ann@example.org\r\nSubject: Contact\r\n" + headers +
           "Date: Tue, 02 Mar 2021 09:30:00 +0000\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// The calendar text must end in CR LF, because the closing boundary follows directly and counts as
// one only at the start of a line. The plain part before it is what the task test expects as
// notes.
std::string calendarMessage(const std::string &subject, const std::string &ics) {
    return "From: ann@example.org\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\nSee the entry.\r\n--b\r\nContent-Type: text/calendar; name=\"entry.ics\"\r\n"
           "Content-Disposition: attachment; filename=\"entry.ics\"\r\n\r\n" +
           ics + "--b--\r\n";
}

class GroupwareReaderTest : public ScriptedSessionTest {
protected:
    GroupwareReaderTest() {
        handed = &items;
        reasons = &reported;
        handedWorkDir = dir.path();
        // The record is a zeroed C block with no constructor run, so it begins with no fields and
        // no parts. It came from calloc and must go back through free, which is why the pointer
        // has its own deleter.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        toolkit::toolkitState().AddCalendarRecipient = AddCalendarRecipient;
    }
    ~GroupwareReaderTest() override {
        handed = nullptr;
        reasons = nullptr;
    }
    // Sets up one folder of the given type and the server's answers in the order they will be
    // consumed: the answer to SELECT first, then one per message. The types used here are 1 for
    // contacts, 2 for a calendar and 3 for tasks, the same numbers the records show as ObjectType.
    void connect(int folderType, std::vector<std::string> chunks) {
        connectTo(state, std::move(chunks));
        FolderEntry folder;
        folder.FolderPath = folder.SlashPath = folder.MailboxName = "Groupware";
        folder.FolderType = folderType;
        state.folders.FolderList = {folder};
    }
    // Converts the folder that connect() prepared, so connect() must come first. The work
    // directory has to be the one in handedWorkDir, or takeItem would look for the part files in
    // the wrong place.
    ConvertOutcome read() {
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = takeItem;
        request.maxDList = 5000;
        request.maxAttachSize = 1 << 30;
        request.workDir = dir.path();
        request.statusCallback = takeReason;
        return ConvertFolder(state, toolkit::toolkitState().settings, request);
    }

    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::vector<HandedItem> items;
    std::vector<int> reported;
    std::unique_ptr<MessageRecord, Free> record_;
    const test::TempDir dir;
};

TEST_F(GroupwareReaderTest, ScalixContactsFromTheirHeaderLines) {
    state.settings.gScalix = true;
    const std::string person =
        scalixContact("X-Scalix-FirstName: Ann\r\nX-Scalix-LastName: Lee\r\nX-Scalix-Company: Example Ltd\r\n"
                      "X-Scalix-Email: ann@example.org\r\nX-Scalix-WorkAddressCity: =?iso-8859-1?Q?M=FCnchen?=\r\n"
                      "X-Scalix-Class: IPM.Contact\r\n",
                      "Met at the fair.\r\n");
    const std::string list = scalixContact("X-Scalix-Class: IPM.DistList\r\n", "The whole team.\r\n");
    connect(1, {selected(2), fetched(1, person), fetched(2, list)});
    const ConvertOutcome out = read();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.itemsOut, 2);
    EXPECT_EQ(reported, (std::vector<int>{0, 0}));
    ASSERT_EQ(items.size(), 2u);
    const auto &first = items[0].fields;
    EXPECT_EQ(first.at("ObjectType"), "1");
    EXPECT_EQ(first.at("FirstName"), "Ann");
    EXPECT_EQ(first.at("LastName"), "Lee");
    EXPECT_EQ(first.at("Company"), "Example Ltd");
    EXPECT_EQ(first.at("EmailAddress"), "ann@example.org");
    // The header is an encoded word in ISO-8859-1, where =FC is one byte for the u with umlaut.
    // The record holds UTF-8, so that byte is expected as the two bytes C3 BC.
    EXPECT_EQ(first.at("BusinessCity"), "M\xC3\xBCnchen");
    // An ordinary contact leaves EntryType empty, which is what tells it from the distribution
    // list below, where the field is "1".
    EXPECT_EQ(first.count("EntryType"), 0u);
    EXPECT_EQ(items[0].notes, "Met at the fair.\r\n");
    // The list is named after the subject.
    const auto &second = items[1].fields;
    EXPECT_EQ(second.at("EntryType"), "1");
    EXPECT_EQ(second.at("Title"), "Contact");
    EXPECT_EQ(items[1].notes, "The whole team.\r\n");
}

TEST_F(GroupwareReaderTest, ARepeatedGroupWiseAutoDateKeySkipsTheSecondEntry) {
    state.settings.gCommuniGate = state.settings.gGroupWiseImap = true;
    // The same text goes into the first two messages, so both carry the key 123456 although their
    // subjects differ.
    const std::string ics = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nX-GWAUTODATE-KEY:123456\r\n"
                            "DTSTART:20240312T090000Z\r\nDTEND:20240312T100000Z\r\nSUMMARY:Review\r\n"
                            "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\n"
                            "ATTENDEE;CN=Bob Roe;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\nEND:VEVENT\r\n"
                            "END:VCALENDAR\r\n";
    connect(2, {selected(3), fetched(1, calendarMessage("Review", ics)), fetched(2, calendarMessage("Again", ics)),
                fetched(3, "From: ann@example.org\r\nSubject: Plain\r\n\r\nno calendar here\r\n")});
    const ConvertOutcome out = read();
    EXPECT_EQ(out.itemsOut, 1);
    // Message 1 is written and gives 0. Message 2 repeats the key and message 3 has no calendar
    // part; both give 6 and do not reach the writer, so one item is left.
    EXPECT_EQ(reported, (std::vector<int>{0, 6, 6}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].fields.at("ObjectType"), "2");
    EXPECT_EQ(items[0].fields.at("Title"), "Review");
    EXPECT_EQ(items[0].fields.at("StartDate"), "2024-03-12 09:00:00");
    EXPECT_TRUE(job.logHas("QP Info: skipping GroupWise autodate event"));
    EXPECT_EQ(state.reader.autoDateKeys.count(123456), 1u);
}

TEST_F(GroupwareReaderTest, TasksWithoutCalendarDataAreReportedAsNotWritten) {
    state.settings.gCommuniGate = true;
    const std::string ics = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Write it\r\nDTSTART:20240304T090000Z\r\n"
                            "END:VTODO\r\nEND:VCALENDAR\r\n";
    connect(3, {selected(2), fetched(1, calendarMessage("Write it", ics)),
                fetched(2, "From: ann@example.org\r\nSubject: plain\r\n\r\ntext\r\n")});
    EXPECT_EQ(read().itemsOut, 1);
    // The message without a calendar part gives 6, yet the folder goes on and the count of items
    // stays at the one task written.
    EXPECT_EQ(reported, (std::vector<int>{0, 6}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].fields.at("ObjectType"), "3");
    EXPECT_EQ(items[0].fields.at("Title"), "Write it");
    EXPECT_EQ(items[0].notes, "See the entry.\r\n");
    EXPECT_TRUE(job.logHas("QP Warning: skipping, task data not found"));
}

// On a server of neither dialect such folders are WorldClient files:
// nothing is read from the server (here the file is not there).
TEST_F(GroupwareReaderTest, OtherServersLeaveGroupwareFoldersToTheFileReaders) {
    // No dialect setting is switched on and the script is empty. The connection itself exists, so
    // the check below on its sent text can show that no command went out.
    connect(2, {});
    const ConvertOutcome out = read();
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(network.connections().at(0)->sent, "");
    EXPECT_TRUE(job.logHas("QP Warning: cannot open the WorldClient calendar Groupware"));
}

} // namespace
} // namespace qp::imap
