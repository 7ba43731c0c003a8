// The calendar reader on small entries written for each rule: times and
// all-day entries, durations, recurrence, reminders, privacy, priority,
// busy and task status, UIDs, organizer and attendees through the
// recipient hook, zones of a VTIMEZONE, descriptions, quoted-printable
// entries, other components; then several entries in one file, changed
// and deleted instances, and the attachment folder rules.
#include "toolkit/ical_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "qp/com_record.h"
#include "tests/calendar/calendar_world.h"
#include "toolkit/ical_attendees.h"

namespace qp::calendar_test {
namespace {

using Fields = std::map<std::string, std::string>;

struct EntryCase {
    const char *name;
    std::string text; // the entry; "\n" line ends
    Fields expected;  // the fields to check (see describe)
    std::string loggedOnUser = "";
};

// GoogleTest finds this function by the argument's type and prints the case name in messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const EntryCase &row, std::ostream *os) { *os << row.name; }

class ReaderTest : public CalendarTest {
protected:
    // The base runs first, because the copy takes settings_ as the base's set-up leaves them.
    // Tests that change state_.settings change this copy only.
    void SetUp() override {
        CalendarTest::SetUp();
        state_.settings = settings_;
    }
    // The record is released before the base's tear-down, as the call still needs dir_. A test
    // that allocates a second record must release that one itself.
    void TearDown() override {
        com_Deallocate_All(record_.get(), dir_.path().c_str());
        CalendarTest::TearDown();
    }

    // The file is rewound because writing leaves the position at the end, where a read would find
    // nothing. The caller closes it, and the system then removes it. fputs stops at a null byte,
    // so a case text cannot hold one.
    std::FILE *open(const std::string &text) {
        std::FILE *file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::rewind(file);
        return file;
    }

    // Reads one entry from `text`; the result.
    int read(const std::string &text) {
        // Reads into the fixture's record_, state_ and outputs_, which describe() then looks at.
        // The file is closed after one entry, so a test of several entries in one file calls the
        // reader itself.
        std::FILE *file = open(text);
        const int result = toolkit::readCalendarEntry(state_, file, *record_, dir_.path(), outputs_);
        std::fclose(file);
        return result;
    }

    // The record's and the outputs' fields as texts.
    Fields describe() {
        // Gives the fields as texts so that the cases can name them by a key. A time that is not
        // set becomes an empty text, and joined fields keep their blanks: no recurrence is "0 ", a
        // lead time of 15 minutes without a fixed time is "1 15 ".
        const ItemFields &f = fields();
        // One recipient reads name, address in angle brackets, type, status, and several are
        // joined with "; " in the order of the record. That order is part of what a case checks.
        std::string recipients;
        for (int i = 0; i < f.RecipientCount; ++i) {
            const RecipientRecord *r = record_->Recipients[i];
            recipients += (recipients.empty() ? "" : "; ") + std::string(record::text(r->Name)) + " <" +
                          std::string(record::text(r->Address)) + "> " + std::to_string(r->Type) + " " +
                          std::to_string(r->Status);
        }
        std::string parts;
        for (int i = 0; i < f.PartCount; ++i)
            parts += (parts.empty() ? "" : "; ") + std::string(record::text(record_->Parts[i]->Name)) + " " +
                     std::to_string(record_->Parts[i]->Kind);
        auto time = [](FILETIME t) { return t.dwHighDateTime == 0 ? std::string() : utcText(t); };
        return {
            {"start", time(f.StartDate)},
            {"end", time(f.EndDate)},
            {"allDay", std::to_string(f.AllDay)},
            {"apptType", std::to_string(f.ApptType)},
            {"title", std::string(record::text(f.Title))},
            {"location", std::string(record::text(f.Location))},
            {"organizer",
             std::string(record::text(f.OrganizerName)) + " <" + std::string(record::text(f.OrganizerAddress)) + ">"},
            {"isOrganizer", std::to_string(f.IsOrganizer)},
            {"recipients", recipients},
            {"reminder",
             std::to_string(f.ReminderSet) + " " + std::to_string(f.ReminderPeriod) + " " + time(f.ReminderTime)},
            {"importance", std::to_string(f.Importance)},
            {"private", std::to_string(f.Private)},
            {"busy", std::to_string(f.BusyStatus)},
            {"taskStatus", std::to_string(f.TaskStatus)},
            {"entryType", std::to_string(f.EntryType)},
            {"kind", std::to_string(outputs_.entryKind)},
            {"uid", outputs_.uid},
            {"seriesUid", outputs_.seriesUid},
            {"recurrenceId", time(outputs_.recurrenceId)},
            {"recordUid", std::string(record::text(f.UID))},
            {"messageId", std::string(record::text(f.MessageId))},
            {"recurrence", std::to_string(f.RecurType) + " " + std::string(record::text(f.RecurrenceRule))},
            {"until", time(f.UntilDate)},
            {"zone", std::string(record::text(f.TimeZoneName)) + " " + std::to_string(f.TzBias) + " " +
                         std::to_string(f.TzDaylightBias)},
            {"description", state_.DescriptionText},
            {"exdates", state_.ExdateList},
            {"parts", parts},
            {"alarmBeforeEvent", std::to_string(outputs_.alarmBeforeEvent)},
            {"created", time(outputs_.created)},
        };
    }

    // Keeps the reader's settings, texts and lists between calls, so ExcludedAndChangedInstances
    // can turn the EXDATE values of a read into deleted instances afterwards.
    toolkit::ToolkitState state_;
    toolkit::CalendarEntryOutputs outputs_;
};

class EntryTest : public ReaderTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, ReadsTheFields) {
    const EntryCase &row = GetParam();
    // Set before the read, since the reader decides by it whether the organizer is the user: with
    // it OwnerAddedAsOrganizer gets isOrganizer 1 and a recipient of type 31.
    state_.settings.LoggedOnUserAddress = row.loggedOnUser;
    EXPECT_EQ(read(row.text), 0);
    const Fields got = describe();
    for (const auto &[field, value] : row.expected) {
        ASSERT_TRUE(got.count(field)) << field;
        EXPECT_EQ(got.at(field), value) << field;
    }
}

// 14:00 UTC on Tuesday, 5 March 2024, which is 09:00 in New York, before daylight time begins on
// 10 March. Cases that count from the start use it, so changing it changes their expected times
// too.
const std::string kStart = "DTSTART:20240305T140000Z\n";

// Some expected values are worked out. UntilBeforeStart: 20 years count as 20 x 365 = 7300 days,
// which from 5 March 2024 end on 29 February 2044, not on 5 March. ReminderAtATime: 14:00 less
// 13:45 gives the 15 minutes. EndFromDuration: 10:00 plus 90 minutes is 11:30. ZoneWithHalfHours:
// the bias is what is added to local time to reach UTC, so -0330 becomes 210, and the daylight
// part is the difference to it, 150 - 210 = -60.
INSTANTIATE_TEST_SUITE_P(
    Rules, EntryTest,
    ::testing::Values(
        EntryCase{"TimedEntry",
                  "BEGIN:VEVENT\nDTSTART:20240105T100000Z\nDTEND:20240105T110000Z\nSUMMARY: Lunch \nEND:VEVENT\n",
                  {{"start", "20240105T1000Z"},
                   {"end", "20240105T1100Z"},
                   {"allDay", "0"},
                   {"title", "Lunch"},
                   {"created", "20240105T1000Z"}}},
        EntryCase{"DateOnlyStart",
                  "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20240105\nEND:VEVENT\n",
                  {{"start", "20240105T1200Z"}, {"end", "20240105T1200Z"}, {"allDay", "1"}}},
        // Holiday feeds write dates without VALUE=DATE.
        EntryCase{"DatesWithoutValueDate",
                  "BEGIN:VEVENT\nDTSTART:20240704\nDTEND:20240705\nEND:VEVENT\n",
                  {{"start", "20240704T1200Z"}, {"end", "20240705T1200Z"}, {"allDay", "1"}}},
        // An all-day series that ends on its own first date is one instance
        // long, not one whose until date lies before its start.
        EntryCase{"AllDaySeriesUntilItsStartDate",
                  "BEGIN:VEVENT\nDTSTART;VALUE=DATE:20240105\nRRULE:FREQ=DAILY;UNTIL=20240105\nEND:VEVENT\n",
                  {{"until", "20240105T1200Z"}, {"allDay", "1"}}},
        // A DTEND read before a date-only DTSTART stays.
        EntryCase{"EndBeforeDateOnlyStart",
                  "BEGIN:VEVENT\nDTEND;VALUE=DATE:20240107\nDTSTART;VALUE=DATE:20240105\nEND:VEVENT\n",
                  {{"start", "20240105T1200Z"}, {"end", "20240107T1200Z"}}},
        EntryCase{"EndFromDuration",
                  "BEGIN:VEVENT\nDTSTART:20240105T100000Z\nDURATION:PT1H30M\nEND:VEVENT\n",
                  {{"end", "20240105T1130Z"}}},
        EntryCase{"FloatingTimesAreLocal",
                  "BEGIN:VEVENT\nDTSTART:20240705T100000\nEND:VEVENT\n",
                  {{"start", "20240705T1400Z"}}},
        EntryCase{"RecurringEntry",
                  "BEGIN:VEVENT\nUID:abc@example.com\n" + kStart + "RRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n",
                  {{"recurrence", "6 FREQ=DAILY;COUNT=3"}, {"seriesUid", "abc"}, {"uid", "abc"}}},
        EntryCase{
            "VCalendarRule", "BEGIN:VEVENT\n" + kStart + "RRULE:D2 #5\nEND:VEVENT\n", {{"recurrence", "6 D2 #5"}}},
        // An until date before the start: the series runs 20 years.
        EntryCase{"UntilBeforeStart",
                  "BEGIN:VEVENT\n" + kStart + "RRULE:FREQ=DAILY;UNTIL=20240101T000000Z\nEND:VEVENT\n",
                  {{"until", "20440229T1400Z"}}},
        EntryCase{"ReminderAsLeadTime",
                  "BEGIN:VEVENT\n" + kStart + "BEGIN:VALARM\nTRIGGER:-PT15M\nEND:VALARM\nEND:VEVENT\n",
                  {{"reminder", "1 15 "}}},
        EntryCase{"ReminderAtATime",
                  "BEGIN:VEVENT\n" + kStart +
                      "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240305T134500Z\nEND:VALARM\nEND:VEVENT\n",
                  {{"reminder", "1 15 20240305T1345Z"}}},
        EntryCase{"AlarmBeforeEvent",
                  "BEGIN:VALARM\nEND:VALARM\nBEGIN:VEVENT\n" + kStart + "END:VEVENT\n",
                  {{"alarmBeforeEvent", "1"}}},
        EntryCase{"AlarmTitleWhenNoSummary",
                  "BEGIN:VEVENT\n" + kStart + "BEGIN:VALARM\nSUMMARY:Wake up\nEND:VALARM\nEND:VEVENT\n",
                  {{"title", "Wake up"}}},
        EntryCase{"Private", "BEGIN:VEVENT\nCLASS:PRIVATE\nEND:VEVENT\n", {{"private", "1"}}},
        EntryCase{"PrivateAfterOracleClass",
                  "BEGIN:VEVENT\nX-ORACLE-CLASS:PUBLIC\nCLASS:PRIVATE\nEND:VEVENT\n",
                  {{"private", "0"}}},
        EntryCase{"OracleNormalClearsPrivate",
                  "BEGIN:VEVENT\nCLASS:PRIVATE\nX-ORACLE-CLASS:NORMAL\nEND:VEVENT\n",
                  {{"private", "0"}}},
        EntryCase{
            "ConfidentialIsNotPrivateByDefault", "BEGIN:VEVENT\nCLASS:CONFIDENTIAL\nEND:VEVENT\n", {{"private", "0"}}},
        EntryCase{"BusyStatus", "BEGIN:VEVENT\nX-MICROSOFT-CDO-BUSYSTATUS:OOF\nEND:VEVENT\n", {{"busy", "3"}}},
        EntryCase{"IntendedStatusWins",
                  "BEGIN:VEVENT\nX-MICROSOFT-CDO-INTENDEDSTATUS:TENTATIVE\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\n"
                  "TRANSP:TRANSPARENT\nEND:VEVENT\n",
                  {{"busy", "1"}}},
        EntryCase{"Transparent", "BEGIN:VEVENT\nTRANSP:TRANSPARENT\nEND:VEVENT\n", {{"busy", "0"}}},
        EntryCase{"Cancelled", "BEGIN:VEVENT\nSTATUS:CANCELLED\nEND:VEVENT\n", {{"kind", "99"}}},
        EntryCase{"CompletedTask",
                  "BEGIN:VTODO\nDUE:20240310T170000Z\nSTATUS:COMPLETED\nCOMPLETED:20240309T120000Z\n"
                  "PERCENT-COMPLETE:100\nEND:VTODO\n",
                  {{"kind", "1"}, {"taskStatus", "3"}, {"entryType", "2"}, {"end", "20240310T1700Z"}}},
        EntryCase{"UidWithTimestamp",
                  "BEGIN:VEVENT\nUID:abc@host\nEND:VEVENT\n",
                  {{"uid", "abc"}, {"messageId", "abc"}, {"recordUid", "abc-timestamp-1709647623"}}},
        EntryCase{"ChangedInstance",
                  "BEGIN:VEVENT\nUID:abc@host\nRECURRENCE-ID;TZID=America/New_York:20240312T090000\nEND:VEVENT\n",
                  {{"seriesUid", "abc"}, {"recurrenceId", "20240312T1300Z"}}},
        EntryCase{"Attendees",
                  "BEGIN:VEVENT\nORGANIZER;CN=\"Ann Lee\":mailto:ann@example.com\n"
                  "ATTENDEE;CN=Bob;PARTSTAT=TENTATIVE:mailto:bob@example.com\n"
                  "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=DECLINED:mailto:cy@example.com\n"
                  "ATTENDEE;PARTSTAT=ACCEPTED;CN=Ann Lee:mailto:ann@example.com\nEND:VEVENT\n",
                  {{"organizer", "Ann Lee <ann@example.com>"},
                   {"recipients", "Bob <bob@example.com> 3 3; cy@example.com <cy@example.com> 11 2; "
                                  "Ann Lee <ann@example.com> 31 1"}}},
        // The address is the value's, not a delegate's in a parameter.
        EntryCase{"DelegatedAttendee",
                  "BEGIN:VEVENT\nATTENDEE;DELEGATED-FROM=\"mailto:cy@example.com\":mailto:bob@example.com\n"
                  "END:VEVENT\n",
                  {{"recipients", "bob@example.com <bob@example.com> 3 0"}}},
        EntryCase{"RoomBecomesLocation",
                  "BEGIN:VEVENT\nATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room@example.com\nEND:VEVENT\n",
                  {{"recipients", ""}, {"location", "Room 1"}}},
        EntryCase{"NoAttendeeInAlarm",
                  "BEGIN:VEVENT\nBEGIN:VALARM\nATTENDEE:mailto:bob@example.com\nEND:VALARM\nEND:VEVENT\n",
                  {{"recipients", ""}}},
        EntryCase{"OwnerAddedAsOrganizer",
                  "BEGIN:VEVENT\nORGANIZER:mailto:me@example.com\nEND:VEVENT\n",
                  {{"isOrganizer", "1"}, {"recipients", "me <me@example.com> 31 1"}},
                  "me@example.com"},
        EntryCase{"FreeBusyBlockIsNoPartOfTheEntry",
                  "BEGIN:VFREEBUSY\nATTENDEE:mailto:x@example.com\nSUMMARY:busy\nEND:VFREEBUSY\n"
                  "BEGIN:VEVENT\nSUMMARY:Meeting\nEND:VEVENT\n",
                  {{"recipients", ""}, {"title", "Meeting"}}},
        EntryCase{"QuotedPrintableEntry",
                  "BEGIN:VEVENT\nContent-Transfer-Encoding: quoted-printable\nSUMMARY:caf=E9\nEND:VEVENT\n",
                  {{"title", "caf\xC3\xA9"}}},
        EntryCase{"Description",
                  "BEGIN:VEVENT\nDESCRIPTION:body { font-size: 10pt }First\\nSecond\\, third\nEND:VEVENT\n",
                  {{"description", "First\nSecond, third"}}},
        EntryCase{"ExcludedDates",
                  "BEGIN:VEVENT\nEXDATE:20240312T140000Z,20240319T140000Z\nEXDATE;TZID=X:20240326T100000\n"
                  "END:VEVENT\n",
                  // Each value on its own, as the UTC time it stands for; an
                  // unknown zone is UTC moved by the machine's daylight time.
                  {{"exdates", ";20240312T140000Z;20240319T140000Z;20240326T090000Z"}}},
        EntryCase{"ZoneWithHalfHours",
                  "BEGIN:VTIMEZONE\nTZID:Custom/Island\nBEGIN:STANDARD\nDTSTART:19701101T020000\n"
                  "TZOFFSETTO:-0330\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19700308T020000\nTZOFFSETTO:-0230\n"
                  "END:DAYLIGHT\nEND:VTIMEZONE\nBEGIN:VEVENT\nEND:VEVENT\n",
                  {{"zone", "Custom/Island 210 -60"}}},
        EntryCase{"KnownZoneGetsItsWindowsName",
                  "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
                  "TZOFFSETTO:+0100\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19700329T020000\nTZOFFSETTO:+0200\n"
                  "END:DAYLIGHT\nEND:VTIMEZONE\nBEGIN:VEVENT\n"
                  "DTSTART;TZID=Europe/Berlin:20240105T100000\nEND:VEVENT\n",
                  {{"zone", "W. Europe Standard Time -60 -60"}, {"start", "20240105T0900Z"}}},
        // Only the first VTIMEZONE is a zone; the lines of a second one
        // are ordinary lines, and BEGIN:VEVENT clears what they set.
        EntryCase{"SecondZoneIsNotAZone",
                  "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nEND:VTIMEZONE\nBEGIN:VTIMEZONE\nTZID:Other/Zone\n"
                  "DTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:VTIMEZONE\n"
                  "BEGIN:VEVENT\nSUMMARY:Plain\nEND:VEVENT\n",
                  {{"start", ""}, {"recurrence", "0 "}}},
        EntryCase{"Priorities", "BEGIN:VEVENT\nPRIORITY:1\nEND:VEVENT\n", {{"importance", "2"}}},
        EntryCase{"LowPriority", "BEGIN:VEVENT\nPRIORITY:7\nEND:VEVENT\n", {{"importance", "0"}}},
        EntryCase{"NormalPriority", "BEGIN:VEVENT\nPRIORITY:5\nEND:VEVENT\n", {{"importance", "1"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ReadsOneEntryAtATime) {
    // The calendar header is passed over on the way to the first entry. The same open file serves
    // all three calls, each going on after the END:VEVENT at which the last one stopped.
    std::FILE *file = open("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:One\nEND:VEVENT\n"
                           "BEGIN:VEVENT\nSUMMARY:Two\nEND:VEVENT\nEND:VCALENDAR\n");
    EXPECT_EQ(toolkit::readCalendarEntry(state_, file, *record_, dir_.path(), outputs_), 0);
    EXPECT_EQ(record::text(fields().Title), "One");
    record_ = std::make_unique<MessageRecord>();
    EXPECT_EQ(toolkit::readCalendarEntry(state_, file, *record_, dir_.path(), outputs_), 0);
    EXPECT_EQ(record::text(fields().Title), "Two");
    record_ = std::make_unique<MessageRecord>();
    // Only END:VCALENDAR is left, so the call meets the end of the input and returns 1; this is
    // the sign a caller can end its loop by.
    EXPECT_EQ(toolkit::readCalendarEntry(state_, file, *record_, dir_.path(), outputs_), 1);
    std::fclose(file);
}

// The named entry point on this connector's toolkit state: its out
// arguments, and the title logged under LogSubjects.
TEST_F(ReaderTest, NamedEntryPointFillsItsOutArguments) {
    // The named entry point works on the state toolkitState() returns, not on state_. It is reset
    // before the test so that nothing left over counts, and again at the end so that these
    // settings do not reach other tests.
    toolkit::resetToolkitState();
    toolkit::toolkitState().settings = settings_;
    toolkit::toolkitState().settings.LogSubjects = true;
    std::FILE *file = open("BEGIN:VCALENDAR\nPRODID:-//Example//Calendar//EN\nX-LOTUS-CHARSET:UTF-8\n"
                           "BEGIN:VTODO\nUID:task@host\nCREATED:20240301T080000Z\nSUMMARY:File taxes\n"
                           "MALARM:20240310T090000Z\nEND:VTODO\n");
    // The texts go in as bare pointers, so each buffer must have kEntryTextSize bytes. seriesUid
    // starts as "old" and is expected empty, which shows that the call clears it for an entry
    // without a series.
    char uid[toolkit::kEntryTextSize] = "old", seriesUid[toolkit::kEntryTextSize] = "old";
    char prodId[toolkit::kEntryTextSize] = "";
    int alarmBeforeEvent = -1, kind = -1, lotus = -1, malarm = -1;
    // The 7s in recurrenceId are a mark to show that an entry without RECURRENCE-ID leaves the
    // argument as it was, unlike seriesUid.
    FILETIME malarmTime{}, created{}, recurrenceId{7, 7};
    EXPECT_EQ(toolkit::parse_vcs_entry(file, record_.get(), dir_.path().c_str(), uid, seriesUid, &alarmBeforeEvent,
                                       &kind, &lotus, &malarm, &malarmTime, &created, &recurrenceId, prodId, 1),
              0);
    std::fclose(file);
    EXPECT_STREQ(uid, "task");
    EXPECT_STREQ(seriesUid, "");
    EXPECT_STREQ(prodId, "-//Example//Calendar//EN");
    EXPECT_EQ(alarmBeforeEvent, 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(lotus, 1);
    EXPECT_EQ(malarm, 1);
    EXPECT_EQ(utcText(malarmTime), "20240310T0900Z");
    EXPECT_EQ(utcText(created), "20240301T0800Z");
    EXPECT_TRUE(recurrenceId.dwLowDateTime == 7 && recurrenceId.dwHighDateTime == 7); // none read: unchanged
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Calendar/Task title: File taxes"), lines.end());
    toolkit::resetToolkitState();
}

TEST_F(ReaderTest, AnEntryWithoutUidIsNamedByItsDigest) {
    read("BEGIN:VEVENT\nSUMMARY:No id\nEND:VEVENT\n");
    const std::string uid(record::text(fields().UID));
    // 32 digits of the digest and 21 characters of suffix make 53. This must stop the test when it
    // fails, because substr(32) throws on a text shorter than that.
    ASSERT_EQ(uid.size(), 32 + std::string("-timestamp-1709647623").size()) << uid;
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), 32u) << uid;
    EXPECT_EQ(uid.substr(32), "-timestamp-1709647623");
}

TEST_F(ReaderTest, TheHostsHookReceivesEveryRecipient) {
    // Static, because the hook's lambda has no captures and can reach only objects with static
    // storage. That is also why the list is cleared: it would keep its calls when the test runs
    // repeatedly in one process.
    static std::vector<std::string> calls;
    calls.clear();
    // Takes the place of the default hook and adds nothing to the record; it just writes down its
    // arguments. They come in the order organizer, status, type, three ints the compiler cannot
    // tell apart, so a swap would show only in the expected texts.
    state_.AddCalendarRecipient = [](MessageRecord *, char *name, char *address, int organizer, int status, int type) {
        calls.push_back(std::string(name) + "|" + address + "|" + std::to_string(organizer) + "|" +
                        std::to_string(status) + "|" + std::to_string(type));
        return 0;
    };
    state_.settings.LoggedOnUserAddress = "me@example.com";
    read("BEGIN:VEVENT\nORGANIZER;CN=Ann:mailto:ann@example.com\n"
         "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.com\nEND:VEVENT\n");
    // The organizer is passed last though its line stands first: the attendee goes to the hook
    // before it. Ann has no ATTENDEE line and still gets status 1, the same as Bob's ACCEPTED,
    // with the organizer mark.
    EXPECT_EQ(calls, (std::vector<std::string>{"Bob|bob@example.com|0|1|3", "Ann|ann@example.com|1|1|3"}));
}

TEST_F(ReaderTest, TheDefaultHookReadsNamesAndOwnerMarks) {
    // The first row has its address inside the name, and the hook splits the two. In the others
    // the text from "!uuid!" to the next "!" is cut out of the name. When just ">" follows it, the
    // record's IsOrganizer is set; with "someone>" it is not. An organizer argument of 1 turns
    // type 3 into 31 in both rows.
    const struct {
        const char *name;
        const char *address;
        int organizer;
        const char *recipient; // name <address> type
        int isOrganizer;
    } cases[] = {
        {"Ann Lee <ann@example.com>", "", 0, "Ann Lee <ann@example.com> 3", 0},
        {"Ann!uuid!1234!>", "ann@example.com", 1, "Ann> <ann@example.com> 31", 1},
        {"Ann!uuid!1234!someone>", "ann@example.com", 1, "Annsomeone> <ann@example.com> 31", 0},
    };
    for (const auto &c : cases) {
        record_ = std::make_unique<MessageRecord>();
        // The hook takes char pointers that are not const, so it gets writable copies and not the
        // literals of the table.
        char name[256];
        char address[256];
        std::snprintf(name, sizeof name, "%s", c.name);
        std::snprintf(address, sizeof address, "%s", c.address);
        EXPECT_EQ(toolkit::DefaultAddCalendarRecipient(record_.get(), name, address, c.organizer, 1, RecipTo), 0);
        ASSERT_EQ(record::get(fields().RecipientCount), 1) << c.name;
        const RecipientRecord *r = record_->Recipients[0];
        EXPECT_EQ(std::string(record::text(r->Name)) + " <" + std::string(record::text(r->Address)) + "> " +
                      std::to_string(r->Type),
                  c.recipient);
        EXPECT_EQ(record::get(fields().IsOrganizer), c.isOrganizer) << c.name;
        // Each round's record is released before the next one takes its place, because TearDown
        // sees only the last.
        com_Deallocate_All(record_.get(), dir_.path().c_str());
    }
}

// The host's steps for a recurring entry: its EXDATE values become deleted
// instances; a nested message's calendar part turns one of them into a
// changed instance.
TEST_F(ReaderTest, ExcludedAndChangedInstances) {
    // The series has the Tuesdays 5, 12, 19 and 26 March at 14:00 UTC; the EXDATE values take out
    // the second and third and remain in state_.ExdateList.
    read("BEGIN:VEVENT\nUID:s1\n" + kStart +
         "RRULE:FREQ=WEEKLY;COUNT=4\n"
         "EXDATE:20240312T140000Z,20240319T140000Z\nEND:VEVENT\n");
    // Must follow the read, whose list it works from, and come before ApplyIcsBreakouts, which
    // here finds the instance to change among the deleted ones.
    toolkit::AddExdateBreakouts(state_, *record_);
    ASSERT_EQ(record::get(fields().BreakoutCount), 2);

    // The part's file is found by message number and part index, so MessageNumber 7 must be the
    // same here and in partFileName. The part is allocated and named by hand, and PartCount set,
    // before ApplyIcsBreakouts looks at the record.
    MessageRecord nested{};
    nested.Fields.MessageNumber = 7;
    ASSERT_EQ(com_AllocPart(&nested), 1);
    record::setText(nested.Parts[0]->Name, "invite.ics");
    nested.Fields.PartCount = 1;
    qp::test::writeFile(record::partFileName(dir_.path(), 7, 0),
                        "BEGIN:VEVENT\nRECURRENCE-ID:20240319T140000Z\nDTSTART:20240320T150000Z\n"
                        "DTEND:20240320T160000Z\nSUMMARY:Moved\nEND:VEVENT\n");
    toolkit::ApplyIcsBreakouts(state_, *record_, nested, dir_.path());
    // The breakouts stand in the order of the EXDATE values, so index 0 is 12 March, which the
    // nested part does not mention and which stays deleted. Index 1 is 19 March: its Deleted mark
    // is taken back and it gets the new times and subject.
    const BreakoutRecord *deleted = record_->Breakouts[0];
    const BreakoutRecord *changed = record_->Breakouts[1];
    EXPECT_EQ(deleted->Deleted, 1);
    EXPECT_EQ(utcText(deleted->OriginalDate), "20240312T1400Z");
    EXPECT_EQ(changed->Deleted, 0);
    EXPECT_EQ(utcText(changed->Start), "20240320T1500Z");
    EXPECT_EQ(utcText(changed->End), "20240320T1600Z");
    EXPECT_EQ(record::text(changed->Subject), "Moved");
    // TearDown knows only record_, so the nested record has to be released here.
    com_Deallocate_All(&nested, dir_.path().c_str());
}

// Files named by "ATTACH:" are read only from the attachment folder, and
// only by their file-name part.
struct AttachCase {
    const char *name;
    bool folderSet;
    std::string value;
    std::string parts; // name and kind of each part
    std::string data;  // the first part's file, when it has one
};

void PrintTo(const AttachCase &row, std::ostream *os) { *os << row.name; }

class AttachTest : public ReaderTest, public ::testing::WithParamInterface<AttachCase> {};

TEST_P(AttachTest, ReadsOnlyFromTheAttachmentFolder) {
    const AttachCase &row = GetParam();
    const std::string folder = dir_.path() + "attachments/";
    std::filesystem::create_directories(folder);
    // One file lies in the folder and one just above it. Both exist, so when "../secret.txt" gives
    // no part the reason is the folder rule and not a missing file.
    qp::test::writeFile(folder + "notes.txt", "inside");
    qp::test::writeFile(dir_.path() + "secret.txt", "outside");
    // The part's file is named from this number and the part index, so it must be set before the
    // read; 3 is used again in partFileName below.
    fields().MessageNumber = 3;
    if (row.folderSet)
        state_.settings.AttachmentFolder = folder;
    read("BEGIN:VEVENT\nATTACH:" + row.value + "\nEND:VEVENT\n");
    EXPECT_EQ(describe().at("parts"), row.parts);
    if (!row.data.empty()) {
        EXPECT_EQ(qp::test::readFile(record::partFileName(dir_.path(), 3, 0)), row.data);
    }
}

// Kind 0 is a file copied from the folder, kind 18 a link, which is kept whether or not a folder
// is set. A link is named by the text after its last "/", or by the whole link when nothing
// follows it. In OnlyTheFileNamePart the doubled backslashes of the C++ text leave two in the
// entry, the escaped form of one. With a folder set, an absolute path is reduced to its last name
// and looked up there, so it finds notes.txt.
INSTANTIATE_TEST_SUITE_P(
    Files, AttachTest,
    ::testing::Values(AttachCase{"NameInTheFolder", true, "notes.txt", "notes.txt 0", "inside"},
                      AttachCase{"OnlyTheFileNamePart", true, "C:\\\\docs\\\\notes.txt", "notes.txt 0", "inside"},
                      AttachCase{"AbsolutePathReadsTheFolder", true, "/etc/../tmp/notes.txt", "notes.txt 0", "inside"},
                      AttachCase{"ParentFolderIsNotLeft", true, "../secret.txt", "", ""},
                      AttachCase{"DotDotIsNoName", true, "..", "", ""},
                      AttachCase{"MissingFileIsDropped", true, "absent.txt", "", ""},
                      AttachCase{"NoFolderNoFile", false, "notes.txt", "", ""},
                      AttachCase{"NoFolderAbsolutePath", false, "/etc/passwd", "", ""},
                      AttachCase{"NoFolderLinkIsKept", false, "http://example.com/a/b.pdf", "b.pdf 18", ""},
                      AttachCase{"LinkWithFolderSet", true, "https://example.com/a/b.pdf", "b.pdf 18", ""},
                      AttachCase{"LinkWithoutPath", false, "http://example.com/", "http://example.com/ 18", ""},
                      AttachCase{"ContentIdIsNoFile", true, "CID:part1@example.com", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReaderTest, Base64AttachmentIsDecoded) {
    fields().MessageNumber = 4;
    // The value is folded: a line break followed by a blank belongs to the line, and both go
    // before decoding. The two pieces give "hello " and "world". The SUMMARY after them shows that
    // the reader goes on with the next property and does not take it for data.
    read("BEGIN:VEVENT\nATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"hello.txt\":aGVsbG8g\n"
         " d29ybGQ=\nSUMMARY:After\nEND:VEVENT\n");
    EXPECT_EQ(describe().at("parts"), "hello.txt 0");
    EXPECT_EQ(qp::test::readFile(record::partFileName(dir_.path(), 4, 0)), "hello world");
    EXPECT_EQ(record::text(fields().Title), "After");
}

// The parameter texts are found wherever they stand in the line, in any
// case, the first of each counting: inside another parameter's name or a
// quoted name too.
TEST(AttendeeLine, KeyTextsAreFoundAnywhereInAnyCase) {
    // In the second row X-Z1UZ-EMAIL= contains EMAIL=, so it wins over the mailto value; in the
    // third X-CN= holds the first CN=. The fourth finds PARTSTAT=DECLINED inside the quoted name
    // first, giving status 2 although ACCEPTED follows. With individualOnly a room gets result 0
    // and no room name, but when cutype=individual stands before it in the line the room name is
    // filled in. In the last row CN= is empty and the address serves as the name.
    const struct {
        const char *line;
        bool individualOnly;
        int result;
        const char *name, *address, *room;
        int type, status;
    } cases[] = {
        {"ATTENDEE;cn=Bob;partstat=tentative;role=opt-participant:mailto:bob@example.com", false, 1, "Bob",
         "bob@example.com", "", RecipCc, 3},
        {"ATTENDEE;X-Z1UZ-EMAIL=z@example.com;CN=Zed:mailto:other@example.com", false, 1, "Zed", "z@example.com", "",
         RecipTo, 0},
        {"ATTENDEE;X-CN=First;CN=Second;EMAIL=\"e@example.com\";x:", false, 1, "First", "e@example.com", "", RecipTo,
         0},
        {"ATTENDEE;CN=\"Ann PARTSTAT=DECLINED\";PARTSTAT=ACCEPTED:mailto:ann@example.com", false, 1,
         "Ann PARTSTAT=DECLINED", "ann@example.com", "", RecipTo, 2},
        {"ATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room@example.com", true, 0, "Room 1", "room@example.com", "", RecipTo,
         0},
        {"ATTENDEE;cutype=individual;cutype=room;CN=Hall:mailto:hall@example.com", true, 0, "Hall", "hall@example.com",
         "Hall", RecipTo, 0},
        {"ATTENDEE=;=CN=:mailto:=@example.com", false, 1, "=@example.com", "=@example.com", "", RecipTo, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        toolkit::ToolkitSettings settings;
        settings.IndividualAttendeesOnly = c.individualOnly;
        toolkit::IcsAttendee attendee;
        EXPECT_EQ(toolkit::ParseIcsAttendee(settings, c.line, attendee), c.result);
        EXPECT_EQ(attendee.name, c.name);
        EXPECT_EQ(attendee.address, c.address);
        EXPECT_EQ(attendee.roomName, c.room);
        EXPECT_EQ(attendee.recipientType, c.type);
        EXPECT_EQ(attendee.status, c.status);
    }
}

} // namespace
} // namespace qp::calendar_test
