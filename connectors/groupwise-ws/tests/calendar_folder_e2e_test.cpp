// ConvertFolder on calendar folders against the fake GroupWise server,
// whose appointments come from .ics seeds (tests/servers/
// gws_calendar_model.py), with a writer and a status callback of the
// test's own: the fields of each entry as the writer sees them; under
// /D127 a weekly series of four written once as a recurring entry, one
// with a moved instance and one without end written as single entries, a
// series instance that cannot be fetched; without /D127 every instance
// alone and tested against the calendar range; blanks in attendee
// addresses; an HTML-only description; items that cannot be fetched or
// read; a list that fails. Every request the connector sends is checked by
// the fake's schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "platform/filetime.h"
#include "qp/com_job.h"
#include "qp/com_record.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// What the writer saw of one entry.
struct WrittenEntry {
    std::string title, start, end, location, organizer;
    // The numbers start at -1 because 0 is a real value that the tests expect in several of them.
    int objectType = -1, allDay = -1, recurType = -1, occurrences = -1, daysOfWeek = -1, endType = -1, reminderSet = -1,
        reminderPeriod = -1, busy = -1, itemNumber = -1;
    std::vector<std::string> recipients; // "type status name <address>"
    std::vector<std::string> parts;      // "kind name: contents"
};

// The write callback appends to `written` and the status callback to `reasons`. An entry that is
// skipped, out of range or not fetched leaves a reason but no written entry, so the two lists can
// differ in length.
struct Recorder {
    std::vector<WrittenEntry> written;
    std::vector<int> reasons;
};
// The callbacks are plain functions without a context argument, so they reach the running test's
// recorder through this pointer. SetUp sets it and TearDown clears it.
Recorder *gRecorder = nullptr;

// Gives a time as "2020-03-02 09:00", without seconds. A time that cannot be converted becomes
// "?", which then shows up as a mismatch in the test's comparison.
std::string utcText(FILETIME time) {
    SYSTEMTIME t{};
    if (!platform::fileTimeToSystemTime(time, &t))
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

// Stands in for an output writer: it copies the record's fields into strings and numbers of its
// own, so the tests can compare them after ConvertFolder has gone on to other entries. It returns
// 0 for each entry.
int recordingWriteMsg(MessageRecord *record, char *, char *workDir, int itemNumber) {
    const ItemFields &f = record->Fields;
    WrittenEntry entry;
    entry.title = record::text(f.Title);
    entry.start = utcText(f.StartDate);
    entry.end = utcText(f.EndDate);
    entry.location = record::text(f.Location);
    entry.organizer =
        std::string(record::text(f.OrganizerName)) + " <" + std::string(record::text(f.OrganizerAddress)) + ">";
    entry.objectType = record::get(f.ObjectType);
    entry.allDay = record::get(f.AllDay);
    entry.recurType = record::get(f.RecurType);
    entry.occurrences = record::get(f.Occurrences);
    entry.daysOfWeek = record::get(f.DaysOfWeek);
    entry.endType = record::get(f.EndType);
    entry.reminderSet = record::get(f.ReminderSet);
    entry.reminderPeriod = record::get(f.ReminderPeriod);
    entry.busy = record::get(f.BusyStatus);
    entry.itemNumber = itemNumber;
    for (int i = 0; i < record::get(f.RecipientCount); ++i)
        entry.recipients.push_back(std::to_string(record->Recipients[i]->Type) + " " +
                                   std::to_string(record->Recipients[i]->Status) + " " +
                                   std::string(record::text(record->Recipients[i]->Name)) + " <" +
                                   std::string(record::text(record->Recipients[i]->Address)) + ">");
    // The contents are in files of the work directory, found by message number and part index; the
    // part's name serves as a label here. They are read during the call, so the recorded entry no
    // longer depends on those files.
    for (int i = 0; i < record::get(f.PartCount); ++i)
        entry.parts.push_back(std::to_string(record->Parts[i]->Kind) + " " +
                              std::string(record::text(record->Parts[i]->Name)) + ": " +
                              qp::test::readFile(record::partFileName(workDir, record::get(f.MessageNumber), i)));
    gRecorder->written.push_back(entry);
    return 0;
}

// Keeps the reasons in the order of the calls and leaves the other arguments alone. In these tests
// 0 goes with a written entry, 2 with one outside the calendar range, and 6 with one skipped, not
// fetched or left to the series step.
int recordingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    gRecorder->reasons.push_back(reason);
    return 0;
}

// One VEVENT; `extra` holds further properties (RRULE, ATTENDEE...).
std::string event(const std::string &uid, const std::string &summary, const std::string &start, const std::string &end,
                  const std::string &extra = "") {
    // `extra` is put directly before END:VEVENT, so each property in it must bring its own line
    // end.
    return "BEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20200301T090000Z\r\nCREATED:20200301T090000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\n";
}

// Takes any number of event() results joined together, since each ends with its own line break.
std::string calendar(const std::string &events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// Four Mondays: March 2, 9, 16 and 23, 2020. kSingle falls on the Thursday after the first, so the
// order of the written entries shows when the series was handled.
const std::string kWeekly = event("weekly@example.org", "Weekly sync", "20200302T090000Z", "20200302T100000Z",
                                  "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO\r\n");
const std::string kSingle = event("single@example.org", "Dentist", "20200305T140000Z", "20200305T150000Z");

// Each test seeds its calendars, starts the server on the seed folder, logs on and converts, in
// that order. logOn() prepares the session and the record that convert() uses; the callbacks fill
// recorder_, which the test then reads.
class GwsCalendarFolder : public LogonTest {
protected:
    void SetUp() override {
        LogonTest::SetUp();
        gRecorder = &recorder_;
    }
    void TearDown() override {
        // A test can end before logOn() when fixtures or the server are not there, hence the
        // check. The server is a local of the test body and is already gone by now, so the result
        // of Logoff is ignored.
        if (state_)
            (void)Logoff(*state_);
        gRecorder = nullptr;
        LogonTest::TearDown();
    }
    // Writes one .ics file for the named calendar folder. Call it before the server is
    // constructed, as every test here does.
    void seed(const std::string &file, const std::string &text, const std::string &folder = "Calendar") {
        std::filesystem::create_directories(seed_.path() + "/calendar/" + folder);
        qp::test::writeFile(seed_.path() + "/calendar/" + folder + "/" + file, text);
    }
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
        // folderNumber() searches the entries of this folder list, so the names must be fetched
        // before convert() is called.
        ASSERT_EQ(GetFolderNames(*state_, nullptr), 0);
        // The record belongs to the fixture and stays alive after convert(), so a test can still
        // read totals such as FolderItemCount from it.
        record_ = std::make_unique<MessageRecord>();
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        ASSERT_EQ(InitRead(*state_, record_.get(), ItemLimit), 0);
    }
    // The folder number is the position in the session's folder list, matched on the exact
    // SortName. It is -1 if no folder has that name, which convert() reports as a test failure.
    int folderNumber(const std::string &name) const {
        const auto &entries = state_->folders.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].SortName == name)
                return static_cast<int>(i);
        return -1;
    }
    ConvertFolderOutcome convert(const std::string &folder = "Calendar") {
        // Assigning in place empties the lists but keeps the object's address, so gRecorder stays
        // valid and each conversion starts with no entries of an earlier one.
        recorder_ = Recorder{};
        ConvertFolderCall call;
        call.record = record_.get();
        call.writeMsg = recordingWriteMsg;
        call.writeText = writeText_;
        call.filterText = filterText_;
        call.statusCallback = recordingStatus;
        call.folderNumber = folderNumber(folder);
        // EXPECT, because googletest's ASSERT macros need a function that returns void.
        EXPECT_GE(call.folderNumber, 0) << folder;
        return ConvertFolder(*state_, call);
    }
    // One line for each written entry, such as "Weekly sync 2020-03-02 09:00 5". The last number
    // is the recurrence type: 5 for the weekly series written as a whole, 0 for a single entry.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto &entry : recorder_.written)
            out.push_back(entry.title + " " + entry.start + " " + std::to_string(entry.recurType));
        return out;
    }
    // Compares every recorded request's schema error with the empty string and prints the
    // operation and body of a request that has one.
    static void expectAllAccepted(const FakeGroupwiseServer &server) {
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }
    // Looks for .cdt files directly in the session's work directory. The tests with /D127 expect
    // none once the folder is converted.
    bool seriesFilesLeft() const {
        for (const auto &entry : std::filesystem::directory_iterator(state_->session.workDir))
            if (entry.path().extension() == ".cdt")
                return true;
        return false;
    }

    Recorder recorder_;
    std::unique_ptr<MessageRecord> record_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

TEST_F(GwsCalendarFolder, EntriesAsTheWriterSeesThem) {
    QP_REQUIRE_FIXTURES();
    seed("meeting.ics",
         calendar(event("m1@example.org", "Planning", "20200302T090000Z", "20200302T103000Z",
                        "LOCATION:Room 4\r\nORGANIZER;CN=Bob Ray:mailto:bob@example.org\r\n"
                        "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
                        "ATTENDEE;CN=Cy Dee;PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT:mailto:cy@example.org\r\n"
                        "ATTENDEE;CN=Room Desk;PARTSTAT=NEEDS-ACTION:mailto:room desk@example.org\r\n"
                        "DESCRIPTION:Agenda first\r\nTRANSP:TRANSPARENT\r\n"
                        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n") +
                  event("h1@example.org", "Holiday", "20200310", "20200311",
                        "X-ALT-DESC;FMTTYPE=text/html:<html><body><p>Day &amp\\; night</p></body></html>\r\n")));
    // The all-day event's dates as VALUE=DATE.
    std::string text = qp::test::readFile(seed_.path() + "/calendar/Calendar/meeting.ics");
    // event() writes plain dates, so the parameter is added afterwards. Length minus 9 is the
    // position of the colon, as the colon and eight digits end the property: 16 - 9 = 7 for
    // DTSTART, giving "DTSTART;VALUE=DATE:20200310". Planning's dates differ, so find() cannot
    // stop at them.
    for (const char *property : {"DTSTART:20200310", "DTEND:20200311"}) {
        const std::size_t at = text.find(property);
        text.insert(at + std::strlen(property) - 9, ";VALUE=DATE");
    }
    // Replaces the first version of the seed before the server is started on the folder.
    seed("meeting.ics", text);
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    const ConvertFolderOutcome outcome = convert();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 2);
    ASSERT_EQ(recorder_.written.size(), 2u) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 0}));

    const WrittenEntry &planning = recorder_.written[0];
    EXPECT_EQ(planning.title, "Planning");
    EXPECT_EQ(planning.objectType, ObjectCalendar);
    EXPECT_EQ(planning.start, "2020-03-02 09:00");
    EXPECT_EQ(planning.end, "2020-03-02 10:30");
    EXPECT_EQ(planning.location, "Room 4");
    EXPECT_EQ(planning.organizer, "Bob Ray <bob@example.org>");
    EXPECT_EQ(planning.allDay, 0);
    EXPECT_EQ(planning.reminderSet, 1);
    // From TRIGGER:-PT15M, in minutes before the start.
    EXPECT_EQ(planning.reminderPeriod, 15);
    // From TRANSP:TRANSPARENT.
    EXPECT_EQ(planning.busy, 0);
    EXPECT_EQ(planning.itemNumber, 0);
    // Blanks in addresses become "_"; no reply to another's meeting is 1.
    EXPECT_EQ(planning.recipients,
              (std::vector<std::string>{"3 1 Ann Lee <ann@example.org>", "11 2 Cy Dee <cy@example.org>",
                                        "3 1 Room Desk <room_desk@example.org>"}));
    EXPECT_EQ(planning.parts, (std::vector<std::string>{"1 Message Text: Agenda first\n"}));

    const WrittenEntry &holiday = recorder_.written[1];
    EXPECT_EQ(holiday.allDay, 1);
    // Dates without a time reach the writer as 12:00 on the day given. The end keeps the date of
    // DTEND, March 11, and is not moved back to the last day of the holiday.
    EXPECT_EQ(holiday.start, "2020-03-10 12:00");
    EXPECT_EQ(holiday.end, "2020-03-11 12:00");
    EXPECT_EQ(holiday.itemNumber, 1);
    // The HTML description gains a text part.
    ASSERT_EQ(holiday.parts.size(), 2u);
    // rfind with position 0 tests how the text begins. The seed's "&amp\;" passes through two
    // decodings: the calendar escape gives "&amp;", and the text part made from the HTML then has
    // "&".
    EXPECT_EQ(holiday.parts[0].rfind("9 text.htm: <html>", 0), 0u) << holiday.parts[0];
    EXPECT_EQ(holiday.parts[1], "1 Message.txt: Day & night\r\n");
    EXPECT_EQ(record::get(record_->Fields.FolderItemCount), 2);
    for (const auto &request : server.requests()) {
        if (request.operation == "getItemRequest") {
            EXPECT_NE(request.body.find("<view>all default recipientStatus attachment peek message</view>"),
                      std::string::npos);
        }
    }
    expectAllAccepted(server);
}

// The folder loop meets four instances and one single entry. It puts the instances aside and
// writes the single one; the series step then writes the four as one entry.
TEST_F(GwsCalendarFolder, ASeriesSeenWholeIsWrittenOnce) {
    QP_REQUIRE_FIXTURES();
    seed("series.ics", calendar(kWeekly + kSingle));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/D127");
    const ConvertFolderOutcome outcome = convert();
    EXPECT_EQ(outcome.itemsOut, 1); // the series step's entries are not counted
    // Dentist comes first although it starts three days after the series, because the series step
    // runs after the folder loop.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Dentist 2020-03-05 14:00 0", "Weekly sync 2020-03-02 09:00 5"}))
        << logText();
    // Four times 6 for the instances put aside, then 0 for Dentist and 0 for the series.
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{6, 6, 6, 6, 0, 0}));
    ASSERT_EQ(recorder_.written.size(), 2u);
    // COUNT=4 in the rule arrives as four occurrences with end type 0, and BYDAY=MO as days of
    // week 2.
    EXPECT_EQ(recorder_.written[1].occurrences, 4);
    EXPECT_EQ(recorder_.written[1].endType, 0);
    EXPECT_EQ(recorder_.written[1].daysOfWeek, 2);
    EXPECT_EQ(recorder_.written[1].itemNumber, 0);
    EXPECT_TRUE(logHas("Processing recurring entries (1)"));
    EXPECT_TRUE(logHas("In CreateCalRecurringEntry"));
    EXPECT_EQ(std::count(recorder_.reasons.begin(), recorder_.reasons.end(), 6), 4);
    EXPECT_FALSE(seriesFilesLeft());
    expectAllAccepted(server);
}

TEST_F(GwsCalendarFolder, SeriesThatAreNotWholeGoAsSingleEntries) {
    QP_REQUIRE_FIXTURES();
    // One instance moved (its own start and a later modified time), and a
    // series without end of which the server holds five instances.
    seed("moved.ics",
         calendar(kWeekly + "BEGIN:VEVENT\r\nUID:weekly@example.org\r\nRECURRENCE-ID:20200309T090000Z\r\n"
                            "DTSTAMP:20200301T090000Z\r\nLAST-MODIFIED:20200305T090000Z\r\nDTSTART:20200310T130000Z"
                            "\r\nDTEND:20200310T140000Z\r\nSUMMARY:Weekly sync (moved)\r\nEND:VEVENT\r\n"));
    seed("open.ics", calendar(event("open@example.org", "Stand-up", "20200401T080000Z", "20200401T081500Z",
                                    "RRULE:FREQ=DAILY\r\n")));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/D127");
    convert();
    // Nine entries, all with recurrence type 0: four of the first series and five of the second.
    // RECURRENCE-ID names the March 9 instance, so the moved entry on March 10 takes its place and
    // nothing remains on March 9.
    EXPECT_EQ(titles(), (std::vector<std::string>{
                            "Weekly sync 2020-03-02 09:00 0", "Weekly sync (moved) 2020-03-10 13:00 0",
                            "Weekly sync 2020-03-16 09:00 0", "Weekly sync 2020-03-23 09:00 0",
                            "Stand-up 2020-04-01 08:00 0", "Stand-up 2020-04-02 08:00 0", "Stand-up 2020-04-03 08:00 0",
                            "Stand-up 2020-04-04 08:00 0", "Stand-up 2020-04-05 08:00 0"}))
        << logText();
    EXPECT_TRUE(logHas("Processing recurring entries (2)"));
    EXPECT_NE(logText().find("isBreakout=1"), std::string::npos);
    EXPECT_FALSE(seriesFilesLeft());
    expectAllAccepted(server);
}

TEST_F(GwsCalendarFolder, WithoutSeriesEveryInstanceIsTestedAgainstTheRange) {
    QP_REQUIRE_FIXTURES();
    seed("series.ics", calendar(kWeekly + kSingle));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    // Of the four Mondays, March 2 and 9 lie within the range and March 16 and 23 after it.
    // Dentist on March 5 is inside.
    logOn(server, "/CALDATE^3/1/2020-3/10/2020");
    convert();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Weekly sync 2020-03-02 09:00 0", "Weekly sync 2020-03-09 09:00 0",
                                                  "Dentist 2020-03-05 14:00 0"}))
        << logText();
    // Reasons in list order: two instances written, two outside the range, then Dentist. Without
    // the series step nothing is put aside, so the entries keep this order in the output too.
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 0, 2, 2, 0}));
    EXPECT_FALSE(logHas("Processing recurring entries (1)"));
    expectAllAccepted(server);
}

// A series instance that cannot be fetched in the series step is left out
// with a warning naming it and its series; the other instances follow.
TEST_F(GwsCalendarFolder, ASeriesGoesOnPastAnInstanceThatCannotBeFetched) {
    QP_REQUIRE_FIXTURES();
    seed("open.ics", calendar(event("open@example.org", "Stand-up", "20200401T080000Z", "20200401T081500Z",
                                    "RRULE:FREQ=DAILY\r\nX-GWS-INSTANCES:3\r\n")));
    // Three fetches in the folder loop, then the series step's second.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "after": 4, "status": 404, "times": 1}]})");
    QP_REQUIRE_PEER(server);
    logOn(server, "/D127");
    convert();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Stand-up 2020-04-01 08:00 0", "Stand-up 2020-04-03 08:00 0"}))
        << logText();
    const std::string log = logText();
    EXPECT_NE(log.find("Cannot open single entry id="), std::string::npos) << log;
    EXPECT_NE(log.find("of the recurring series"), std::string::npos) << log;
    EXPECT_FALSE(seriesFilesLeft());
    expectAllAccepted(server);
}

// Entries that cannot be fetched or read: a dropped connection is tried
// again and the entry arrives whole; a failed answer, a connection dropped
// on every try or an answer without an item is reported as not written
// with a warning naming it, and the folder goes on.
TEST_F(GwsCalendarFolder, EntriesThatCannotBeFetched) {
    QP_REQUIRE_FIXTURES();
    std::string events;
    // The number is placed directly behind "2020030", so this way of building dates works for days
    // 1 to 9.
    for (int i = 1; i <= 4; ++i)
        events += event("e" + std::to_string(i) + "@example.org", "entry " + std::to_string(i),
                        "2020030" + std::to_string(i) + "T090000Z", "2020030" + std::to_string(i) + "T100000Z");
    events += event("e5@example.org", "entry 5", "20200305T090000Z", "20200305T100000Z");
    seed("entries.ics", calendar(events));
    // The rules count fetches, not entries. Fetch 1 breaks off and fetch 2 brings entry 1; fetches
    // 3 and 4 get 503 for entry 2; fetch 5 gets an error code for entry 3; fetch 6 brings entry 4;
    // from fetch 7 on every connection is dropped, which loses entry 5. A change in the number of
    // retries would shift all later rules to other entries.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "drop_after": 200},
        {"action": "getItemRequest", "after": 2, "status": 503, "times": 2},
        {"action": "getItemRequest", "after": 4, "code": 59921},
        {"action": "getItemRequest", "after": 6, "drop": true, "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    convert();
    EXPECT_EQ(titles(), (std::vector<std::string>{"entry 1 2020-03-01 09:00 0", "entry 4 2020-03-04 09:00 0"}))
        << logText();
    // One reason for each of the five entries: the retry of entry 1 adds none, and entries 2, 3
    // and 5 give 6.
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 6, 6, 0, 6}));
    // The log counts from 0 while titles and item ids count from 1, so calendar entry 1 is "entry
    // 2" with item I2.
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve calendar entry 1, httpResponse=503"));
    // A connection dropped on every try: the transport's second attempt
    // fails too.
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve calendar entry 4, httpResponse=0"));
    EXPECT_NE(logText().find("QP Warning: calendar entry 4 (item I5.po1.100) is not written"), std::string::npos);
    EXPECT_NE(logText().find("QP Warning: calendar entry 1 (item I2.po1.100) is not written"), std::string::npos);
    EXPECT_NE(logText().find("QP Warning: calendar item I3.po1.100: the answer holds no item"), std::string::npos);
    expectAllAccepted(server);
}

TEST_F(GwsCalendarFolder, LsubSkipsAListedEntry) {
    QP_REQUIRE_FIXTURES();
    seed("entries.ics",
         calendar(event("a@example.org", "Secret talks", "20200302T090000Z", "20200302T100000Z") + kSingle));
    const std::string skipList = seed_.path() + "/skip.txt";
    // The listed text is just the beginning of the line the connector forms for an entry, which
    // goes on with the rest of the title and the start time, as the Dentist line checked below
    // shows.
    qp::test::writeFile(skipList, "GroupWise calendar entry: Secret\n");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/LSUB^/SKIPSUBS^" + skipList);
    EXPECT_EQ(convert().itemsOut, 1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Dentist 2020-03-05 14:00 0"}));
    // The skipped entry still reports a reason, 6, but is not counted in itemsOut.
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{6, 0}));
    EXPECT_TRUE(logHas("Skipping this calendar event"));
    EXPECT_TRUE(logHas("GroupWise calendar entry: Dentist, start=03/05/2020 14:00:00")) << logText();
}

TEST_F(GwsCalendarFolder, AListThatFailsSetsTheFoldersError) {
    QP_REQUIRE_FIXTURES();
    seed("entries.ics", calendar(kSingle));
    // The fault is repeated up to 100 times so that a repeated request would fail as well.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "createCursorRequest", "fault": "Cursor failure", "status": 500, "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    convert();
    EXPECT_TRUE(recorder_.written.empty());
    int detail = 0;
    char text[1024] = "";
    // The failure is read from the extended error, whose text must name the folder, and not from
    // the outcome of convert().
    const int code = com_GetExtendedError(&detail, text);
    EXPECT_EQ(code, 109) << logText();
    EXPECT_NE(std::string(text).find("Calendar"), std::string::npos) << text;
}

} // namespace
} // namespace qp::gws::test
