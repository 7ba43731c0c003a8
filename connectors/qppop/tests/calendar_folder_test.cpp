// The calendar folder reader on folders of Kerio calendar messages: the
// ways a message carries its calendar, files that hold no event, the
// writer's answers, single entries' edge cases and the recipient hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "connectors/qppop/tests/calendar_folder_world.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::qppop::test {
namespace {

// Bare VEVENT lines with LF ends: icalendar() has to wrap them and turn the ends into CR LF.
// January in New York is five hours behind UTC, so 09:00 to 10:00 must arrive as 14:00 to 15:00
// UTC. Several tests below share this text, and a changed title, time or attendee changes what
// they expect.
const std::string kMeeting = "BEGIN:VEVENT\nUID:meeting-1\nSUMMARY:Budget review\nLOCATION:Room 4\n"
                             "DTSTART;TZID=America/New_York:20240115T090000\n"
                             "DTEND;TZID=America/New_York:20240115T100000\n"
                             "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\n"
                             "ATTENDEE;CN=Bob Roe;PARTSTAT=ACCEPTED:mailto:bob@example.org\n"
                             "DESCRIPTION:Bring the numbers.\nEND:VEVENT\n";

// `name` becomes the last part of the test's name through the lambda at the instantiation, so it
// must be unique there and hold only letters, digits and underscores.
struct WrappingCase {
    const char *name;
    Wrapping wrapping;
};
// googletest finds this by argument-dependent lookup and prints the case's name on a failure.
// Without it the struct would be shown as raw bytes.
void PrintTo(const WrappingCase &c, std::ostream *out) { *out << c.name; }

// WithParamInterface only adds the parameter, as CalendarFolderTest already derives from
// ::testing::Test. TestWithParam would bring in that base a second time.
class MessageForms : public CalendarFolderTest, public ::testing::WithParamInterface<WrappingCase> {};

// Whatever the transfer encoding, the event reaches the writer as written.
TEST_P(MessageForms, TheEventOfTheCalendarPartReachesTheWriter) {
    addFile("00000001.eml", calendarMessage(icalendar(kMeeting), GetParam().wrapping));
    const auto result = read();
    EXPECT_EQ(reasons(), std::vector<int>{StatusWritten});
    EXPECT_EQ(result.itemsOut, 1);
    // ASSERT rather than EXPECT, as indexing an empty vector below would be undefined behaviour.
    ASSERT_EQ(written().size(), 1u);
    const WrittenEntry &e = written()[0];
    EXPECT_EQ(e.title, "Budget review");
    EXPECT_EQ(e.location, "Room 4");
    EXPECT_EQ(e.start, "20240115T1400Z");
    EXPECT_EQ(e.end, "20240115T1500Z");
    EXPECT_EQ(e.apptType, 3); // a meeting: it has attendees
    // The form is type|name|address|status, so PARTSTAT=ACCEPTED has to arrive as status 1. The
    // comparison covers the whole list: the ORGANIZER, Ann Lee, must not show up as a further
    // recipient.
    EXPECT_EQ(e.recipients, std::vector<std::string>{"3|Bob Roe|bob@example.org|1"});
    // "Bring the numbers." is 18 characters long. Only the start is compared, so the notes may go
    // on after the description.
    EXPECT_EQ(e.notes.substr(0, 18), "Bring the numbers.");
    // The text part of the attachment forms is an attachment of the message
    // file only when it is one; the calendar part itself never counts.
    EXPECT_EQ(result.attachmentsOut, 0);
}

INSTANTIATE_TEST_SUITE_P(Wrappings, MessageForms,
                         ::testing::Values(WrappingCase{"TextCalendarBody", Wrapping::Body},
                                           WrappingCase{"Base64IcsAttachment", Wrapping::Base64Ics},
                                           WrappingCase{"QuotedPrintableVcsAttachment", Wrapping::QuotedPrintableVcs}),
                         [](const auto &info) { return std::string(info.param.name); });

// Reasons are compared in file order: a plain message, a calendar with only a VTODO, then a real
// event. The first two get the same reason but different log lines, which shows that each was
// passed over on its own path.
TEST_F(CalendarFolderTest, FilesWithoutAnEventAreReportedAsNotWritten) {
    addFile("00000001.eml", "Subject: Hello\r\nContent-Type: text/plain\r\n\r\nNo calendar here.\r\n");
    addFile("00000002.eml", calendarMessage(icalendar("BEGIN:VTODO\nUID:t1\nSUMMARY:Task\nEND:VTODO\n")));
    addFile("00000003.eml", calendarMessage(icalendar(kMeeting)));
    const auto result = read();
    EXPECT_EQ(reasons(), (std::vector<int>{StatusNotWritten, StatusNotWritten, StatusWritten}));
    EXPECT_EQ(result.itemsOut, 1);
    EXPECT_TRUE(job_.logHas("QP Info: skipping non-calendar .eml file"));
    EXPECT_TRUE(job_.logHas("QP Info: skipping VTODO"));
}

// A symbolic link to a missing target is listed in the directory but fails to open. Taking away
// read permission would not do, as a test run by root could still open the file.
TEST_F(CalendarFolderTest, AFileThatCannotBeOpenedIsPassedOver) {
    ASSERT_EQ(::symlink((folder_.path() + "gone").c_str(), (folder_.path() + "00000001.eml").c_str()), 0);
    addFile("00000002.eml", calendarMessage(icalendar(kMeeting)));
    const auto result = read();
    // The readable second file must still be converted, so a failed open may not end the folder.
    EXPECT_EQ(result.itemsOut, 1);
    EXPECT_EQ(written().size(), 1u);
    EXPECT_NE(job_.logLineStarting("QP Warning: fopen on file " + folder_.path() + "00000001.eml"), "");
}

TEST_F(CalendarFolderTest, AnEmptyFolderLogsThatNothingWasFound) {
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 0);
    // The log names the full pattern, the directory followed by the "*.eml" that folderRequest()
    // sets.
    EXPECT_TRUE(job_.logHas("QP Info: no files found for " + folder_.path() + "*.eml"));
}

// The message has two named parts, invite.ics and agenda.pdf, and the count must be 1: the part
// that supplies the event is not an attachment, the PDF beside it is.
TEST_F(CalendarFolderTest, AttachmentsBesideTheCalendarPartAreCounted) {
    addFile("00000001.eml",
            "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/calendar; name=\"invite.ics\"\r\n\r\n" +
                icalendar(kMeeting) +
                "--b\r\nContent-Type: application/pdf; name=\"agenda.pdf\"\r\n"
                "Content-Disposition: attachment; filename=\"agenda.pdf\"\r\n\r\n%PDF-1.4\r\n--b--\r\n");
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 1);
    EXPECT_EQ(result.attachmentsOut, 1);
}

// `answer` is what keepingWriter returns, `reason` what the status callback must then get, and
// `itemsOut` what one file adds to the folder's count.
struct AnswerCase {
    const char *name;
    int answer;
    int reason;
    int itemsOut;
};
void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }

class WriterAnswers : public CalendarFolderTest, public ::testing::WithParamInterface<AnswerCase> {};

// A refused entry is reported as not written, not counted, and the folder
// goes on with the next file.
TEST_P(WriterAnswers, DecideTheReasonAndTheCount) {
    // Has to come before read(), as the writer looks the answer up at each entry. SetUp() puts it
    // back to 0 for the next test.
    writerAnswer() = GetParam().answer;
    addFile("00000001.eml", calendarMessage(icalendar(kMeeting)));
    addFile("00000002.eml", calendarMessage(icalendar(kMeeting)));
    const auto result = read();
    // The parentheses make two copies of the reason, one per file. With braces it would be a list
    // of the number 2 and the reason.
    EXPECT_EQ(reasons(), std::vector<int>(2, GetParam().reason));
    // Two files at 1 each give 2 when written, and two at 0 give 0 when refused.
    EXPECT_EQ(result.itemsOut, 2 * GetParam().itemsOut);
    // keepingWriter keeps the entry before it answers, so refused entries are here too. Two of
    // them prove that the second file was read after the first was refused.
    EXPECT_EQ(written().size(), 2u);
}

// StopFolder expects the same as ItemFailed: for this reader that answer refuses the entry but
// does not keep the next file from being read.
INSTANTIATE_TEST_SUITE_P(Answers, WriterAnswers,
                         ::testing::Values(AnswerCase{"Written", WriteMsgWritten, StatusWritten, 1},
                                           AnswerCase{"ItemFailed", WriteMsgItemFailed, StatusNotWritten, 0},
                                           AnswerCase{"StopFolder", WriteMsgStopFolder, StatusNotWritten, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Three files of one event each against a limit of 2, so the third must not be counted. The
// default limit of 0 used by the other tests does not hold the reader back.
TEST_F(CalendarFolderTest, TheItemLimitEndsTheFolder) {
    for (int i = 1; i <= 3; ++i)
        addFile("0000000" + std::to_string(i) + ".eml", calendarMessage(icalendar(kMeeting)));
    const auto result = read(2);
    EXPECT_EQ(result.itemsOut, 2);
}

// `start` and `end` are in the form utcText gives, such as "20240115T1400Z". `calendar` goes into
// the message as it stands, so a case can bring its own VCALENDAR version.
struct EntryCase {
    const char *name;
    std::string calendar; // the whole calendar text
    std::string start, end;
    int apptType, reminder;
};
void PrintTo(const EntryCase &c, std::ostream *out) { *out << c.name; }

class SingleEntries : public CalendarFolderTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SingleEntries, AreCompletedBeforeTheWriter) {
    const EntryCase &c = GetParam();
    addFile("00000001.eml", calendarMessage(c.calendar));
    (void)read();
    // Exactly one entry per case, which also guards the index in the next line.
    ASSERT_EQ(written().size(), 1u);
    const WrittenEntry &e = written()[0];
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.apptType, c.apptType);
    // The reminder is the distance from alarm to start in minutes: an alarm at 13:45 for a start
    // at 14:00 gives 15.
    EXPECT_EQ(e.reminder, c.reminder);
}

// Floating times are taken as US Eastern: 09:00 in January is 14:00 UTC (five hours), 09:00 in
// July is 13:00 UTC (four hours). The alarm case spells out its calendar because icalendar()
// writes VERSION:2.0, and MALARM is a property of version 1.0.
INSTANTIATE_TEST_SUITE_P(
    Entries, SingleEntries,
    ::testing::Values(
        // Without DTEND or DURATION the calendar reader ends the entry at
        // its start, as RFC 5545 reads it; the day-long default is for an
        // entry that has no end at all.
        EntryCase{"NoEndEndsAtTheStart", icalendar("BEGIN:VEVENT\nUID:a\nDTSTART:20240115T140000Z\nEND:VEVENT\n"),
                  "20240115T1400Z", "20240115T1400Z", 0, 0},
        EntryCase{"FloatingWinterTimeIsEastern",
                  icalendar("BEGIN:VEVENT\nUID:b\nDTSTART:20240115T090000\nDTEND:20240115T100000\nEND:VEVENT\n"),
                  "20240115T1400Z", "20240115T1500Z", 0, 0},
        EntryCase{"FloatingSummerTimeIsEasternDaylight",
                  icalendar("BEGIN:VEVENT\nUID:c\nDTSTART:20240715T090000\nDTEND:20240715T100000\nEND:VEVENT\n"),
                  "20240715T1300Z", "20240715T1400Z", 0, 0},
        EntryCase{"VCalendarMalarmFifteenMinutesBefore",
                  "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Call\r\n"
                  "DTSTART:20240115T140000Z\r\nDTEND:20240115T143000Z\r\n"
                  "MALARM:20240115T134500Z;;0;call@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                  "20240115T1400Z", "20240115T1430Z", 4, 15}),
    [](const auto &info) { return std::string(info.param.name); });

// The mark stands at the start of the calendar text, after the message's headers, and not at the
// start of the file. The Content-Type names no charset, so the mark is the only sign of UTF-8.
TEST_F(CalendarFolderTest, AByteOrderMarkMakesCalendarsUtf8) {
    addFile("00000001.eml", calendarMessage("\xEF\xBB\xBF" + icalendar("BEGIN:VEVENT\nUID:u\nSUMMARY:Caf\xC3\xA9\n"
                                                                       "DTSTART:20240115T140000Z\nEND:VEVENT\n")));
    (void)read();
    // utf8_ starts as false and is reached through request.utf8Flag, so true here means that the
    // reader itself set it.
    EXPECT_TRUE(utf8_);
    ASSERT_EQ(written().size(), 1u);
    EXPECT_EQ(written()[0].title, "Caf\xC3\xA9");
}

// `nameText`, `address` and `organizer` go into the hook, the rest is what the record must hold
// afterwards. `isOrganizer` is a field of the item and not the recipient's type: the two differ
// when somebody else is the organizer.
struct RecipientCase {
    const char *name;
    std::string nameText, address;
    int organizer;
    std::string expectedName, expectedAddress;
    int isOrganizer;
};
void PrintTo(const RecipientCase &c, std::ostream *out) { *out << c.name; }

// Calls the hook directly, without a folder, a message file or a writer, so it needs only an
// EngineJob and a record of its own.
class RecipientHook : public ::testing::TestWithParam<RecipientCase> {};

TEST_P(RecipientHook, ReadsTheAttendeeTexts) {
    const RecipientCase &c = GetParam();
    qp::test::EngineJob job;
    auto record = std::make_unique<MessageRecord>();
    // The hook is not handed a file name, so the owner's id has to be set before the call. The
    // cases spell it "ownerid", so the match must ignore both the letter case and the extension.
    calendarfiles::setCalendarFileBaseName("OwnerId.vcs");
    // The hook takes plain char pointers, so each text is copied into a writable buffer with a
    // zero byte added. An empty text thus still gives a valid empty string.
    std::vector<char> name(c.nameText.begin(), c.nameText.end());
    name.resize(c.nameText.size() + 1, '\0');
    std::vector<char> address(c.address.begin(), c.address.end());
    address.resize(c.address.size() + 1, '\0');
    EXPECT_EQ(calendarfiles::AddCalendarRecipient(record.get(), name.data(), address.data(), c.organizer, 1, RecipTo),
              0);
    ASSERT_EQ(record::get(record->Fields.RecipientCount), 1);
    const RecipientRecord *r = record->Recipients[0];
    EXPECT_EQ(record::text(r->Name), c.expectedName);
    EXPECT_EQ(record::text(r->Address), c.expectedAddress);
    // The organizer argument outweighs the RecipTo passed in the call.
    EXPECT_EQ(r->Type, c.organizer ? RecipOrganizer : RecipTo);
    // Fay's case has the organizer's type but expects 0 here, as her id is not the file owner's.
    EXPECT_EQ(record::get(record->Fields.IsOrganizer), c.isOrganizer);
    (void)com_Deallocate_All(record.get(), job.workDir().c_str());
}

// In the two uuid cases "!uuid!7!" is cut out of the name and the id after it stays. The last case
// passes 119 letters and a two-byte character, 121 bytes in all: the character must go as a whole,
// leaving 119, and not be cut after its first byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecipientHook,
    ::testing::Values(RecipientCase{"DisplayNameAndAddressInBrackets", "Ann Lee <ann@example.org>", "", 0, "Ann Lee",
                                    "ann@example.org", 0},
                      RecipientCase{"OnlyAnAddressInBrackets", "<bob@example.org>", "", 0, "bob", "", 0},
                      RecipientCase{"AnAddressWithoutAtStaysAsItIs", "Cy", "cy", 0, "Cy", "cy", 0},
                      RecipientCase{"ANameWithAtIsTheAddress", "dee@example.org", "", 0, "dee@example.org",
                                    "dee@example.org", 0},
                      // The id after the mark's closing '!' names the file's owner.
                      RecipientCase{"TheOwnersUuidMarkMakesTheOwnerOrganizer", "Eve !uuid!7!ownerid>",
                                    "eve@example.org", 1, "Eve ownerid>", "eve@example.org", 1},
                      RecipientCase{"AnotherUuidIsNotTheOwner", "Fay !uuid!7!other>", "fay@example.org", 1,
                                    "Fay other>", "fay@example.org", 0},
                      RecipientCase{"LongTextsKeepWholeCharacters", std::string(119, 'n') + "\xC3\xA9", "", 0,
                                    std::string(119, 'n'), "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CountCalendarEntries, CountsTheBeginLinesOfTheComponent) {
    qp::test::EngineJob job;
    qp::test::TempDir dir;
    // Three lines here begin a VEVENT, one in lower case with a space after the colon and one
    // after END:VCALENDAR, and the expected count is two.
    qp::test::writeFile(dir.path() + "a.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nbegin: vevent\nEND:VEVENT\n"
                                              "BEGIN:VTODO\nEND:VTODO\nEND:VCALENDAR\nBEGIN:VEVENT\n");
    qp::test::writeFile(dir.path() + "b.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n");
    qp::test::writeFile(dir.path() + ".hidden.ics", "BEGIN:VEVENT\n");
    EXPECT_EQ(calendarfiles::CountCalendarEntries(dir.path() + "a.ics", "VEVENT"), 2);
    EXPECT_EQ(calendarfiles::CountCalendarEntries(dir.path() + "a.ics", "VTODO"), 1);
    // Two from a.ics and one from b.ics: the line in .hidden.ics must add nothing, so the pattern
    // passes over names with a leading dot.
    EXPECT_EQ(calendarfiles::CountCalendarEntries(dir.path() + "*.ics", "VEVENT"), 3);
    // A missing file counts as 0 entries, and so does a pattern without a match, for which a log
    // line is expected too.
    EXPECT_EQ(calendarfiles::CountCalendarEntries(dir.path() + "missing.ics", "VEVENT"), 0);
    EXPECT_EQ(calendarfiles::CountCalendarEntries(dir.path() + "*.vcs", "VEVENT"), 0);
    EXPECT_TRUE(job.logHas("QP Info: no files found for " + dir.path() + "*.vcs"));
}

} // namespace
} // namespace qp::qppop::test
