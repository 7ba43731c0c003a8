// The vCalendar and vTodo writer, block by block: one table of records and
// the exact bytes written for them (the item digest UID shown as "<uid>"),
// then the texts that must never break a line apart, the attachment that
// cannot be opened and the CSV task line. The job's zone is pinned to New
// York's rules written out as a POSIX rule, so no tzdata plays a part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/vcalendar_writer.h"

namespace qp::toolkit {
namespace {

// Takes the date and time as UTC and does no range check. The sum starts from the 64-bit day
// count, so it doesn't overflow: 12 March 2024 09:00 is 19794 * 86400 + 32400 = 1710234000 Unix
// seconds, which then become FILETIME ticks.
FILETIME utc(int year, unsigned month, unsigned day, int hour, int minute = 0) {
    const std::int64_t days = platform::daysFromCivil(year, month, day);
    return platform::fromTicks(platform::ticksFromUnixSeconds(days * 86400 + hour * 3600 + minute * 60));
}

// `text` with each "UID:" and its 32 hexadecimal digits as "UID:<uid>".
std::string maskedUids(std::string text) {
    // A match sits on the line break before "UID:", so the digits start 5 characters on. The ++at
    // steps past that break, otherwise the search would find the same UID for ever. A UID on the
    // very first line of the text would not be masked.
    for (std::size_t at = 0; (at = text.find("\nUID:", at)) != std::string::npos; ++at) {
        const std::string digits = text.substr(at + 5, 32);
        // A UID shorter than 32 digits fails here, because the slice then takes in the line break.
        // A longer one leaves its tail behind "<uid>" and fails the comparison in the test itself.
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
        text.replace(at + 5, 32, "<uid>");
    }
    return text;
}

// Members are public because the lambdas in the case table, which stand outside the class, call
// them. Each test gets its own job and an empty record, while the time zone is changed once for
// the suite.
class VCalendarWriterTest : public ::testing::Test {
public:
    // The rule puts summer time between the second Sunday of March and the first Sunday of
    // November, so in 2024 it starts on 10 March and the usual date here, 12 March, is already at
    // UTC-4. tzset is needed for the C library to take up the new value.
    static void SetUpTestSuite() {
        const char *zone = std::getenv("TZ");
        // The value is copied because the pointer from getenv may no longer be valid after setenv.
        // An unset TZ is kept apart from an empty one.
        savedZone() = zone ? std::optional<std::string>(zone) : std::nullopt;
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
    }
    // The zone goes back as it was: later suites of this program log an
    // unknown zone otherwise.
    static void TearDownTestSuite() {
        // Tests whether TZ was set at all, not whether its text is empty: an empty TZ is put back
        // as empty, an unset one is removed again.
        if (savedZone())
            ::setenv("TZ", savedZone()->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Static because the suite hooks run without a fixture object. The parameterized suite derived
    // below shares this slot, which works because suites run one after another and each saves
    // before it restores.
    static std::optional<std::string> &savedZone() {
        static std::optional<std::string> zone;
        return zone;
    }
    // The cases count on a reset record having normal importance: an event that leaves Importance
    // alone is expected without a PRIORITY line, whereas 0 would give PRIORITY:9.
    void SetUp() override {
        job = std::make_unique<test::EngineJob>();
        record.reset(new MessageRecord{});
        com_ResetObject(record.get());
    }
    // The job must still exist here, since freeing the record's contents needs its work directory.
    // The record object itself goes later, with the fixture.
    void TearDown() override {
        com_Deallocate_All(record.get(), job->workDir().c_str());
        job.reset();
    }

    ItemFields &fields() { return record->Fields; }
    // A plain event: "Review" in "Room 1", 12 March 2024 09:00 to 10:00 UTC.
    void plainEvent() {
        fields().ObjectType = ObjectCalendar;
        record::setText(fields().Title, "Review");
        record::setText(fields().Location, "Room 1");
        fields().StartDate = utc(2024, 3, 12, 9);
        fields().EndDate = utc(2024, 3, 12, 10);
    }
    // StartDate is left alone on purpose: the task block is then expected without a DTSTART line,
    // going straight from SUMMARY to DUE.
    void plainTask() {
        fields().ObjectType = ObjectTask;
        record::setText(fields().Title, "Report");
        fields().EndDate = utc(2024, 3, 15, 17);
    }
    // The record holds just the name and kind of a part; its bytes go into a file in the work
    // directory, which is why the writers are given that directory. A failed ASSERT leaves this
    // helper but not the test that called it.
    void addPart(int kind, const std::string &name, const std::string &bytes) {
        ASSERT_EQ(com_AllocPart(record.get()), 1);
        // The allocated slot is the one at the current count, so the index is read before the
        // count is raised. Without the raise at the end the new part would not be counted.
        const int index = fields().PartCount;
        record::setText(record->Parts[index]->Name, name);
        record->Parts[index]->Kind = kind;
        test::writeFile(record::partFileName(job->workDir(), 0, index), bytes);
        fields().PartCount = index + 1;
    }
    // Works like addPart: allocate, fill the slot at the old count, then raise the count. The
    // cases expect status 0 as NEEDS-ACTION, 1 as ACCEPTED, 2 as DECLINED and 3 as TENTATIVE.
    void addRecipient(int type, const std::string &name, const std::string &address, int status) {
        ASSERT_EQ(com_AllocRecip(record.get()), 1);
        const int index = fields().RecipientCount;
        record::setText(record->Recipients[index]->Name, name);
        record::setText(record->Recipients[index]->Address, address);
        record->Recipients[index]->Type = type;
        record->Recipients[index]->Status = status;
        fields().RecipientCount = index + 1;
    }
    // Returns the new entry so that the caller can add the new times, subject, location or files.
    // It uses EXPECT because ASSERT can't be used in a function that returns a value.
    BreakoutRecord &addBreakout(bool deleted, FILETIME original) {
        EXPECT_EQ(com_AllocBreakout(record.get()), 1);
        const int index = fields().BreakoutCount;
        BreakoutRecord &breakout = *record->Breakouts[index];
        breakout.Deleted = deleted ? 1 : 0;
        breakout.OriginalDate = original;
        fields().BreakoutCount = index + 1;
        return breakout;
    }
    // The block written, UIDs shown as "<uid>".
    std::string written(const VCalendarSettings &settings = {}) {
        std::string out;
        // Anything that is not a task is written as an event, so a test must set ObjectType,
        // usually through plainEvent or plainTask, before it calls this.
        if (fields().ObjectType == ObjectTask)
            WriteVTodo(*record, job->workDir(), settings, out);
        else
            WriteVEvent(*record, job->workDir(), settings, out);
        return maskedUids(out);
    }

    std::unique_ptr<test::EngineJob> job;
    std::unique_ptr<MessageRecord> record;
};

// The changes are held as a function because the table is built before any fixture exists; the
// test body runs it later on its own fixture and settings.
struct BlockCase {
    const char *name;
    std::function<void(VCalendarWriterTest &, VCalendarSettings &)> make;
    std::string expected; // the whole block, or with `part` a stretch of it
    // A row that leaves this out is compared byte for byte as a whole. A stretch should include
    // the neighbouring lines, as they prove both the place of a property and that nothing stands
    // in between.
    bool part = false;
};

// GoogleTest finds this through the type's namespace and prints the case name in its messages, not
// the raw bytes of the struct.
void PrintTo(const BlockCase &c, std::ostream *out) { *out << c.name; }

// Has to stand above kBlocks: objects in one source file are initialized in order, and rows of
// that table append this string.
const std::string kPlainEventEnd = "DESCRIPTION:\nSEQUENCE:0\nEND:VEVENT\n";

// The first text of a row becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
const BlockCase kBlocks[] = {
    {"NormalImportanceEventHasNoPriority", [](VCalendarWriterTest &t, VCalendarSettings &) { t.plainEvent(); },
     "BEGIN:VEVENT\nUID:<uid>\nLOCATION;ENCODING=QUOTED-PRINTABLE:Room 1\nSUMMARY;ENCODING=QUOTED-PRINTABLE:Review\n"
     "DTSTART:20240312T090000Z\nDTEND:20240312T100000Z\n" +
         kPlainEventEnd},
    {"HighImportanceEvent",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // Importance runs opposite to PRIORITY: 2 gives 1 and 0 gives 9. Normal importance gives
         // an event no line at all but gives a task PRIORITY:5.
         t.fields().Importance = 2;
     },
     "UID:<uid>\nPRIORITY:1\nLOCATION", true},
    {"LowImportanceEvent",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         t.fields().Importance = 0;
     },
     "UID:<uid>\nPRIORITY:9\nLOCATION", true},
    {"NormalImportanceTaskWithoutStart", [](VCalendarWriterTest &t, VCalendarSettings &) { t.plainTask(); },
     "BEGIN:VTODO\nVERSION:3.0\nUID:<uid>\nPRIORITY:5\nPERCENT-COMPLETE:0\nSTATUS:IN-PROCESS\n"
     "SUMMARY;ENCODING=QUOTED-PRINTABLE:Report\nDUE:20240315T170000Z\nDESCRIPTION;ENCODING=QUOTED-PRINTABLE: \n"
     "END:VTODO\n"},
    {"CompletedHighTaskWithStart",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainTask();
         t.fields().Importance = 2;
         t.fields().EntryType = 2;
         t.fields().PercentComplete = 100;
         t.fields().StartDate = utc(2024, 3, 11, 8, 30);
     },
     "PRIORITY:1\nPERCENT-COMPLETE:100\nSTATUS:COMPLETED\nSUMMARY;ENCODING=QUOTED-PRINTABLE:Report\n"
     "DTSTART:20240311T083000Z\nDUE:20240315T170000Z\n",
     true},
    {"PrivateEvent",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         t.fields().Private = 1;
     },
     "SUMMARY;ENCODING=QUOTED-PRINTABLE:Review\nCLASS:PRIVATE\nDTSTART", true},
    // Midnight on New York's clock in summer (EDT) and in winter (EST).
    {"AllDayEventInSummerWithoutZone",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // Either ApptType 2 or, in the winter row, AllDay 1 makes the dates plain days. 04:00 UTC
         // is midnight at UTC-4; with the winter offset it would be 23:00 on 3 July and the wrong
         // day would be written.
         t.fields().ApptType = 2;
         t.fields().StartDate = utc(2024, 7, 4, 4);
         t.fields().EndDate = utc(2024, 7, 5, 4);
     },
     "DTSTART;VALUE=DATE:20240704\nDTEND;VALUE=DATE:20240705\n", true},
    {"AllDayEventInWinterWithoutZone",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         t.fields().AllDay = 1;
         t.fields().StartDate = utc(2024, 1, 10, 5);
         t.fields().EndDate = utc(2024, 1, 11, 5);
     },
     "DTSTART;VALUE=DATE:20240110\nDTEND;VALUE=DATE:20240111\n", true},
    {"FloatingTimesWithoutUtcFlag",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         // Just the "Z" goes; the hours are not converted. 09:00 UTC stays 090000, although New
         // York's clock shows 05:00.
         s.UtcTimes = false;
     },
     "DTSTART:20240312T090000\nDTEND:20240312T100000\n", true},
    {"EndBeforeStartMovedToStart",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // The end, 08:00, lies an hour before the start, so the start is written for both and the
         // event has no length.
         t.fields().EndDate = utc(2024, 3, 12, 8);
     },
     "DTSTART:20240312T090000Z\nDTEND:20240312T090000Z\n", true},
    {"OracleProperties",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         // The extra lines come between SUMMARY and DTSTART, and DCREATED carries the same 09:00
         // as the event's start.
         s.OracleProperties = true;
     },
     "Review\nTRANSP:1\nSTATUS:CONFIRMED\nSEQUENCE:0\nDCREATED:20240312T090000Z\nX-ORACLE-CLASS:NORMAL\nDTSTART", true},
    // 09:00 UTC is 11:00 in Berlin in July (CEST).
    {"OneCalendarPerEventWithKnownZone",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         s.OneCalendarPerEvent = true;
         // The zone named in the record decides the local time, not the job's own zone, which
         // would give 05:00. Times written with a TZID carry no "Z".
         record::setText(t.fields().TimeZoneName, "W. Europe Standard Time");
         t.fields().StartDate = utc(2024, 7, 12, 9);
         t.fields().EndDate = utc(2024, 7, 12, 10);
     },
     "DTSTART;TZID=\"W. Europe Standard Time\":20240712T110000\nDTEND;TZID=\"W. Europe Standard Time\":"
     "20240712T120000\n",
     true},
    {"OneCalendarPerEventFrame",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         // With no zone name in the record the times stay in UTC even in this mode. The frame
         // closes with an empty line after END:VCALENDAR.
         s.OneCalendarPerEvent = true;
     },
     "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Quorvane Porter\nBEGIN:VEVENT\nUID:<uid>\n"
     "LOCATION;ENCODING=QUOTED-PRINTABLE:Room 1\nSUMMARY;ENCODING=QUOTED-PRINTABLE:Review\n"
     "DTSTART:20240312T090000Z\nDTEND:20240312T100000Z\n" +
         kPlainEventEnd + "END:VCALENDAR\n\n"},
    {"DeletedAndTwoChangedInstances",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         t.fields().RecurType = RecurWeekly;
         t.fields().Interval = 1;
         // 12 March 2024 is a Tuesday, and the value 4 is expected as BYDAY=TU. The five weekly
         // dates are 12, 19 and 26 March and 2 and 9 April, so the three breakouts below fall on
         // real occurrences.
         t.fields().DaysOfWeek = 4;
         t.fields().EndType = RecurEndAfterCount;
         t.fields().Occurrences = 5;
         // A deleted instance gives an EXDATE in the master and no block of its own. It still
         // takes a place in the numbering: the changed ones at index 1 and 2 are written with
         // SEQUENCE 2 and 3.
         t.addBreakout(true, utc(2024, 3, 19, 9));
         BreakoutRecord &moved = t.addBreakout(false, utc(2024, 3, 26, 9));
         moved.Start = utc(2024, 3, 26, 11);
         moved.End = utc(2024, 3, 26, 12);
         record::setText(moved.Subject, "Moved");
         // What an instance leaves empty comes from the master: this one keeps the title "Review",
         // while the moved one above keeps "Room 1". RECURRENCE-ID holds the original time,
         // DTSTART the new one.
         BreakoutRecord &elsewhere = t.addBreakout(false, utc(2024, 4, 2, 9));
         elsewhere.Start = utc(2024, 4, 2, 9);
         elsewhere.End = utc(2024, 4, 2, 10);
         record::setText(elsewhere.Location, "Room 2");
     },
     "DESCRIPTION:\nRRULE:FREQ=WEEKLY;COUNT=5;INTERVAL=1;BYDAY=TU\nEXDATE:20240319T090000Z\nSEQUENCE:0\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:<uid>\nLOCATION;ENCODING=QUOTED-PRINTABLE:Room 1\nSUMMARY;ENCODING=QUOTED-PRINTABLE:Moved\n"
     "RECURRENCE-ID:20240326T090000Z\nDTSTART:20240326T110000Z\nDTEND:20240326T120000Z\nSEQUENCE:2\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:<uid>\nLOCATION;ENCODING=QUOTED-PRINTABLE:Room 2\nSUMMARY;ENCODING=QUOTED-PRINTABLE:Review\n"
     "RECURRENCE-ID:20240402T090000Z\nDTSTART:20240402T090000Z\nDTEND:20240402T100000Z\nSEQUENCE:3\nEND:VEVENT\n",
     true},
    {"DescriptionOf200Characters",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // 200 letters split as 76 + 76 + 48. The property name is not counted in the first 76,
         // and each further line starts with a tab.
         t.addPart(PartText, "Comments", std::string(200, 'd'));
     },
     "DESCRIPTION:" + std::string(76, 'd') + "\n\t" + std::string(76, 'd') + "\n\t" + std::string(48, 'd') +
         "\nSEQUENCE:0\n",
     true},
    {"DescriptionLineBreaks",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // Both kinds of line break come out as the two characters backslash and n, so the text
         // stays within one property.
         t.addPart(PartText, "Comments", "one\r\ntwo\nthree");
     },
     "DESCRIPTION:one\\ntwo\\nthree\nSEQUENCE:0\n", true},
    {"TaskDescriptionWithLineBreakAndSoftBreaks",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainTask();
         // The 100 letters split as 23 + 76 + 1. The bare line feed at the end is written as a
         // full =0D=0A, just like the CR LF pair in the middle.
         t.addPart(PartText, "Comments", "one=two\r\n" + std::string(100, 'x') + "\n");
     },
     // 38 columns of the name, then 3 + 3 + 3 + 6 columns of "one=3Dtwo=0D=0A"
     // and 23 letters reach 76.
     "DESCRIPTION;ENCODING=QUOTED-PRINTABLE: one=3Dtwo=0D=0A" + std::string(23, 'x') + "=\n " + std::string(76, 'x') +
         "=\n x=0D=0A\nEND:VTODO\n",
     true},
    {"AttachmentOf100Bytes",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         // The bit with value 2 is what matters: 3 writes the attachment, while 1 in the next row
         // leaves it out.
         s.AttachmentBits = 3;
         // 100 bytes are 33 groups of three and one byte over, so 33 * 4 + 4 = 136 Base64
         // characters, split 72 + 64. Bytes of 0xff encode as "/", and the last single byte as
         // "/w==", hence the replacement at position 61.
         t.addPart(PartAttachment, "plan.bin", std::string(100, '\xff'));
     },
     "ATTACH;FMTTYPE=application/binary;ENCODING=BASE64;VALUE=BINARY;X-Z1UZ-FILENAME=\"plan.bin\":\n " +
         std::string(72, '/') + "\n " + std::string(64, '/').replace(61, 3, "w==") + "\n\nDESCRIPTION:\n",
     true},
    {"AttachmentsOffWithoutTheBit",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         s.AttachmentBits = 1;
         t.addPart(PartAttachment, "plan.bin", "x");
     },
     "DTEND:20240312T100000Z\nDESCRIPTION:", true},
    {"AttendeesOrganizerAndRoles",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         t.fields().ResponseRequested = 1;
         // The organizer's entry in the list gives no ATTENDEE line; the ORGANIZER line matches
         // the separate fields set below. To recipients become required, Cc and resource ones
         // optional.
         t.addRecipient(RecipOrganizer, "Olga", "olga@example.org", 0);
         t.addRecipient(RecipTo, "Ann Lee", "ann@example.org", 1);
         // The comma in the name makes the writer put CN in quotes; names without such characters
         // are written bare.
         t.addRecipient(RecipCc, "Lee, Bob", "bob@example.org", 2);
         t.addRecipient(RecipResource, "Room", "room@example.org", 9);
         t.addRecipient(RecipTo, "Cy", "cy@example.org", 3);
         record::setText(t.fields().OrganizerName, "Olga");
         record::setText(t.fields().OrganizerAddress, "olga@example.org");
     },
     "DTEND:20240312T100000Z\n"
     "ATTENDEE;CN=Ann Lee;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE:mailto:ann@example.org\n"
     "ATTENDEE;CN=\"Lee, Bob\";ROLE=OPT-PARTICIPANT;PARTSTAT=DECLINED;RSVP=TRUE:mailto:bob@example.org\n"
     "ATTENDEE;CN=Room;ROLE=OPT-PARTICIPANT;PARTSTAT=DECLINED;RSVP=TRUE:mailto:room@example.org\n"
     "ATTENDEE;CN=Cy;ROLE=REQ-PARTICIPANT;PARTSTAT=TENTATIVE;RSVP=TRUE:mailto:cy@example.org\n"
     "ORGANIZER:mailto:olga@example.org\nDESCRIPTION:\n",
     true},
    {"OrganizerNameWithoutAddress",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // With no address the name itself becomes the value, without "mailto:".
         record::setText(t.fields().OrganizerName, "Olga Berg");
     },
     "DTEND:20240312T100000Z\nORGANIZER:Olga Berg\nDESCRIPTION:\n", true},
    // The master keeps its organizer; the changed instance has neither.
    {"AttendeesOff",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         s.Attendees = false;
         t.addRecipient(RecipTo, "Ann Lee", "ann@example.org", 1);
         record::setText(t.fields().OrganizerAddress, "olga@example.org");
         t.fields().RecurType = RecurDaily;
         t.fields().Interval = 1;
         BreakoutRecord &changed = t.addBreakout(false, utc(2024, 3, 13, 9));
         changed.Start = utc(2024, 3, 13, 10);
         changed.End = utc(2024, 3, 13, 11);
     },
     "DTEND:20240312T100000Z\nORGANIZER:mailto:olga@example.org\nDESCRIPTION:\n", true},
    {"AttendeesOffInChangedInstance",
     [](VCalendarWriterTest &t, VCalendarSettings &s) {
         t.plainEvent();
         s.Attendees = false;
         t.addRecipient(RecipTo, "Ann Lee", "ann@example.org", 1);
         record::setText(t.fields().OrganizerAddress, "olga@example.org");
         t.fields().RecurType = RecurDaily;
         t.fields().Interval = 1;
         // The master has the same SUMMARY but a DTSTART after it, so the expected stretch can
         // match just the changed instance. RECURRENCE-ID directly after SUMMARY shows that
         // neither attendee nor organizer was written.
         BreakoutRecord &changed = t.addBreakout(false, utc(2024, 3, 13, 9));
         changed.Start = utc(2024, 3, 13, 10);
         changed.End = utc(2024, 3, 13, 11);
     },
     "SUMMARY;ENCODING=QUOTED-PRINTABLE:Review\nRECURRENCE-ID:20240313T090000Z\n", true},
    {"Alarm",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         t.fields().ReminderSet = 1;
         t.fields().ReminderPeriod = 15;
         // An empty location is replaced in the alarm text by "My Location". The time in that text
         // is the UTC one, 09:00, not New York's 05:00.
         record::setText(t.fields().Location, "");
     },
     "SEQUENCE:0\nBEGIN:VALARM\nTRIGGER:-PT15M\nACTION:DISPLAY\n"
     "DESCRIPTION:Review at 03/12/2024 09:00:00, Location: My Location\nEND:VALARM\nEND:VEVENT\n",
     true},
    // Texts that would end a property or add one.
    {"TitleAndLocationWithBreaksAndEquals",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // The equals sign must become =3D, or a reader would decode "=4F" as the letter O. The
         // title ends at its CR LF, and what follows is dropped.
         record::setText(t.fields().Title, "a=4Fb\r\nX-EVIL:1");
         // Here the text after the bare line feed is kept, with the break as =0A and the tab as
         // =09. The semicolon and the two UTF-8 bytes pass through unencoded.
         record::setText(t.fields().Location, "Room;1\nX-EVIL:2\t\xc3\xa9");
     },
     "LOCATION;ENCODING=QUOTED-PRINTABLE:Room;1=0AX-EVIL:2=09\xc3\xa9\nSUMMARY;ENCODING=QUOTED-PRINTABLE:a=3D4Fb\n",
     true},
    {"AttendeeNameWithQuotesAndBreaks",
     [](VCalendarWriterTest &t, VCalendarSettings &) {
         t.plainEvent();
         // Quotes and line breaks are removed from the name, and the semicolon left in it forces
         // quotes around CN, so ROLE=CHAIR stays part of the name. The address loses its line
         // break too. Without ResponseRequested, RSVP is FALSE.
         t.addRecipient(RecipTo, "Ann \"The\" Lee;ROLE=CHAIR\r\nX-EVIL:1", "ann@example.org\nX-EVIL:2", 0);
     },
     "ATTENDEE;CN=\"Ann The Lee;ROLE=CHAIRX-EVIL:1\";ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=FALSE:"
     "mailto:ann@example.orgX-EVIL:2\n",
     true},
};

class VCalendarBlocks : public VCalendarWriterTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(VCalendarBlocks, WritesTheBytes) {
    VCalendarSettings settings;
    // The row must change the record and settings before the block is written; a row that doesn't
    // touch the settings runs with the defaults.
    GetParam().make(*this, settings);
    const std::string out = written(settings);
    if (GetParam().part)
        EXPECT_NE(out.find(GetParam().expected), std::string::npos) << out;
    else
        EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VCalendarBlocks, ::testing::ValuesIn(kBlocks),
                         [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

TEST_F(VCalendarWriterTest, ChangedInstanceTakesItsBodyAndAttendeeFiles) {
    plainEvent();
    fields().ResponseRequested = 1;
    record::setText(fields().OrganizerAddress, "olga@example.org");
    fields().RecurType = RecurDaily;
    fields().Interval = 1;
    BreakoutRecord &changed = addBreakout(false, utc(2024, 3, 13, 9));
    // The times equal the original ones, so the instance differs from the master just by its two
    // files.
    changed.Start = utc(2024, 3, 13, 9);
    changed.End = utc(2024, 3, 13, 10);
    const std::string body = job->workDir() + "instance-body.txt", people = job->workDir() + "instance-people.txt";
    test::writeFile(body, "Moved agenda\r\n");
    // Each line is name;address;flag, and 1 gives a required attendee, 0 an optional one. Because
    // fields are split at semicolons, the comma can stay in "Bob, Jr". One line ends in CR LF and
    // one in LF to cover both.
    test::writeFile(people, "Ann;ann@example.org;1\r\nBob, Jr;bob@example.org;0\n");
    record::setText(changed.BodyFile, body);
    record::setText(changed.SecondFile, people);
    const std::string out = written();
    EXPECT_NE(out.find("SUMMARY;ENCODING=QUOTED-PRINTABLE:Review\nDESCRIPTION:Moved agenda\\n\n"
                       "ORGANIZER:mailto:olga@example.org\n"
                       "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:ann@example.org\n"
                       "ATTENDEE;CN=\"Bob, Jr\";ROLE=OPT-PARTICIPANT;RSVP=TRUE:mailto:bob@example.org\n"
                       "RECURRENCE-ID:20240313T090000Z\n"),
              std::string::npos)
        << out;
    // Files that cannot be opened give an empty description and no attendee.
    record::setText(changed.BodyFile, job->workDir() + "absent-body.txt");
    record::setText(changed.SecondFile, job->workDir() + "absent-people.txt");
    // The same record is written a second time with new paths. The reference is still good because
    // no breakout was added in between.
    const std::string without = written();
    EXPECT_NE(without.find("Review\nDESCRIPTION:\nORGANIZER:mailto:olga@example.org\nRECURRENCE-ID:"),
              std::string::npos)
        << without;
}

TEST_F(VCalendarWriterTest, AttachmentThatCannotBeOpenedLeavesItsLineWithoutData) {
    PartRecord part{};
    record::setText(part.Name, "gone\".bin");
    std::string out;
    // The part is not in any record, since the function takes the path and part directly. The
    // property line is written even though the call returns false, and the quote is stripped from
    // the file name so it can't end the quoted parameter early.
    EXPECT_FALSE(WriteCalAttachment(job->workDir() + "absent.tmp", part, out));
    EXPECT_EQ(out, "ATTACH;FMTTYPE=application/binary;ENCODING=BASE64;VALUE=BINARY;X-Z1UZ-FILENAME=\"gone.bin\":\n");
    EXPECT_TRUE(job->logHas("QP Error: cannot open cal attachment " + job->workDir() + "absent.tmp|"));
}

TEST_F(VCalendarWriterTest, TheWrittenUidIsTheDigestAndTheRecordKeepsItsOwn) {
    plainEvent();
    // A known fill makes the raw digest easy to spot: written unchanged, it would read
    // "UID:abab...".
    for (unsigned char &byte : fields().ItemDigest)
        byte = 0xab;
    std::string first, second;
    WriteVEvent(*record, job->workDir(), {}, first);
    EXPECT_EQ(record->Fields.ItemDigest[0], 0xab);
    // The second run shows that the UID depends on the record's contents alone; had the first run
    // altered the digest in the record, the two texts could differ.
    WriteVEvent(*record, job->workDir(), {}, second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find("UID:abab"), std::string::npos);
}

TEST_F(VCalendarWriterTest, FoldedValueEdges) {
    // In the UTF-8 case the line grows to 75 + 2 + 2 = 79 bytes and breaks before the "b". That
    // literal is in two pieces because "\xa9b" would be read as one hex escape. In the last case
    // the escaped break takes the line to 77, since its two characters stay together.
    const struct {
        std::string text, expected;
    } cases[] = {
        {"", "\n"},
        {std::string(76, 'a'), std::string(76, 'a') + "\n"},
        {std::string(77, 'a'), std::string(76, 'a') + "\n\ta\n"},
        // A line never ends inside a UTF-8 character.
        {std::string(75, 'a') + "\xc3\xa9\xc3\xa9"
                                "b",
         std::string(75, 'a') + "\xc3\xa9\xc3\xa9\n\tb\n"},
        {std::string(75, 'a') + "\r\nb", std::string(75, 'a') + "\\n\n\tb\n"},
    };
    for (const auto &c : cases) {
        std::string out;
        WriteFoldedValue(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST_F(VCalendarWriterTest, CsvTaskLineDoublesQuotes) {
    plainEvent();
    record::setText(fields().Title, "Say \"hi\", then go");
    fields().Importance = 2;
    addPart(PartText, "Comments", "He said \"no\"\r\nok");
    // The line break inside the body is kept as it is, which CSV allows within quotes. Dates have
    // no leading zeros, and importance 2 is written as "High".
    EXPECT_EQ(CsvTaskLine(*record, job->workDir()),
              "\"Say \"\"hi\"\", then go\",\"3/12/2024\",\"3/12/2024\",\"\",\"He said \"\"no\"\"\r\nok\",\"High\"\n");
}

TEST_F(VCalendarWriterTest, EvolutionFrameNamesItsZone) {
    // rfind with position 0 can match just at the start, so a result of 0 means the frame begins
    // with this text.
    const std::string frame = calendarFrameStart(true);
    EXPECT_EQ(frame.rfind("BEGIN:VCALENDAR\nCALSCALE:GREGORIAN\nPRODID:-//Ximian//NONSGML Evolution Calendar//EN\n"
                          "VERSION:2.0\nBEGIN:VTIMEZONE\nTZID:/softwarestudio.org/Olson_20011030_5/Europe/London\n",
                          0),
              0u);
    // 27 is the length of the two closing lines, 13 + 14 with their line breaks.
    EXPECT_EQ(frame.substr(frame.size() - 27), "END:STANDARD\nEND:VTIMEZONE\n");
    EXPECT_EQ(calendarFrameStart(false), "BEGIN:VCALENDAR\nVERSION:1.0\n");
}

} // namespace
} // namespace qp::toolkit
