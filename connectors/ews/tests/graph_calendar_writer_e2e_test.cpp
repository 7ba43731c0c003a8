// The Graph calendar writer against the Graph fake run from its command
// line, every request body checked against the npm Graph types and every
// answer against Graph's metadata: a series whose deleted and changed
// occurrences (one of last month, one all-day near the mailbox's offset)
// are applied and read back by the Graph calendar reader's routines;
// attachments by size (one POST up to 3,000,000 bytes, an upload session
// above), byte for byte; refused events, occurrence changes and
// attachments; a create answer lost to a dropped connection and an event
// a killed run left in flight; /D207; the group calendar of /D339; and an
// online meeting in EWS mode (/D330) into the calendar InitWrite found,
// through its translated id.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connectors/ews/graph_calendar_writer.h"
#include "connectors/ews/graph_event.h"
#include "connectors/ews/graph_event_instances.h"
#include "connectors/ews/graph_event_recurrence.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/mail_writer.h"
#include "connectors/ews/tests/graph_fixture.h"
#include "connectors/kit/json_reading.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_record.h"

namespace qp::ews::test {
namespace {

namespace fs = std::filesystem;

// Hour and minute default to zero, so utc(2022, 5, 2) is midnight. A date the conversion rejects
// fails the running test through EXPECT.
FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME when{};
    when.wYear = static_cast<std::uint16_t>(year), when.wMonth = static_cast<std::uint16_t>(month),
    when.wDay = static_cast<std::uint16_t>(day);
    when.wHour = static_cast<std::uint16_t>(hour), when.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME out{};
    EXPECT_TRUE(platform::systemTimeToFileTime(when, &out));
    return out;
}

// The standard fixes the sequence of minstd_rand, so the same size and seed give the same bytes
// each time. The attachment test relies on this: it makes the expected contents anew when
// comparing instead of keeping them.
std::string bytesOf(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// For the records that readBack takes from calloc. Entry's own record comes from make_unique and
// is deleted in the ordinary way.
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

// A calendar record; part files in the job's work folder.
class Entry {
public:
    // make_unique value-initialises the record, and the counts for parts, recipients and breakouts
    // are used from there as the next free index. Start and end are UTC times.
    Entry(const std::string &workDir, const std::string &title, FILETIME start, FILETIME end)
        : workDir_(workDir), record_(std::make_unique<MessageRecord>()) {
        ItemFields &f = record_->Fields;
        // The same 7 is passed to partFileName in attachment(); if the two differ, the part's file
        // no longer carries the number of its record.
        f.MessageNumber = 7;
        f.Importance = 1;
        f.BusyStatus = 2;
        (void)record::setText(f.Title, title);
        f.StartDate = start;
        f.EndDate = end;
    }
    // The record's arrays borrow their pointers from the deques, which own the objects. Members
    // are destroyed in reverse order, the deques before the record, so the pointers are cleared
    // first and the record is left with none to destroyed objects.
    ~Entry() {
        for (PartRecord *&p : record_->Parts)
            p = nullptr;
        for (RecipientRecord *&r : record_->Recipients)
            r = nullptr;
        for (BreakoutRecord *&b : record_->Breakouts)
            b = nullptr;
    }
    // The record takes the kind and the name, the contents go to a file in the work folder. One
    // index serves the slot in Parts and the file name, so the two agree: the first attachment is
    // part 0, the second part 1.
    void attachment(const std::string &name, const std::string &contents) {
        parts_.push_back(std::make_unique<PartRecord>());
        parts_.back()->Kind = PartAttachment;
        (void)record::setText(parts_.back()->Name, name);
        const int index = record_->Fields.PartCount++;
        record_->Parts[index] = parts_.back().get();
        qp::test::writeFile(record::partFileName(workDir_, 7, index), contents);
    }
    void recipient(const std::string &address) {
        recipients_.push_back(std::make_unique<RecipientRecord>());
        recipients_.back()->Type = RecipTo;
        (void)record::setText(recipients_.back()->Address, address);
        record_->Recipients[record_->Fields.RecipientCount++] = recipients_.back().get();
    }
    // `original` is the time the occurrence has in the unchanged series, and by it the writer
    // finds the occurrence. With `deleted` 1 the new start and end can stay zero; with 0 they say
    // where the occurrence moves.
    void breakout(int deleted, FILETIME original, FILETIME start = {}, FILETIME end = {}) {
        breakouts_.push_back(std::make_unique<BreakoutRecord>());
        BreakoutRecord &b = *breakouts_.back();
        b.Deleted = deleted;
        b.OriginalDate = original;
        b.Start = start;
        b.End = end;
        record_->Breakouts[record_->Fields.BreakoutCount++] = &b;
    }
    ItemFields &fields() { return record_->Fields; }
    MessageRecord *record() { return record_.get(); }

private:
    std::string workDir_;
    std::unique_ptr<MessageRecord> record_;
    std::deque<std::unique_ptr<PartRecord>> parts_;
    std::deque<std::unique_ptr<RecipientRecord>> recipients_;
    std::deque<std::unique_ptr<BreakoutRecord>> breakouts_;
};

class GraphCalendarWriter : public GraphFixture {
protected:
    // Seeds two calendars, starts the fake and points the writer at "Trips". `configExtra` is
    // pasted as it stands into the fake's JSON after the created_folder value, so it has to begin
    // with a comma. On failure the result is false and why_ holds the reason.
    bool startWriter(const std::string &configExtra = "") {
        // Asked before anything is started, so that a machine without the types gets a message
        // naming the setup step.
        if (!fs::exists(qp::test::serversFolder() +
                        "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why_ = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        seedFolder("calendars/Calendar");
        seedFolder("calendars/Trips");
        if (!start(R"(, "ids": {"calendars/Trips": "AAMkTrips-id_1"}, "groups": ["group-1"], "created_folder": ")" +
                   created_ + "\"" + configExtra))
            return false;
        // The job's clock is UTC unless a test says otherwise.
        platform::setTimeZoneSource(&jobZone_);
        state_.settings.gUseGraph = true;
        state_.settings.SleepSeconds = 0;
        state_.target.gGraphTargetFolderId = "AAMkTrips-id_1";
        // The offset is in minutes: the all-day test sets 60 for one hour.
        state_.logon.gMailboxGmtOffset = 0;
        return true;
    }
    // Every request's body passed the npm Graph types and every answer
    // Graph's metadata.
    void expectCleanExchange() {
        // Covers each request the fake recorded, those it answered with a fault included, so the
        // tests with refusals can call this too.
        for (const qp::test::RecordedRequest &request : graph_->requests())
            EXPECT_EQ(request.schemaError, "") << request.method << " " << request.path;
        EXPECT_EQ(answerProblems(), "");
    }
    // The method must match exactly, the path by substring. "/events/" with its closing slash
    // therefore leaves out the creates, whose path ends in "/events", and finds the requests to a
    // single event or occurrence.
    std::size_t requestsTo(const std::string &method, const std::string &part) const {
        std::size_t count = 0;
        for (const qp::test::RecordedRequest &request : graph_->requests())
            count += request.method == method && request.path.find(part) != std::string::npos;
        return count;
    }
    // The created events as the fake keeps them ({"id", "calendar", "event", "attachments"}).
    std::vector<connector::JsonPointer> createdEvents() const {
        // Reads event-1.json, event-2.json and so on up to the first number without a file. A file
        // stays when its event is deleted later, so the size tells how many events were created
        // and not how many are still in the calendar.
        std::vector<connector::JsonPointer> out;
        for (int n = 1; fs::exists(created_ + "event-" + std::to_string(n) + ".json"); ++n)
            out.push_back(connector::parseJson(qp::test::readFile(created_ + "event-" + std::to_string(n) + ".json")));
        return out;
    }
    // cJSON's look-ups accept a null object and return null, so a missing member anywhere in a
    // chain of look-ups ends as an empty string and a failed comparison instead of a crash.
    static std::string text(const cJSON *object, const char *name) {
        const char *value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
        return value ? value : "";
    }
    // The event of `id` read back as the Graph calendar reader reads it.
    MessageRecord *readBack(const std::string &id, EventExceptions *exceptions = nullptr) {
        // Fetches the event and has the reader's own routines parse it, so a test compares records
        // and not JSON. The returned record belongs to readRecords_ and is valid until TearDown.
        RequestUrl url(graphBase(state_, "v1.0"));
        url.path("/users").segment(state_.logon.gGraphUser).path("/events").segment(id).query("$select", "*");
        GraphPage page = getGraphPage(state_, url.text());
        EXPECT_EQ(page.status, 200);
        // Zero-filled, as the parser fills in a record that must start out empty, and held by the
        // list before parsing, so that TearDown releases whatever the parser attaches to it.
        readRecords_.emplace_back(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        MessageRecord *record = readRecords_.back().get();
        const GraphEventRead read = ParseGraphEvent(state_, page.json.get(), *record, readDir_.path() + "/");
        EXPECT_EQ(read.problem, "");
        // The recurrence has to be in the record before the exceptions are read, as that call
        // works from the record. For an event without a recurrence, or one that cannot be parsed,
        // `exceptions` stays as the caller passed it.
        if (exceptions && read.recurrence && ParseGraphRecurrence(*record, read.recurrence))
            *exceptions = ReadGraphEventExceptions(state_, *record, id, clock_.nowTicks());
        return record;
    }
    // The zone source is a member of this fixture, so the global pointer to it is taken back
    // before the fixture goes. com_Deallocate_All then releases what hangs on each record, and it
    // must run before clear(), whose deleter frees just the record itself.
    void TearDown() override {
        platform::setTimeZoneSource(nullptr);
        for (const std::unique_ptr<MessageRecord, FreeRecord> &record : readRecords_)
            com_Deallocate_All(record.get(), (readDir_.path() + "/").c_str());
        readRecords_.clear();
        GraphFixture::TearDown();
    }

    platform::FixedTimeZoneSource jobZone_{platform::zoneRulesFromPosix("UTC0").value()};
    qp::test::TempDir createdDir_, readDir_;
    // Built from createdDir_, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    std::string created_ = createdDir_.path() + "/";
    std::vector<std::unique_ptr<MessageRecord, FreeRecord>> readRecords_;
};

// A macro because a fatal ASSERT returns from the function it stands in; inside a helper it would
// leave the helper and the test would run on without a server. The variable arguments allow a call
// with none, which takes startWriter's default.
#define QP_START_WRITER(...)                                                                                           \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        ASSERT_TRUE(startWriter(__VA_ARGS__)) << why_;                                                                 \
    } while (0)

// The manual clock stands in mid-2022: the series began last month.
TEST_F(GraphCalendarWriter, ASeriesWithADeletedAndAChangedOccurrenceReadsBackTheSame) {
    QP_START_WRITER();
    Entry entry(job_->workDir(), "Weekly sync", utc(2022, 5, 2, 9, 0), utc(2022, 5, 2, 9, 30));
    ItemFields &f = entry.fields();
    // Six Mondays from 2 May: the 2nd, 9th, 16th, 23rd and 30th, then 6 June. The count and
    // UntilDate thus describe the same end.
    f.RecurType = RecurWeekly;
    f.Interval = 1;
    f.DaysOfWeek = 2; // Monday
    f.EndType = RecurEndAfterCount;
    f.Occurrences = 6;
    f.RecurrenceStartDate = utc(2022, 5, 2);
    f.UntilDate = utc(2022, 6, 6);
    entry.breakout(1, utc(2022, 5, 9, 9, 0));
    // The occurrence of Monday the 16th moves to Tuesday at 14:00 and grows from 30 minutes to an
    // hour, so day, time and length all have to survive the round trip.
    entry.breakout(0, utc(2022, 5, 16, 9, 0), utc(2022, 5, 17, 14, 0), utc(2022, 5, 17, 15, 0));
    // CreateGraphEvent answers 1 for an event that was created, 1234 for one that failed and 0 for
    // one it chose not to send.
    EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1);
    expectCleanExchange();
    EXPECT_EQ(requestsTo("POST", "/calendars/AAMkTrips-id_1/events"), 1U);
    // The series goes out in one POST, and its exceptions follow as separate requests against
    // occurrences that exist only once the series does: one DELETE for the 9th and one PATCH for
    // the 16th.
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1U);
    EXPECT_EQ(requestsTo("PATCH", "/events/"), 1U);
    const std::vector<connector::JsonPointer> events = createdEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(text(events[0].get(), "calendar"), "AAMkTrips-id_1");

    EventExceptions exceptions;
    MessageRecord *back = readBack(text(events[0].get(), "id"), &exceptions);
    EXPECT_TRUE(exceptions.read);
    EXPECT_EQ(exceptions.changed, 1);
    EXPECT_EQ(exceptions.cancelled, 1);
    EXPECT_EQ(std::string(record::text(back->Fields.Title)), "Weekly sync");
    EXPECT_EQ(static_cast<int>(back->Fields.RecurType), static_cast<int>(RecurWeekly));
    EXPECT_EQ(static_cast<int>(back->Fields.Occurrences), 6);
    ASSERT_EQ(static_cast<int>(back->Fields.BreakoutCount), 2);
    // The order in which the reader lists the two exceptions is left open; each is told by its
    // Deleted mark.
    for (int i = 0; i < 2; ++i) {
        const BreakoutRecord &b = *back->Breakouts[i];
        if (b.Deleted == 1) { // the reader gives a cancelled day at the series' time
            // Ticks are units of 100 nanoseconds, so dividing by 10,000,000 gives seconds and by
            // 86,400 whole days. The comparison asks for 9 May and ignores the time of day.
            EXPECT_EQ(record::ticks(b.OriginalDate) / 10'000'000 / 86400,
                      record::ticks(utc(2022, 5, 9, 9, 0)) / 10'000'000 / 86400);
        } else {
            EXPECT_EQ(record::ticks(b.OriginalDate), record::ticks(utc(2022, 5, 16, 9, 0)));
            EXPECT_EQ(record::ticks(b.Start), record::ticks(utc(2022, 5, 17, 14, 0)));
            EXPECT_EQ(record::ticks(b.End), record::ticks(utc(2022, 5, 17, 15, 0)));
        }
    }
}

// The first exception lies 150 minutes after midnight UTC, outside the two hours. It matches
// because the mailbox's 60 minutes are taken off first, so the test fails if the offset is
// ignored. The second is still four hours off after the same subtraction.
TEST_F(GraphCalendarWriter, AnAllDayExceptionWithinTwoHoursAfterTheMailboxOffsetMatches) {
    QP_START_WRITER();
    state_.logon.gMailboxGmtOffset = 60;
    // An all-day entry ends at the midnight after its last day, so this one covers 2 May alone.
    Entry entry(job_->workDir(), "Holiday", utc(2022, 5, 2), utc(2022, 5, 3));
    ItemFields &f = entry.fields();
    f.AllDay = 1;
    f.RecurType = RecurDaily;
    f.Interval = 1;
    f.EndType = RecurEndAfterCount;
    f.Occurrences = 5;
    f.RecurrenceStartDate = utc(2022, 5, 2);
    f.UntilDate = utc(2022, 5, 6);
    // 02:30 UTC of the 4th less the hour of offset: 90 minutes from the
    // occurrence's midnight.
    entry.breakout(1, utc(2022, 5, 4, 2, 30));
    // Four hours away: no occurrence.
    entry.breakout(1, utc(2022, 5, 5, 5, 0));
    // Still 1: an exception that matches no occurrence costs a warning and not the entry.
    EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1);
    expectCleanExchange();
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1U);
    bool deletedTheFourth = false;
    // The path of an occurrence contains its original start as year, month, day, hour and minute.
    // Looking for 202205040000 proves that the 4th was deleted, which the count of one DELETE does
    // not.
    for (const qp::test::RecordedRequest &request : graph_->requests())
        deletedTheFourth =
            deletedTheFourth || (request.method == "DELETE" && request.path.find("202205040000") != std::string::npos);
    EXPECT_TRUE(deletedTheFourth);
    // The one that matched nothing is said, not passed over.
    const std::string unmatched = logLineStarting("QP Warning: calendar entry \"Holiday\": its occurrence of ");
    // (The date as the system's locale writes it.)
    EXPECT_NE(unmatched.find("/2022 05:00:00 (UTC) was to be deleted, but the created series has no occurrence then"),
              std::string::npos)
        << unmatched;
}

// A New York series that reaches the writer without a zone name recurs on
// the job's clock (New York): its occurrences after the change to daylight
// time keep 09:00 New York, 13:00 UTC, where the source's changed and
// deleted occurrences lie. Sent in UTC it would recur at 14:00 UTC, and
// both would match no occurrence.
TEST_F(GraphCalendarWriter, ASeriesWithoutAZoneRecursOnTheJobsClockAcrossDaylightSaving) {
    QP_START_WRITER();
    // The result is checked before value() is used, so a machine without this zone fails here with
    // a clear message.
    const Result<platform::ZoneRules> newYork = platform::zoneRulesForIanaZone("America/New_York");
    ASSERT_TRUE(newYork) << "the zone database lacks America/New_York";
    platform::FixedTimeZoneSource jobZone(newYork.value());
    // Takes the place of the fixture's UTC source while the event is written, as the record itself
    // names no zone.
    platform::setTimeZoneSource(&jobZone);
    // Mondays 09:00 New York from 4 March 2024 (14:00 UTC); daylight time
    // begins on the 10th.
    Entry entry(job_->workDir(), "Monday review", utc(2024, 3, 4, 14, 0), utc(2024, 3, 4, 14, 30));
    ItemFields &f = entry.fields();
    f.RecurType = RecurWeekly;
    f.Interval = 1;
    f.DaysOfWeek = 2;
    f.EndType = RecurEndAfterCount;
    f.Occurrences = 6;
    // The six Mondays are 4, 11, 18 and 25 March and 1 and 8 April. The last one starts at 09:00
    // daylight time, hence 13:00 UTC here against 14:00 for the first.
    f.UntilDate = utc(2024, 4, 8, 13, 0);
    entry.breakout(1, utc(2024, 3, 18, 13, 0));
    entry.breakout(0, utc(2024, 3, 25, 13, 0), utc(2024, 3, 26, 15, 0), utc(2024, 3, 26, 15, 30));
    // At the UTC time of the winter occurrences: no occurrence then.
    entry.breakout(0, utc(2024, 4, 1, 14, 0), utc(2024, 4, 2, 14, 0), utc(2024, 4, 2, 14, 30));
    EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1);
    // Puts the fixture's source back, since jobZone is a local that ends with this function while
    // the global pointer would still refer to it. The reading back below therefore runs on a UTC
    // clock.
    platform::setTimeZoneSource(&jobZone_);
    expectCleanExchange();
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1U);
    // The time in the path settles it: 1300 is 09:00 New York in daylight time. A series that
    // recurred in UTC would have its occurrence at 1400, and this search would find nothing.
    EXPECT_EQ(requestsTo("DELETE", "202403181300"), 1U);
    EXPECT_EQ(requestsTo("PATCH", "/events/"), 1U);
    EXPECT_EQ(requestsTo("PATCH", "202403251300"), 1U);
    const std::string unmatched = logLineStarting("QP Warning: calendar entry \"Monday review\": its occurrence of ");
    // The search text starts at the year because the day and month before it are written as the
    // locale has them. The three pieces cover the time looked for, the new start and the new end.
    EXPECT_NE(unmatched.find("/2024 14:00:00 (UTC) was to be changed to start "), std::string::npos) << unmatched;
    EXPECT_NE(unmatched.find("/2024 14:00:00 and end "), std::string::npos) << unmatched;
    EXPECT_NE(unmatched.find("/2024 14:30:00, but the created series has no occurrence then"), std::string::npos)
        << unmatched;

    const std::vector<connector::JsonPointer> events = createdEvents();
    ASSERT_EQ(events.size(), 1U);
    const cJSON *posted = cJSON_GetObjectItemCaseSensitive(events[0].get(), "event");
    const cJSON *start = cJSON_GetObjectItemCaseSensitive(posted, "start");
    // 14:00 UTC less the five hours of standard time. "Eastern Standard Time" is the Windows name
    // of the zone and covers its daylight time as well, so the one name serves the whole series.
    EXPECT_EQ(text(start, "dateTime"), "2024-03-04T09:00:00.0000000");
    EXPECT_EQ(text(start, "timeZone"), "Eastern Standard Time");
    const cJSON *range =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(posted, "recurrence"), "range");
    EXPECT_EQ(text(range, "recurrenceTimeZone"), "Eastern Standard Time");
    // The start date is a day on the clock of recurrenceTimeZone, not a UTC day; for a start late
    // in the New York evening the two would differ.
    EXPECT_EQ(text(range, "startDate"), "2024-03-04");

    EventExceptions exceptions;
    MessageRecord *back = readBack(text(events[0].get(), "id"), &exceptions);
    EXPECT_TRUE(exceptions.read);
    EXPECT_EQ(exceptions.changed, 1);
    EXPECT_EQ(exceptions.cancelled, 1);
    // Back in UTC, 09:00 in New York on 4 March is the 14:00 the entry was made with, so the
    // stored local time lost nothing.
    EXPECT_EQ(record::ticks(back->Fields.StartDate), record::ticks(utc(2024, 3, 4, 14, 0)));
    for (int i = 0; i < back->Fields.BreakoutCount; ++i) {
        const BreakoutRecord &b = *back->Breakouts[i];
        if (b.Deleted == 1) {
            EXPECT_EQ(record::ticks(b.OriginalDate) / 10'000'000 / 86400,
                      record::ticks(utc(2024, 3, 18)) / 10'000'000 / 86400);
        } else {
            EXPECT_EQ(record::ticks(b.OriginalDate), record::ticks(utc(2024, 3, 25, 13, 0)));
            EXPECT_EQ(record::ticks(b.Start), record::ticks(utc(2024, 3, 26, 15, 0)));
            EXPECT_EQ(record::ticks(b.End), record::ticks(utc(2024, 3, 26, 15, 30)));
        }
    }
}

// The first two files lie on either side of the limit, one byte apart, and the third is far above
// it. That makes one plain POST and two upload sessions.
TEST_F(GraphCalendarWriter, AttachmentsGoByPostUpToThreeMillionBytesAndThroughASessionAbove) {
    QP_START_WRITER();
    Entry entry(job_->workDir(), "Files", utc(2022, 6, 1, 9), utc(2022, 6, 1, 10));
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"exact.bin", 3'000'000}, {"one-more.bin", 3'000'001}, {"large.bin", 20'000'000}};
    // Each file has a seed of its own, 1 to 3, so contents that ended up under the wrong name
    // would show.
    for (std::size_t i = 0; i < files.size(); ++i)
        entry.attachment(files[i].first, bytesOf(files[i].second, static_cast<unsigned>(i + 1)));
    EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1);
    expectCleanExchange();
    EXPECT_EQ(requestsTo("POST", "/attachments/createUploadSession"), 2U);
    std::size_t posts = 0;
    // Compares the last 12 characters, the length of "/attachments". A substring search would also
    // count the two requests for /attachments/createUploadSession.
    for (const qp::test::RecordedRequest &request : graph_->requests())
        posts += request.method == "POST" && request.path.size() > 12 &&
                 request.path.compare(request.path.size() - 12, 12, "/attachments") == 0;
    EXPECT_EQ(posts, 1U);
    const std::vector<connector::JsonPointer> events = createdEvents();
    ASSERT_EQ(events.size(), 1U);
    const cJSON *attachments = cJSON_GetObjectItemCaseSensitive(events[0].get(), "attachments");
    ASSERT_EQ(cJSON_GetArraySize(attachments), 3);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const cJSON *stored = cJSON_GetArrayItem(attachments, static_cast<int>(i));
        EXPECT_EQ(text(stored, "name"), files[i].first);
        // EXPECT_TRUE over a plain comparison, because EXPECT_EQ would print both strings on a
        // mismatch, up to 20 million bytes each.
        EXPECT_TRUE(qp::test::readFile(text(stored, "file")) == bytesOf(files[i].second, static_cast<unsigned>(i + 1)))
            << files[i].first;
    }
}

// "after": 1 lets the first create pass and refuses the second, so "Kept" is stored and "Refused"
// is not. "times": 0 keeps the attachment fault in force for every attempt, so repeating the
// request does not help.
TEST_F(GraphCalendarWriter, RefusalsOfTheEventFailItAndOfItsPartsLeaveItWritten) {
    QP_START_WRITER(R"(, "faults": [{"path": "/calendars/.*/events$", "method": "POST", "after": 1, "status": 400,
        "json": {"error": {"code": "ErrorInvalidRequest", "message": "refused"}}},
        {"path": "/events/[^/]+$", "method": "PATCH", "status": 400},
        {"path": "/attachments$", "method": "POST", "status": 500, "times": 0}])");
    Entry kept(job_->workDir(), "Kept", utc(2022, 5, 2, 9), utc(2022, 5, 2, 10));
    kept.fields().RecurType = RecurDaily;
    kept.fields().Interval = 1;
    kept.fields().Occurrences = 3;
    kept.fields().RecurrenceStartDate = utc(2022, 5, 2);
    kept.fields().UntilDate = utc(2022, 5, 4);
    kept.breakout(0, utc(2022, 5, 3, 9), utc(2022, 5, 3, 11), utc(2022, 5, 3, 12));
    kept.attachment("a.txt", "small");
    // The event stands once it is created: the refused change and the failed attachment are
    // logged, and the answer is still 1.
    EXPECT_EQ(CreateGraphEvent(state_, kept.record(), job_->workDir()), 1);
    EXPECT_NE(logLineStarting("QP Warning: unable to change time of instance on "), "");
    // The refused change leaves two lines, one with the server's error and this one, which names
    // the entry and the times so that somebody can make the change by hand.
    const std::string refusedChange = logLineStarting("QP Warning: calendar entry \"Kept\": its occurrence of ");
    EXPECT_NE(refusedChange.find("/2022 09:00:00 (UTC) was to be changed to start "), std::string::npos)
        << refusedChange;
    EXPECT_NE(refusedChange.find(", but the server refused it"), std::string::npos) << refusedChange;
    EXPECT_TRUE(logHas("QP Warning: unable to create calendar or task attachment, error 500"));

    Entry refused(job_->workDir(), "Refused", utc(2022, 6, 2, 9), utc(2022, 6, 2, 10));
    EXPECT_EQ(CreateGraphEvent(state_, refused.record(), job_->workDir()), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to create calendar event, error 400"));
    const std::string line = logLineStarting("QP Warning: calendar entry \"Refused\" was not created; the answer is "
                                             "kept in ");
    ASSERT_FALSE(line.empty());
    // The log line ends with the path of the kept answer. " kept in " is nine characters long, so
    // the path starts nine after the place where it is found. The file must hold the server's own
    // message.
    EXPECT_NE(qp::test::readFile(line.substr(line.find(" kept in ") + 9)).find("refused"), std::string::npos);
    EXPECT_EQ(createdEvents().size(), 1U);
    expectCleanExchange();
}

// How a create ends that the server refuses once its lost answers were
// looked up: the refusal line carries the create's own status (never the
// look-up's), and the create's answer is kept.
struct CreateRefusal {
    const char *name;
    const char *faults;  // the fake's "faults" for the events POST
    std::size_t posts;   // create attempts sent
    std::size_t lookUps; // look-ups between and after them
    const char *line;
    const char *kept; // text of the kept answer
};

class GraphCalendarCreateRefusal : public GraphCalendarWriter, public testing::WithParamInterface<CreateRefusal> {};

// Runs once for each CreateRefusal row, whose faults enter the fake's configuration before it
// starts. Creates and look-ups use the same calendar path and are told apart by method, POST
// against GET.
TEST_P(GraphCalendarCreateRefusal, LogsTheCreatesStatusAndKeepsItsAnswer) {
    const CreateRefusal &row = GetParam();
    QP_START_WRITER(std::string(R"(, "faults": )") + row.faults);
    Entry entry(job_->workDir(), "Refused", utc(2022, 6, 2, 9), utc(2022, 6, 2, 10));
    EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1234);
    EXPECT_EQ(logLineStarting("QP Warning: unable to create calendar event, error "), row.line);
    const std::string line = logLineStarting("QP Warning: calendar entry \"Refused\" was not created; the answer is "
                                             "kept in ");
    ASSERT_FALSE(line.empty());
    EXPECT_NE(qp::test::readFile(line.substr(line.find(" kept in ") + 9)).find(row.kept), std::string::npos);
    EXPECT_EQ(requestsTo("POST", "/calendars/AAMkTrips-id_1/events"), row.posts);
    EXPECT_EQ(requestsTo("GET", "/calendars/AAMkTrips-id_1/events"), row.lookUps);
    EXPECT_TRUE(createdEvents().empty());
    expectCleanExchange();
}

// A 400 is a definite no and ends the create at once: one POST, no look-up. A 503 leaves open
// whether the event was stored, so a look-up follows before the next attempt: 503, GET, 400 makes
// two POSTs and one GET. With 503 every time the writer gives up after four POSTs, each followed
// by its GET.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, GraphCalendarCreateRefusal,
    testing::Values(CreateRefusal{"RefusedOutright", R"([{"path": "/events$", "method": "POST", "status": 400,
            "json": {"error": {"code": "ErrorInvalidRequest", "message": "refused outright"}}}])",
                                  1, 0, "QP Warning: unable to create calendar event, error 400", "refused outright"},
                    CreateRefusal{"LostThenRefused", R"([{"path": "/events$", "method": "POST", "status": 503,
            "json": {"error": {"code": "ErrorServerBusy", "message": "busy"}}},
            {"path": "/events$", "method": "POST", "status": 400,
            "json": {"error": {"code": "ErrorInvalidRequest", "message": "refused on retry"}}}])",
                                  2, 1, "QP Warning: unable to create calendar event, error 400", "refused on retry"},
                    // The last answer is lost too: the look-up after it finds nothing,
                    // and the server's 503 is what refused the entry.
                    CreateRefusal{"LostEveryTime", R"([{"path": "/events$", "method": "POST", "status": 503, "times": 0,
            "json": {"error": {"code": "ErrorServerBusy", "message": "busy every time"}}}])",
                                  4, 4, "QP Warning: unable to create calendar event, error 503", "busy every time"}),
    [](const testing::TestParamInfo<CreateRefusal> &info) { return std::string(info.param.name); });

TEST_F(GraphCalendarWriter, ALostCreateAnswerIsLookedUpAndTheEventStoredOnce) {
    // The fake stores the event and then drops the connection, so the writer sees no answer
    // although the create succeeded.
    QP_START_WRITER(R"(, "create_answers": [{"subject": "Lost", "drop": true}])");
    Entry entry(job_->workDir(), "Lost answer", utc(2022, 6, 3, 9), utc(2022, 6, 3, 10));
    // An attachment can be posted only to an event whose id is known. Here the id can come from
    // nothing but the look-up, so the stored attachment proves that the look-up supplied it.
    entry.attachment("a.txt", "after the look-up");
    EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1);
    EXPECT_TRUE(logHas("QP Info: calendar entry \"Lost answer\" is in the target calendar although its answer was "
                       "lost"));
    EXPECT_EQ(requestsTo("POST", "/calendars/AAMkTrips-id_1/events"), 1U);
    const std::vector<connector::JsonPointer> events = createdEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(events[0].get(), "attachments")), 1);
    // No note is left behind, so the next run finds nothing in flight.
    EXPECT_FALSE(fs::exists(graphCalendarNotePath(state_)));
    expectCleanExchange();
}

TEST_F(GraphCalendarWriter, AnEventAKilledRunLeftInFlightIsNeverStoredTwice) {
    QP_START_WRITER();
    Entry first(job_->workDir(), "Stored before", utc(2022, 6, 4, 9), utc(2022, 6, 4, 10));
    // The note has to name the calendar, start, title and end just as the writer would for this
    // entry, for it is by these that the entry below is recognised. Changing the entry's times or
    // title means changing the note.
    GraphMessageNote note =
        makeGraphMessageNote("calendar AAMkTrips-id_1", "2022-06-04T09:00:00", "Stored before", "2022-06-04T10:00:00");
    // An earlier run that was killed after its create reached the server.
    EXPECT_EQ(CreateGraphEvent(state_, first.record(), job_->workDir()), 1);
    ASSERT_EQ(createdEvents().size(), 1U);
    // The finished create above has stored the event; putting the note down by hand brings back
    // the state of a run that stopped before it learned the answer. The note has no created id
    // yet.
    ASSERT_TRUE(writeGraphMessageNote(graphCalendarNotePath(state_), note));
    Entry again(job_->workDir(), "Stored before", utc(2022, 6, 4, 9), utc(2022, 6, 4, 10));
    EXPECT_EQ(CreateGraphEvent(state_, again.record(), job_->workDir()), 1);
    EXPECT_TRUE(logHas("QP Info: calendar entry \"Stored before\" is in the target calendar already; it is not "
                       "created again"));
    EXPECT_EQ(createdEvents().size(), 1U);

    // Killed while its occurrences were applied: the partial event goes and
    // the event is made again whole.
    const std::string firstId = text(createdEvents()[0].get(), "id");
    // With an id in it the note says something else: the create was answered, but the work on the
    // event after it was not finished.
    note.createdId = firstId;
    ASSERT_TRUE(writeGraphMessageNote(graphCalendarNotePath(state_), note));
    Entry whole(job_->workDir(), "Stored before", utc(2022, 6, 4, 9), utc(2022, 6, 4, 10));
    EXPECT_EQ(CreateGraphEvent(state_, whole.record(), job_->workDir()), 1);
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1U);
    // Two files, since the fake keeps event-1.json of the deleted event beside the new
    // event-2.json. The calendar itself, asked below, lists one event.
    EXPECT_EQ(createdEvents().size(), 2U);
    EXPECT_FALSE(fs::exists(graphCalendarNotePath(state_)));
    RequestUrl url(graphBase(state_, "v1.0"));
    url.path("/users").segment(state_.logon.gGraphUser).path("/calendars/AAMkTrips-id_1/events");
    GraphPage page = getGraphPage(state_, url.text());
    EXPECT_EQ(cJSON_GetArraySize(page.value()), 1);
    expectCleanExchange();
}

TEST_F(GraphCalendarWriter, UnderD207AnotherOrganizersMeetingIsNotSent) {
    QP_START_WRITER();
    state_.settings.d207 = true;
    Entry other(job_->workDir(), "Their meeting", utc(2022, 6, 5, 9), utc(2022, 6, 5, 10));
    (void)record::setText(other.fields().OrganizerAddress, "bob@contoso.example");
    other.recipient("ann@contoso.example");
    // 0 stands apart from 1 for created and 1234 for failed: the meeting is passed over on
    // purpose. The single POST counted further down belongs to the user's own meeting.
    EXPECT_EQ(CreateGraphEvent(state_, other.record(), job_->workDir()), 0);
    EXPECT_TRUE(logHas("Not migrating meeting 'Their meeting' because user is not the organizer"));
    Entry own(job_->workDir(), "Own meeting", utc(2022, 6, 5, 11), utc(2022, 6, 5, 12));
    (void)record::setText(own.fields().OrganizerAddress, "Ann@Contoso.example");
    own.recipient("bob@contoso.example");
    EXPECT_EQ(CreateGraphEvent(state_, own.record(), job_->workDir()), 1);
    EXPECT_EQ(requestsTo("POST", "/events"), 1U);
    ASSERT_EQ(createdEvents().size(), 1U);
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(createdEvents()[0].get(), "event"), "subject"), "Own meeting");
    expectCleanExchange();
}

TEST_F(GraphCalendarWriter, D339PostsToTheGroupCalendar) {
    QP_START_WRITER();
    state_.settings.gGroupId = "group-1";
    Entry entry(job_->workDir(), "Team day", utc(2022, 6, 6, 9), utc(2022, 6, 6, 17));
    // CreateGroupEvent answers 0 for a created event, where CreateGraphEvent answers 1; a refusal
    // is 1234 from both.
    EXPECT_EQ(CreateGroupEvent(state_, entry.record(), job_->workDir()), 0);
    EXPECT_EQ(requestsTo("POST", "/v1.0/groups/group-1/calendar/events"), 1U);
    ASSERT_EQ(createdEvents().size(), 1U);
    EXPECT_EQ(text(createdEvents()[0].get(), "calendar"), "group:group-1");

    // The fake was started with group-1 as its one group, so this id brings a 404.
    state_.settings.gGroupId = "no-such-group";
    Entry refused(job_->workDir(), "Nowhere", utc(2022, 6, 7, 9), utc(2022, 6, 7, 17));
    EXPECT_EQ(CreateGroupEvent(state_, refused.record(), job_->workDir()), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to create group calendar event, error 404"));
    expectCleanExchange();
}

// In EWS mode with a group named and no target folder, the mail writer
// sends a calendar entry to the group's calendar and a mail item as a new
// conversation of the group, each counted written; a group Graph does not
// know fails both.
TEST_F(GraphCalendarWriter, InEwsModeTheMailWriterSendsGroupItemsToTheGroup) {
    QP_START_WRITER();
    state_.settings.gUseGraph = false;
    // Both target ids are emptied, the Graph one and the EWS one, so that the group is the one
    // destination left for WriteMsg.
    state_.target.gGraphTargetFolderId.clear();
    state_.target.gTargetFolderId.clear();
    state_.settings.gGroupId = "group-1";
    Entry entry(job_->workDir(), "Offsite", utc(2022, 6, 8, 9), utc(2022, 6, 8, 17));
    // Object type 2 sends the record down the calendar path. The mail entries below leave the
    // field at zero, and their title and times are empty because a mail item is known here by its
    // subject.
    entry.fields().ObjectType = 2;
    EXPECT_EQ(WriteMsg(state_, entry.record(), job_->workDir()), 0);
    Entry mail(job_->workDir(), "", FILETIME{}, FILETIME{});
    (void)record::setText(mail.fields().Subject, "Agenda for the offsite");
    EXPECT_EQ(WriteMsg(state_, mail.record(), job_->workDir()), 0);
    EXPECT_EQ(requestsTo("POST", "/v1.0/groups/group-1/calendar/events"), 1U);
    EXPECT_EQ(requestsTo("POST", "/v1.0/groups/group-1/conversations"), 1U);
    const std::vector<connector::JsonPointer> events = createdEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(text(events[0].get(), "calendar"), "group:group-1");
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(events[0].get(), "event"), "subject"), "Offsite");
    // Compared as a whole, so the request may hold nothing beyond the topic and one thread with
    // one empty post; the record has no parts to fill that post. The file has one line for each
    // conversation, and the closing newline belongs to it.
    EXPECT_EQ(qp::test::readFile(created_ + "conversations.jsonl"),
              R"({"group": "group-1", "conversation": {"topic": "Agenda for the offsite", "threads": [{"posts": )"
              R"([{}]}]}})"
              "\n");

    state_.settings.gGroupId = "no-such-group";
    Entry lost(job_->workDir(), "Nowhere", utc(2022, 6, 9, 9), utc(2022, 6, 9, 17));
    lost.fields().ObjectType = 2;
    EXPECT_EQ(WriteMsg(state_, lost.record(), job_->workDir()), 1234);
    Entry lostMail(job_->workDir(), "", FILETIME{}, FILETIME{});
    (void)record::setText(lostMail.fields().Subject, "Nobody reads this");
    EXPECT_EQ(WriteMsg(state_, lostMail.record(), job_->workDir()), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to create group calendar event, error 404"));
    EXPECT_TRUE(logHas("QP Warning: unable to create group conversation, error 404"));
    // The refusals must come from the server: with a group named, the missing target folder is no
    // reason to fail.
    EXPECT_FALSE(logHas("QP Warning: no target folder found"));
    expectCleanExchange();
}

TEST_F(GraphCalendarWriter, AnOnlineMeetingInEwsModeLandsInTheCalendarOfItsTranslatedId) {
    QP_START_WRITER();
    state_.settings.gUseGraph = false;
    state_.settings.d330 = true;
    state_.target.gGraphTargetFolderId.clear();
    // The two forms differ in two characters: "/" becomes "-" and "+" becomes "_", which turns
    // AAMkTrips/id+1 into the AAMkTrips-id_1 the fake was given.
    state_.target.gTargetFolderId = "AAMkTrips/id+1"; // the EWS form of the Trips calendar's id
    for (const char *title : {"Call one", "Call two"}) {
        Entry entry(job_->workDir(), title, utc(2022, 6, 8, 9), utc(2022, 6, 8, 10));
        entry.fields().IsOnlineMeeting = 1;
        EXPECT_EQ(CreateGraphEvent(state_, entry.record(), job_->workDir()), 1) << title;
    }
    // Two meetings but one translation: the id found for the first is kept and used again for the
    // second.
    EXPECT_EQ(requestsTo("POST", "/translateExchangeIds"), 1U);
    EXPECT_EQ(requestsTo("POST", "/calendars/AAMkTrips-id_1/events"), 2U);
    const std::vector<connector::JsonPointer> events = createdEvents();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(text(cJSON_GetObjectItemCaseSensitive(events[1].get(), "event"), "onlineMeetingProvider"),
              "teamsForBusiness");
}

// Without a translated id there is no calendar to address, so the entry fails before any create is
// sent. The count of zero POSTs to /events shows that it is not put into some other calendar
// instead.
TEST_F(GraphCalendarWriter, AnOnlineMeetingWhoseCalendarIdCannotBeTranslatedFails) {
    QP_START_WRITER(R"(, "faults": [{"path": "translateExchangeIds", "method": "POST", "status": 403}])");
    state_.settings.gUseGraph = false;
    state_.settings.d330 = true;
    state_.target.gGraphTargetFolderId.clear();
    state_.target.gTargetFolderId = "AAMkOther";
    Entry refused(job_->workDir(), "Call three", utc(2022, 6, 8, 11), utc(2022, 6, 8, 12));
    refused.fields().IsOnlineMeeting = 1;
    EXPECT_EQ(CreateGraphEvent(state_, refused.record(), job_->workDir()), 1234);
    EXPECT_TRUE(logHas("QP Warning: unable to translate the target calendar's EWS id for Microsoft Graph, error 403"));
    EXPECT_EQ(requestsTo("POST", "/events"), 0U);
}

} // namespace
} // namespace qp::ews::test
