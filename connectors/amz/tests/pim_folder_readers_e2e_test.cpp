// The WorkMail contact, calendar and task folder readers against the EWS
// fake in its WorkMail mode (seeded by workmail_pim_seed.py), logged on as
// the writer tests are, with a recording writer in the process: every
// recurrence pattern and range, changed and deleted occurrences, the UID
// from the global object id, organizer and attendees with their statuses,
// attachments, what the adjacent meetings must not give; tasks with their
// recurrence note and priority; contacts and a list with its members from
// the list's MIME content; the folder loops' paging, "Upcoming events
// only", /D221, writer refusals, a GetItem that keeps failing and a series
// with more exceptions than a record holds.
// Every request passes the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/amz/mail_reader.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/servers/test_ca.h"

namespace qp::amz::test {
namespace {

// A copy of one item as the writer callback was handed it. The fixture passes the same
// MessageRecord for a whole folder, so the structs are copied by value and no pointer into that
// record is kept.
struct Written {
    ItemFields fields{};
    std::vector<RecipientRecord> recipients;
    std::vector<BreakoutRecord> breakouts;
    std::vector<std::string> parts; // name=first line of the part file
    // Stays 0 unless the test has set Recording::server.
    std::size_t updatesBefore = 0;  // UpdateItem requests the server had when the item was written
    std::string title() const { return std::string(record::text(fields.Title)); }
};

// What the two callbacks collect during a conversion, together with what steers them. A title that
// is missing from answers gets 0, the writer's plain success, so a test lists just the items it
// wants refused.
struct Recording {
    std::string workDir;
    std::vector<Written> written;
    std::vector<int> reasons;
    std::map<std::string, int> answers; // title -> WriteMsg result
    const qp::test::FakeEwsServer *server = nullptr;
};
// The callbacks' signatures have no context argument, so they reach the running test through this
// pointer. SetUp points it at the fixture's own recording and TearDown clears it; a callback that
// ran outside that span would dereference null.
Recording *recording = nullptr;

// Stands in for a writer: it copies the record, then answers with the result the test chose for
// that title.
int recordWrite(MessageRecord *record, char *, char *, int) {
    // A no-op record carries no item. Leaving it out keeps written and titles() to real entries,
    // which the tests index and compare by position.
    if (record->Fields.ObjectType == ObjectNoop)
        return 0;
    Written w;
    w.fields = record->Fields;
    // The record holds arrays of pointers, and the counts in Fields say how many of them are in
    // use, so both loops are bounded by the counts and copy what the pointers refer to.
    for (int i = 0; i < record->Fields.RecipientCount; ++i)
        w.recipients.push_back(*record->Recipients[i]);
    for (int i = 0; i < record->Fields.BreakoutCount; ++i)
        w.breakouts.push_back(*record->Breakouts[i]);
    // The part files are read during the call, so the tests need nothing of them afterwards. Their
    // names come from the work folder, the message number and the part's index. A text without a
    // newline is kept whole, because find then gives npos; an attachment becomes for example
    // "agenda.txt=Agenda: item 1.".
    for (int i = 0; i < record->Fields.PartCount; ++i) {
        const std::string text =
            qp::test::readFile(record::partFileName(recording->workDir, record->Fields.MessageNumber, i));
        w.parts.push_back(std::string(record::text(record->Parts[i]->Name)) + "=" + text.substr(0, text.find('\n')));
    }
    // Counting the UpdateItem requests at this moment, each comparison adding 0 or 1, is what lets
    // a test prove that an update reached the server before the item was handed over and not just
    // at some time in the run.
    if (recording->server)
        for (const auto &request : recording->server->requests())
            w.updatesBefore += request.operation == "UpdateItem";
    // The item is stored before its answer is looked up, so an entry the writer refuses still
    // appears in written and in titles().
    recording->written.push_back(w);
    const auto answer = recording->answers.find(w.title());
    return answer == recording->answers.end() ? 0 : answer->second;
}

// Keeps the reason of each status call in order. The "keepalive" calls are dropped since they
// concern no entry; with them in the list, the checks on its size and on its first element would
// fail.
int recordStatus(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (text && std::string(text) == "keepalive")
        return 0;
    recording->reasons.push_back(reason);
    return 0;
}

// "YYYY-MM-DD hh:mm" of a FILETIME (UTC), "" for none.
std::string when(FILETIME time) {
    // Zero ticks mean that no time was set. The empty string shows up in expected values: a series
    // without an end has "" as its until date, and a deleted occurrence prints as its original
    // date followed by two blanks.
    if (record::ticks(time) == 0)
        return "";
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(time, &st);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

// Seconds and milliseconds stay zero from the initialisation, so the result falls exactly on the
// minute.
FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME out{};
    (void)platform::systemTimeToFileTime(st, &out);
    return out;
}

// Runs one folder conversion against the fake server. The tests call seed() to fill the mail
// folder, then start(), then adjust state_ or the clock, and last convert(), whose callbacks fill
// recording_ for the lookups below.
class PimReaderTest : public WorkMailWriterTest {
protected:
    // The base SetUp runs first, and the work folder's path is taken after it. recordWrite needs
    // that path to build the names of the part files.
    void SetUp() override {
        WorkMailWriterTest::SetUp();
        recording_.workDir = work_.path();
        recording = &recording_;
    }
    // The record is released before the base TearDown, since com_Deallocate_All is given the work
    // folder's path and that folder belongs to the base fixture.
    void TearDown() override {
        com_Deallocate_All(&record_, work_.path().c_str());
        recording = nullptr;
        WorkMailWriterTest::TearDown();
    }
    // Runs the Python seed script for the logon user's folders. Without a positive count the
    // argument is left off and the script decides by itself. It may be called more than once, as
    // the exchangelib test does for two kinds. A failed ASSERT here leaves this helper but not the
    // test that called it.
    void seed(const std::string &kind, int count = 0) {
        std::vector<std::string> command = {qp::test::python3(),
                                            qp::test::sourceDir() + "/connectors/amz/tests/workmail_pim_seed.py",
                                            seed_.path(), kWriterUser, kind};
        if (count > 0)
            command.push_back(std::to_string(count));
        const qp::test::CommandResult made = qp::test::runCommand(command);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // The answers text must be a JSON array, because it is spliced into the server's configuration
    // as it stands; the default gives {"answers": []}. Each element names an operation and the
    // reply to give for a number of times. The logon state is set once the server runs, and on
    // false the callers print server_->why().
    bool start(const std::string &answers = "[]") {
        if (!startServer(R"({"answers": )" + answers + "}"))
            return false;
        state_.logon.gReader = true;
        state_.logon.gOrigEWSUser = kWriterUser;
        return true;
    }
    // Finds the folder by its display path in the folder list and converts it with the recording
    // callbacks. The index into state_.folders.entries is what the reader takes as folder number;
    // -1 means the path was not in the list, which fails the test.
    ReadOutcome convert(const std::string &displayPath) {
        int number = -1;
        for (std::size_t i = 0; i < state_.folders.entries.size(); ++i)
            if (state_.folders.entries[i].DisplayPath == displayPath)
                number = static_cast<int>(i);
        EXPECT_GE(number, 0) << "no folder " << displayPath;
        ReadRequest request;
        request.record = &record_;
        request.writeMsg = recordWrite;
        request.folderNumber = number;
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = work_.path();
        request.statusCallback = recordStatus;
        return convertFolder(state_, request);
    }
    // Returns the first item with this title. A miss is reported here and gives null, so callers
    // must check with ASSERT_NE before using the result. The pointer refers into
    // recording_.written and can dangle once another conversion adds items.
    const Written *written(const std::string &title) const {
        for (const Written &w : recording_.written)
            if (w.title() == title)
                return &w;
        ADD_FAILURE() << "not written: " << title;
        return nullptr;
    }
    // Titles in the order the writer received them, including those of entries it refused.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const Written &w : recording_.written)
            out.push_back(w.title());
        return out;
    }
    int count(int reason) const {
        return static_cast<int>(std::count(recording_.reasons.begin(), recording_.reasons.end(), reason));
    }
    // Cuts the value out of the first Offset attribute of each FindItem request, in the order
    // sent; 8 is the length of Offset=" with its quote, so Offset="500" gives "500". It relies on
    // every such request carrying the attribute.
    std::vector<std::string> findItemOffsets() const {
        std::vector<std::string> offsets;
        for (const auto &request : requestsOf("FindItem")) {
            const std::size_t at = request.body.find("Offset=\"");
            offsets.push_back(request.body.substr(at + 8, request.body.find('"', at + 8) - at - 8));
        }
        return offsets;
    }

    // One record serves the whole conversion. It starts zeroed because TearDown hands it to
    // com_Deallocate_All even when a test stopped before converting anything.
    MessageRecord record_{};
    Recording recording_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

// Each pattern and range of the seed as the record's series fields.
TEST_F(PimReaderTest, EveryRecurrencePatternAndRangeIsRead) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    ASSERT_TRUE(start()) << server_->why();
    const ReadOutcome outcome = convert("Calendar");
    EXPECT_EQ(outcome.result, 0);
    // The seed has twelve entries: the nine in the table below and the three that
    // MeetingFieldsPeopleAndAttachment looks at.
    EXPECT_EQ(outcome.itemsOut, 12) << logText();
    EXPECT_EQ(count(StatusWritten), 12);
    // Expected values in the record's own coding. daysOfWeek has one bit per weekday, as in 4 for
    // the Tuesday series, 32 for the Friday one and 4 | 16 for Tuesday and Thursday; index 5 is
    // the last such day of the month. endType is 0 for a numbered series, 1 for an end date and 2
    // for none.
    struct Row {
        const char *title;
        int recurType, interval, day, daysOfWeek, index, month, endType, occurrences;
        const char *until;
        std::size_t breakouts;
    };
    // The until dates follow from pattern and count. "Daily ten" starts on 1 April at 13:00, so
    // its tenth occurrence is on 10 April at 13:00, and the deleted one among them does not move
    // that. "Mid-month review" has four occurrences two months apart, which puts the last on 15
    // September when the first is on 15 March.
    const Row rows[] = {
        // A numbered series takes its UntilDate from its last occurrence.
        {"Weekly with exceptions", 5, 1, 0, 2, 0, 0, 0, 6, "2024-04-08 12:00", 2},
        {"Daily next to weekly", 6, 1, 0, 0, 0, 0, 0, 5, "2024-03-08 14:00", 0},
        {"Daily ten", 6, 1, 0, 0, 0, 0, 0, 10, "2024-04-10 13:00", 2},
        {"Second Tuesday of March", 2, 0, 0, 4, 2, 3, 0, 3, "2026-03-10 14:00", 0},
        {"Independence Day", 1, 0, 4, 0, 0, 7, 2, 0, "", 0},
        {"Mid-month review", 3, 2, 15, 0, 0, 0, 0, 4, "2024-09-15 15:00", 0},
        {"Last Friday", 4, 1, 0, 32, 5, 0, 2, 0, "", 0},
        // The EndDate is a plain date: the last occurrence's start.
        {"Weekly until", 5, 1, 0, 4 | 16, 0, 0, 1, 0, "2024-03-28 14:00", 0},
        {"Lone entry", 0, 0, 0, 0, 0, 0, 0, 0, "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title);
        const Written *w = written(row.title);
        ASSERT_NE(w, nullptr);
        const ItemFields &f = w->fields;
        EXPECT_EQ(record::get(f.ObjectType), ObjectCalendar);
        EXPECT_EQ(record::get(f.RecurType), row.recurType);
        EXPECT_EQ(record::get(f.Interval), row.interval);
        EXPECT_EQ(record::get(f.Day), row.day);
        EXPECT_EQ(record::get(f.DaysOfWeek), row.daysOfWeek);
        EXPECT_EQ(record::get(f.Index), row.index);
        EXPECT_EQ(record::get(f.Month), row.month);
        // For an entry that does not recur, the end type and the count are left unchecked; the
        // zeros in its row are placeholders there.
        if (row.recurType != 0) {
            EXPECT_EQ(record::get(f.EndType), row.endType);
            EXPECT_EQ(record::get(f.Occurrences), row.occurrences);
        }
        EXPECT_EQ(when(f.UntilDate), row.until);
        EXPECT_EQ(w->breakouts.size(), row.breakouts);
        EXPECT_EQ(record::text(f.Categories), "Calendar");
    }
    // The lone entry's neighbour (the weekly series) gives it nothing.
    const Written *lone = written("Lone entry");
    // The record is shared by all entries of the folder, so a field that was not cleared between
    // two of them would show up here as well.
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(record::text(lone->fields.OrganizerName), "");
    EXPECT_EQ(record::text(lone->fields.Location), "");
    EXPECT_TRUE(lone->recipients.empty());
    expectNoSchemaRefusal();
}

// A daily series of ten in New York time: the deleted third occurrence
// and the fifth moved two hours later.
TEST_F(PimReaderTest, ChangedAndDeletedOccurrencesAreBreakouts) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    ASSERT_TRUE(start()) << server_->why();
    convert("Calendar");
    const Written *daily = written("Daily ten");
    ASSERT_NE(daily, nullptr);
    // 09:00 in New York is 13:00 UTC in April, when daylight time applies. EndDate is the end of
    // the first occurrence; the end of the series is in UntilDate.
    EXPECT_EQ(when(daily->fields.StartDate), "2024-04-01 13:00");
    EXPECT_EQ(when(daily->fields.EndDate), "2024-04-01 14:00");
    ASSERT_EQ(daily->breakouts.size(), 2u);
    // Each breakout becomes the deleted flag, the original start, the new start and the new end.
    // The moved occurrence keeps 13:00 as its original date, which is how it is matched to the
    // series, while its new start is 15:00. A deleted one has no new times.
    std::vector<std::string> breakouts;
    for (const BreakoutRecord &b : daily->breakouts)
        breakouts.push_back(std::to_string(b.Deleted) + " " + when(b.OriginalDate) + " " + when(b.Start) + " " +
                            when(b.End));
    // Sorted so that the order in which the reader stores changed and deleted occurrences does not
    // matter.
    std::sort(breakouts.begin(), breakouts.end());
    EXPECT_EQ(breakouts, (std::vector<std::string>{"0 2024-04-05 13:00 2024-04-05 15:00 2024-04-05 16:00",
                                                   "1 2024-04-03 13:00  "}));
}

// Reads three entries that differ in what they lack: a meeting without a UID element and organized
// by somebody else, one that the logon user organizes, and an all-day entry without a meeting. At
// the end it checks that the first GetItem asked for the properties these values depend on.
TEST_F(PimReaderTest, MeetingFieldsPeopleAndAttachment) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    ASSERT_TRUE(start()) << server_->why();
    convert("Calendar");
    const Written *meeting = written("Budget meeting");
    ASSERT_NE(meeting, nullptr);
    const ItemFields &f = meeting->fields;
    // No UID element: the global object id's bytes in hexadecimal (the
    // fake's id is 04 00 00 00 and the iCalendar UID's bytes).
    std::string hex = "04000000";
    // Two lower-case digits per byte, so the 4 leading bytes and the 14 characters give 36 digits,
    // beginning 040000006d65. The cast to unsigned char keeps a byte above 0x7f from being
    // sign-extended into more than two digits.
    for (const char c : std::string("meeting-no-uid")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    EXPECT_EQ(record::text(f.UID), hex);
    EXPECT_EQ(record::text(f.Location), "Room 4");
    EXPECT_EQ(record::get(f.ApptType), 3); // a meeting with a reminder
    EXPECT_EQ(record::get(f.ReminderSet), 1);
    EXPECT_EQ(record::get(f.ReminderPeriod), 15);
    EXPECT_EQ(record::get(f.BusyStatus), 1);
    EXPECT_EQ(record::get(f.Private), 1);
    EXPECT_EQ(record::get(f.IsOrganizer), 0);
    EXPECT_EQ(record::text(f.OrganizerName), "Bob Lee");
    EXPECT_EQ(record::text(f.OrganizerAddress), "bob@example.org");
    // Each person is written as type, status, name and address. The list is not sorted, so the
    // check also covers the order: attendees as the entry lists them, with the added organizer at
    // the end.
    std::vector<std::string> people;
    for (const RecipientRecord &r : meeting->recipients)
        people.push_back(std::to_string(r.Type) + " " + std::to_string(r.Status) + " " +
                         std::string(record::text(r.Name)) + " " + std::string(record::text(r.Address)));
    // "NoResponseReceived" after "Accept" is no answer; the organizer,
    // whom the lists do not name, is added.
    EXPECT_EQ(people, (std::vector<std::string>{"3 1 Carol carol@example.org", "3 0 Dan dan@example.org",
                                                "11 3 Eve eve@example.org", "31 1 Bob Lee bob@example.org"}));
    // The body is the first part, under the name Comments, and the attachment follows. The
    // ampersand arrives as an XML entity, so this also shows that the body text is decoded.
    EXPECT_EQ(meeting->parts, (std::vector<std::string>{"Comments=Numbers & plans.", "agenda.txt=Agenda: item 1."}));

    // The logon user's own meeting.
    const Written *mine = written("My meeting");
    // This entry does have a UID element, and its text is taken as it stands, without the
    // hexadecimal form used above. IsOrganizer is 1 here because the organizer is the logon user.
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(record::get(mine->fields.IsOrganizer), 1);
    EXPECT_EQ(record::text(mine->fields.UID), "my-meeting");
    ASSERT_EQ(mine->recipients.size(), 2u);
    EXPECT_EQ(record::get(mine->recipients[0].Status), 2);
    EXPECT_EQ(record::get(mine->recipients[1].Type), RecipOrganizer);

    const Written *holiday = written("Holiday");
    ASSERT_NE(holiday, nullptr);
    EXPECT_EQ(record::get(holiday->fields.AllDay), 1);
    EXPECT_EQ(record::get(holiday->fields.ApptType), 0);
    // The end of an all-day entry is exclusive: one day runs from midnight on the 27th to midnight
    // on the 28th.
    EXPECT_EQ(when(holiday->fields.StartDate), "2024-05-27 00:00");
    EXPECT_EQ(when(holiday->fields.EndDate), "2024-05-28 00:00");

    // The binary Meeting property with id 3 is the global object id. If the request did not name
    // it, the server would not return it, and a meeting without a UID element would have nothing
    // to build its UID from.
    const auto getItems = requestsOf("GetItem");
    ASSERT_FALSE(getItems.empty());
    for (const char *wanted : {"<t:BaseShape>AllProperties</t:BaseShape>", "<t:BodyType>Text</t:BodyType>",
                               "DistinguishedPropertySetId=\"Meeting\" PropertyId=\"3\" PropertyType=\"Binary\""})
        EXPECT_NE(getItems[0].body.find(wanted), std::string::npos) << wanted;
    expectNoSchemaRefusal();
}

// With the walk begun on 22 March 2024: the entries that ended before.
TEST_F(PimReaderTest, UpcomingEventsOnlyReportsPastEntriesOutOfRange) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    ASSERT_TRUE(start()) << server_->why();
    state_.logon.gUpcomingOnly = true;
    // The clock is set before the conversion, since the reader compares the entries with the time
    // at which the walk begins.
    clock_.setTicks(record::ticks(utc(2024, 3, 22)));
    const ReadOutcome outcome = convert("Calendar");
    // Twelve entries less three past ones. A series is judged by its last occurrence: "Daily next
    // to weekly" ended on 8 March and is left out, while "Weekly with exceptions" runs until 8
    // April and stays. The past ones are kept from the writer altogether, as the titles below
    // show.
    EXPECT_EQ(outcome.itemsOut, 9);
    EXPECT_EQ(count(StatusOutOfDateRange), 3);
    const std::vector<std::string> handed = titles();
    for (const char *past : {"Daily next to weekly", "Budget meeting", "My meeting"})
        EXPECT_EQ(std::count(handed.begin(), handed.end(), past), 0) << past;
    EXPECT_EQ(linesStarting("QP Warning: calender entry is in the past").size(), 3u);
}

// The first entry's GetItem fails on every try; the walk goes on. A writer
// refusing an entry (1234) has it reported not written; a 1235 does not
// end the folder.
TEST_F(PimReaderTest, FailuresAreReportedAndTheWalkGoesOn) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "times": 3, "status": 500, "fault": "Internal failure"}])"))
        << server_->why();
    // The two refusals are keyed by title and come from recordWrite, whereas the failure of the
    // first entry comes from the server, so that entry does not reach the writer at all.
    recording_.answers["Daily ten"] = WriteMsgItemFailed;
    recording_.answers["Independence Day"] = WriteMsgStopFolder;
    const ReadOutcome outcome = convert("Calendar");
    EXPECT_EQ(outcome.result, 0);
    // itemsOut counts the entries handed to the writer, refused ones included: twelve less the one
    // that could not be fetched. Each of the twelve still gets one status, and three of these are
    // StatusNotWritten: the unread entry and the two refused.
    EXPECT_EQ(outcome.itemsOut, 11);
    ASSERT_EQ(recording_.reasons.size(), 12u);
    EXPECT_EQ(recording_.reasons[0], StatusNotWritten);
    EXPECT_EQ(count(StatusNotWritten), 3);
    EXPECT_EQ(linesStarting("QP Warning: unable to retrieve calendar entry").size(), 1u);
    // Three failed tries give two retry lines, one before the second try and one before the third;
    // after the third comes the warning instead.
    EXPECT_EQ(linesStarting("QP Info: unable to GetItem in folder loop, retrying").size(), 2u);
    const std::vector<std::string> handed = titles();
    EXPECT_EQ(std::count(handed.begin(), handed.end(), "Weekly with exceptions"), 0);
}

// /CALDEBUG copies each answer into the debug folder, named after the
// logon user; /LSUB names each entry in the log.
TEST_F(PimReaderTest, CalDebugCopiesTheAnswersAndLsubNamesTheEntries) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.calDebug = true;
    state_.settings.logSubjects = true;
    state_.settings.gDebugName = "ann";
    convert("Calendar");
    // The number in the file name counts the answers, so 12 is the last entry's copy. The name
    // "ann" appears both as the folder and as the prefix of the file. logs_.path() already ends
    // with a separator.
    const std::string copy = logs_.path() + "debug/ann/ann-awscal12.xml";
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_NE(qp::test::readFile(copy).find("Holiday"), std::string::npos);
    EXPECT_EQ(linesStarting("Copied calendar output to " + logs_.path() + "debug/ann/ann-awscal").size(), 12u);
    EXPECT_EQ(linesStarting("WorkMail calendar event: Daily ten").size(), 1u);
}

// 513 deleted occurrences: the record's 512 breakouts, and a warning that
// names the series.
TEST_F(PimReaderTest, ASeriesWithMoreExceptionsThanARecordHoldsKeeps512) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    // This file next to the seeded entry tells the fake to add deleted occurrences, so it is
    // written after seed() and before the server starts. "Independence Day" has no exceptions of
    // its own, as the first test shows, so 513 is the total and exactly one is over the limit.
    qp::test::writeFile(seed_.file("Calendar/05-independence.ics.json"), R"({"extra_deleted": 513})");
    ASSERT_TRUE(start()) << server_->why();
    convert("Calendar");
    const Written *series = written("Independence Day");
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->breakouts.size(), 512u);
    const auto warnings = linesStarting("QP Warning: calendar entry \"Independence Day\": 1 changed or deleted");
    EXPECT_EQ(warnings.size(), 1u) << logText();
}

// A task's recurrence is not carried over as a series, so RecurType stays 0 even for the weekly
// one, and the pattern goes into the body as a note. The parts compared here hold just the first
// line of each file, so the note itself is left to the next test.
TEST_F(PimReaderTest, TasksWithTheirRecurrenceNoteAndPriority) {
    QP_REQUIRE_FIXTURES();
    seed("tasks");
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.logSubjects = true;
    const ReadOutcome outcome = convert("Tasks");
    EXPECT_EQ(outcome.itemsOut, 4) << logText();
    const Written *weekly = written("Weekly report");
    ASSERT_NE(weekly, nullptr);
    EXPECT_EQ(record::get(weekly->fields.ObjectType), ObjectTask);
    EXPECT_EQ(record::get(weekly->fields.ApptType), 5);
    EXPECT_EQ(record::get(weekly->fields.RecurType), 0);
    EXPECT_EQ(when(weekly->fields.StartDate), "2024-03-04 14:00");
    EXPECT_EQ(when(weekly->fields.EndDate), "2024-03-08 14:00");
    EXPECT_EQ(weekly->parts, (std::vector<std::string>{"Comments=Send the report."}));
    const Written *plain = written("Recurring without pattern");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->parts, (std::vector<std::string>{"Comments=Plain."}));
    const Written *urgent = written("Urgent");
    ASSERT_NE(urgent, nullptr);
    EXPECT_EQ(record::get(urgent->fields.Priority), 2);
    EXPECT_EQ(record::get(urgent->fields.Importance), 1); // as the reset left it
    EXPECT_EQ(record::get(urgent->fields.PercentComplete), 50);
    EXPECT_EQ(record::get(urgent->fields.Private), 1);
    const Written *someday = written("Someday");
    ASSERT_NE(someday, nullptr);
    EXPECT_EQ(record::get(someday->fields.Priority), 0);
    // This task has no body, so there is no Comments part and the attachment is the first and sole
    // part.
    EXPECT_EQ(someday->parts, (std::vector<std::string>{"notes.txt=Notes."}));
    EXPECT_EQ(linesStarting("Exchange task: ").size(), 4u);
    expectNoSchemaRefusal("Element 'Unknown': This element is not expected."); // the seed's pattern no server has
}

TEST_F(PimReaderTest, ARecurringTasksBodyEndsWithTheNote) {
    QP_REQUIRE_FIXTURES();
    seed("tasks");
    ASSERT_TRUE(start()) << server_->why();
    // The writer keeps the body's whole text.
    static std::string body;
    // A lambda must capture nothing to convert to the callback's function pointer, so the text
    // goes into a static variable, which it can use without a capture. Part 0 is the body.
    WriteMsgProc keepBody = [](MessageRecord *record, char *, char *, int) {
        if (std::string(record::text(record->Fields.Title)) == "Weekly report")
            body = qp::test::readFile(record::partFileName(recording->workDir, record->Fields.MessageNumber, 0));
        return 0;
    };
    // The request is built here because convert() passes recordWrite, which keeps the first line
    // of a part and would lose the note.
    ReadRequest request;
    request.record = &record_;
    request.writeMsg = keepBody;
    request.writeText = writeText_;
    request.filterText = filterText_;
    request.workDir = work_.path();
    for (std::size_t i = 0; i < state_.folders.entries.size(); ++i)
        if (state_.folders.entries[i].DisplayPath == "Tasks")
            request.folderNumber = static_cast<int>(i);
    convertFolder(state_, request);
    EXPECT_EQ(body, "Send the report.\nPLEASE NOTE: This task was originally recurring, but this conversion is not "
                    "supported.\nThis task repeats on a weekly basis.\n");
}

TEST_F(PimReaderTest, SixHundredTasksTakeTwoPages) {
    QP_REQUIRE_FIXTURES();
    seed("tasks-bulk", 600);
    ASSERT_TRUE(start()) << server_->why();
    const ReadOutcome outcome = convert("Tasks");
    EXPECT_EQ(outcome.itemsOut, 600);
    // A page holds 500 items, so the second request starts at 500 and brings the remaining 100. No
    // third request may follow, as the second page already ends the list.
    EXPECT_EQ(findItemOffsets(), (std::vector<std::string>{"0", "500"}));
    EXPECT_EQ(count(StatusWritten), 600);
    // The temporary list of item ids must be gone from the work folder once the folder is done.
    EXPECT_FALSE(std::filesystem::exists(work_.file("itemids.tmp")));
}

TEST_F(PimReaderTest, ContactsAndAListWithItsMembers) {
    QP_REQUIRE_FIXTURES();
    seed("contacts");
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.logSubjects = true;
    state_.settings.d221 = true;
    // Gives recordWrite access to the server's requests, without which updatesBefore would stay 0
    // and the order of update and write could not be checked.
    recording_.server = server_.get();
    const ReadOutcome outcome = convert("Contacts");
    EXPECT_EQ(outcome.itemsOut, 3) << logText();
    // The card without a display name is not converted.
    EXPECT_EQ(count(StatusNotWritten), 1);
    EXPECT_EQ(linesStarting("QP Warning: contact without a display name").size(), 1u);
    ASSERT_EQ(recording_.written.size(), 3u);
    const ItemFields &carol = recording_.written[0].fields;
    EXPECT_EQ(record::get(carol.ObjectType), ObjectContact);
    EXPECT_EQ(record::get(carol.EntryType), 0);
    // Comparing two maps shows every differing field in one failure; the keys are just labels for
    // the output. The home address has a city but no street, and the empty homeStreet makes sure
    // that the business street is not used in its place.
    const std::map<std::string, std::string> expected = {
        {"first", "Carol"},
        {"middle", "Ann"},
        {"last", "Diaz"},
        {"email", "carol@example.org"},
        {"email2", "carol.diaz@example.net"},
        {"company", "Contoso"},
        {"department", "Research"},
        {"title", "Chemist"},
        {"street", "1 Main Street"},
        {"city", "Springfield"},
        {"state", "IL"},
        {"country", "USA"},
        {"postal", "62701"},
        {"homeStreet", ""},
        {"homeCity", "Shelbyville"},
        {"businessPhone", "+1 217 555 0100"},
        {"mobile", "+1 217 555 0101"},
        {"other", "+1 217 555 0199"},
        {"web", "https://contoso.example/carol"},
        {"assistant", "Dave"},
        {"manager", "Erin"},
        {"categories", "Contacts"},
        {"book", "Contacts"},
    };
    const std::map<std::string, std::string> got = {
        {"first", std::string(record::text(carol.FirstName))},
        {"middle", std::string(record::text(carol.MiddleName))},
        {"last", std::string(record::text(carol.LastName))},
        {"email", std::string(record::text(carol.EmailAddress))},
        {"email2", std::string(record::text(carol.EmailAddress2))},
        {"company", std::string(record::text(carol.Company))},
        {"department", std::string(record::text(carol.Department))},
        {"title", std::string(record::text(carol.Title))},
        {"street", std::string(record::text(carol.BusinessStreet))},
        {"city", std::string(record::text(carol.BusinessCity))},
        {"state", std::string(record::text(carol.BusinessState))},
        {"country", std::string(record::text(carol.BusinessCountry))},
        {"postal", std::string(record::text(carol.BusinessPostalCode))},
        {"homeStreet", std::string(record::text(carol.HomeStreet))},
        {"homeCity", std::string(record::text(carol.HomeCity))},
        {"businessPhone", std::string(record::text(carol.BusinessPhone))},
        {"mobile", std::string(record::text(carol.MobilePhone))},
        {"other", std::string(record::text(carol.OtherPhone))},
        {"web", std::string(record::text(carol.WebPage))},
        {"assistant", std::string(record::text(carol.AssistantName))},
        {"manager", std::string(record::text(carol.ManagerName))},
        {"categories", std::string(record::text(carol.Categories))},
        {"book", std::string(record::text(carol.AddressBookName))},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(recording_.written[0].parts, (std::vector<std::string>{"Comments=Met at the fair."}));

    const Written *team = written("Team");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(record::get(team->fields.EntryType), 1);
    // Together the two counts pin the order: no update had been sent when the first contact was
    // written, and one had been when the list was.
    EXPECT_EQ(team->updatesBefore, 1u); // the list's UpdateItem came before the list was written
    EXPECT_EQ(recording_.written[0].updatesBefore, 0u);
    // Members come out as recipients of the record. The last one's name has a letter outside
    // ASCII, expected as its two UTF-8 bytes, so the names from the MIME content must be decoded
    // to UTF-8.
    std::vector<std::string> members;
    for (const RecipientRecord &r : team->recipients)
        members.push_back(std::to_string(r.Type) + " " + std::string(record::text(r.Name)) + " " +
                          std::string(record::text(r.Address)));
    EXPECT_EQ(members, (std::vector<std::string>{"3 Carol Diaz carol@example.org", "3 Frank Ng frank@example.org",
                                                 "3 Zo\xC3\xAB Lin zoe@example.org"}));
    // /D221: one UpdateItem for the list, before the list was written.
    const auto updates = requestsOf("UpdateItem");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].body.find("PropertyTag=\"0x3016\""), std::string::npos);
    EXPECT_EQ(linesStarting("Updating edit flag for distribution list Team").size(), 1u);
    EXPECT_EQ(linesStarting("WorkMail contact name: Diaz, Carol").size(), 1u);
    EXPECT_EQ(linesStarting("WorkMail contact name: Team").size(), 1u);
    expectNoSchemaRefusal();
}

// Answers that stop without their end tags and values longer than their
// fields: a clear result, each value cut to its field.
TEST_F(PimReaderTest, AnswersWithoutEndTagsAndOverlongValuesGiveAClearResult) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    // Both texts are far longer than the 250 characters that the fields keep. The changes go into
    // the file beside the seeded meeting before the server starts, and they also remove the end
    // tags of the required attendees and of the organizer.
    const std::string longSubject(600, 'S'), longPlace(2000, 'L');
    qp::test::writeFile(seed_.file("Calendar/10-meeting.ics.json"),
                        R"({"no_uid": true, "replace": [["<t:Subject>Budget meeting</t:Subject>", "<t:Subject>)" +
                            longSubject + R"(</t:Subject>"], ["<t:Location>Room 4</t:Location>", "<t:Location>)" +
                            longPlace + R"(</t:Location>"], ["</t:RequiredAttendees>", ""], ["</t:Organizer>", ""]]})");
    // The first entry's answer ends in the middle of a changed occurrence.
    qp::test::writeFile(
        work_.file("cut.xml"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:GetItemResponse "
        "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
        "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
        "<t:CalendarItem><t:ItemId Id=\"x\" ChangeKey=\"y\"/><t:Subject>Cut short<t:Start>2024-03-04T09:00:00Z"
        "<t:CalendarItemType>RecurringMaster<t:Recurrence><t:DailyRecurrence><t:Interval>1<t:ModifiedOccurrences>"
        "<t:Occurrence><t:Start>2024-03-05T09:00:00Z");
    // The truncated answer is given once, so it stands in for the first entry and the other eleven
    // are served as usual. That keeps the total at twelve.
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "times": 1, "body_file": ")" + work_.file("cut.xml") + R"("}])"))
        << server_->why();
    const ReadOutcome outcome = convert("Calendar");
    EXPECT_EQ(outcome.itemsOut, 12) << logText();
    // Values without an end tag stop at the next tag, which gives the title "Cut short" and the
    // interval 1. The changed occurrence breaks off after its start, and such an incomplete one
    // must not become a breakout.
    const Written *cut = written("Cut short");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(record::get(cut->fields.RecurType), 6);
    EXPECT_EQ(record::get(cut->fields.Interval), 1);
    EXPECT_TRUE(cut->breakouts.empty());
    EXPECT_EQ(when(cut->fields.StartDate), "2024-03-04 09:00");
    const Written *meeting = written(std::string(250, 'S'));
    // The title has been cut as well, so the lookup uses the 250 characters that remain of the
    // 600.
    ASSERT_NE(meeting, nullptr);
    EXPECT_EQ(record::text(meeting->fields.Location), std::string(250, 'L'));
    // With the end tags gone it is open where one list of people stops and the next begins, so the
    // test sets bounds and no exact list: somebody is found, and nobody is repeated without end.
    EXPECT_FALSE(meeting->recipients.empty());
    EXPECT_LE(meeting->recipients.size(), 5u);
}

// python3-exchangelib, a real EWS client, reads the same calendar entries
// and contacts from the same fake as the readers do.
TEST_F(PimReaderTest, ExchangelibReadsWhatTheReadersRead) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    seed("contacts");
    ASSERT_TRUE(start()) << server_->why();
    const qp::test::CommandResult listed =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/amz/tests/exchangelib_pim.py",
                              "--url", server_->url(), "--ca", qp::test::testCa().caFile(), "--user", kWriterUser,
                              "--password", "pw", "--servers", qp::test::serversFolder()});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    std::vector<std::string> theirs;
    for (std::size_t at = 0; at < listed.output.size();) {
        const std::size_t end = listed.output.find('\n', at);
        const std::string line = listed.output.substr(at, end - at);
        // The card without a display name is one the reader leaves out.
        if (!line.empty() && line.rfind("contact\tLess\t", 0) != 0)
            theirs.push_back(line);
        // After a last line without a newline, find gives npos, and npos + 1 would wrap to 0 and
        // start the loop over; going to the end of the output stops it.
        at = end == std::string::npos ? listed.output.size() : end + 1;
    }
    // Both conversions add to the same recording, so the loop below sees the calendar entries and
    // the contacts together.
    convert("Calendar");
    convert("Contacts");
    std::vector<std::string> ours;
    for (const Written &w : recording_.written) {
        const ItemFields &f = w.fields;
        if (f.ObjectType == ObjectCalendar) {
            // The organizer has neither of the two types compared here and so drops out. Sorting
            // the people makes the comparison independent of the order in which each side lists
            // them.
            std::vector<std::string> required, optional;
            for (const RecipientRecord &r : w.recipients) {
                const std::string person = std::string(record::text(r.Address)) + " " + std::to_string(r.Status);
                if (r.Type == RecipTo)
                    required.push_back(person);
                else if (r.Type == RecipCc)
                    optional.push_back(person);
            }
            std::sort(required.begin(), required.end());
            std::sort(optional.begin(), optional.end());
            auto joined = [](const std::vector<std::string> &people) {
                std::string text;
                for (const std::string &person : people)
                    text += (text.empty() ? "" : ",") + person;
                return text;
            };
            // Tab-separated fields that must match the lines of the Python script character for
            // character, including the times in the form when() gives them.
            ours.push_back("calendar\t" + w.title() + "\t" + when(f.StartDate) + "\t" + when(f.EndDate) + "\t" +
                           joined(required) + "\t" + joined(optional));
        } else if (f.EntryType == 0) {
            // Distribution lists have EntryType 1 and get no line, so the script's output must not
            // contain them either.
            ours.push_back("contact\t" + std::string(record::text(f.LastName)) + "\t" +
                           std::string(record::text(f.FirstName)) + "\t" + std::string(record::text(f.Company)) + "\t" +
                           std::string(record::text(f.EmailAddress)));
        }
    }
    // The script's lines are compared in the order it printed them, so it has to print them in the
    // byte order that this sort produces.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs) << listed.errors;
}

} // namespace
} // namespace qp::amz::test
