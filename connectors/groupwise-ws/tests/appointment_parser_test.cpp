// The appointment parser on stored answers, as a table of items and what
// the record holds after them: all-day rules (date-only values, startDay
// and endDay, reminder notes), busy state, alarm, organizer and attendees,
// the recurrence rule under /D127 (GroupWise's months from 0, the last
// week, no end, weekdays), a task in the calendar list; then the series
// instances saved under /D127, rules that never end, and HtmlToText.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/appointment_parser.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/html_to_text.h"
#include "connectors/groupwise-ws/recurring_series.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// Wraps the fields of one item in a complete answer whose status code is 0. The item's type is
// gwt:Appointment whatever it holds, so the task case has to be told by its dueDate and missing
// times, not by its type.
std::string itemAnswer(const std::string &inner) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getItemResponse>"
           "<gwm:item xsi:type=\"gwt:Appointment\">" +
           inner +
           "</gwm:item><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getItemResponse>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Closes the rule properly. The case of the rule without end tags writes its own text for that
// reason.
std::string rule(const std::string &inner) { return "<gwt:rrule>" + inner + "</gwt:rrule>"; }

SYSTEMTIME utcOf(FILETIME time) {
    SYSTEMTIME out{};
    // EXPECT and not ASSERT, because ASSERT needs a void function. After a failed conversion the
    // test goes on with the zeroed time and is marked as failed.
    EXPECT_TRUE(platform::fileTimeToSystemTime(time, &out));
    return out;
}

// "YYYY-MM-DD hh:mm" of a FILETIME.
std::string dateText(FILETIME time) {
    const SYSTEMTIME t = utcOf(time);
    // Five WORD fields of at most 5 digits, 4 separators and the NUL make 30 bytes, so 32 hold
    // even senseless values.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

// One state and one record serve all reads of a test. read() empties the record before each parse,
// but the state keeps its switches and its series table from one read to the next, which the
// series tests rely on and the table test has to reset.
class AppointmentParser : public ::testing::Test {
protected:
    void SetUp() override {
        // The parser takes its directory from the session. It must be the job's own, because the
        // tests look for part files and series files there.
        state_.session.workDir = job_.workDir();
        // The user is Ann, so the meeting that Bob organizes below is another's meeting to her.
        state_.session.UserEmail = "ann@example.org";
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
    }
    void TearDown() override {
        (void)com_Deallocate(record_.get(), job_.workDir().c_str());
        // The series need both arguments: their entries stand in the state, their ids in one file
        // per key in the work directory.
        clearSeries(state_.reading.series, job_.workDir());
    }

    // Reads the item of `inner`; an empty `inner` gives an answer without
    // an item.
    AppointmentResult read(const std::string &inner, const std::string &id = "I1.po1.100", bool saved = false) {
        (void)com_Deallocate(record_.get(), job_.workDir().c_str());
        // Zeroed after com_Deallocate and before com_ResetObject. Zeroing first would lose the
        // part and recipient pointers of the item read before.
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        const std::string path = job_.workDir() + "cal.xml";
        writeLaidOutAnswer(path, inner.empty() ? "<gwm:getItemResponse><gwm:status><gwt:code>59921</gwt:code>"
                                                 "</gwm:status></gwm:getItemResponse>"
                                               : itemAnswer(inner));
        // `id` is what the caller believes the item to be. When the answer has its own gwt:id,
        // that one counts: the series test reads I2.po1.100 with the default `id`, and I2.po1.100
        // is what lands in the series file.
        return ParseAppointment(state_, *record_, path, saved, id);
    }
    // Refers into record_, so after another read() it shows the newer item.
    const ItemFields &fields() const { return record_->Fields; }

    // Declared first and so destroyed last: the state and the record go while the job still
    // exists.
    qp::test::EngineJob job_;
    GwsState state_;
    std::unique_ptr<MessageRecord> record_ = std::make_unique<MessageRecord>();
};

// One row of the table: the fields of an item, the switch they are read under, the result and what
// the record must hold then.
struct Case {
    const char *name;
    std::string inner;
    bool series; // /D127
    AppointmentResult result;
    // Null where the result is Task or Unreadable, as the test says nothing about the record then.
    std::function<void(const MessageRecord &)> check;
};

TEST_F(AppointmentParser, FieldsOfItems) {
    // Timed values of one hour on 4 July 2021. The yearly rule without a month takes its month 7
    // and day 4 from this start.
    const std::string times = "<gwt:startDate>2021-07-04T08:30:00Z</gwt:startDate>"
                              "<gwt:endDate>2021-07-04T09:30:00Z</gwt:endDate>";
    // No row has a recurrenceKey. That is why rows with `series` set come back as Ready with the
    // rule in the record, and not as SavedInstance.
    const std::vector<Case> cases = {
        {"date-only start, date-time end: not all-day",
         "<gwt:startDate>2021-07-04</gwt:startDate><gwt:endDate>2021-07-04T10:00:00Z</gwt:endDate>", false,
         AppointmentResult::Ready,
         [](const MessageRecord &r) {
             // The form of the end decides here: a clock time in the end keeps the item timed
             // although the start is a bare date. The next case is the reverse.
             EXPECT_EQ(record::get(r.Fields.AllDay), 0);
             // A bare date is stored as 12:00 UTC of that day. The end keeps its own 10:00, so it
             // comes before the start here and is not moved.
             EXPECT_EQ(dateText(r.Fields.StartDate), "2021-07-04 12:00");
             EXPECT_EQ(dateText(r.Fields.EndDate), "2021-07-04 10:00");
         }},
        {"date-time start, date-only end: all-day",
         "<gwt:startDate>2021-07-04T10:00:00Z</gwt:startDate><gwt:endDate>2021-07-05</gwt:endDate>", false,
         AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.AllDay), 1);
             // ApptType changes together with AllDay, so a change to the all-day rule has to keep
             // both in step.
             EXPECT_EQ(record::get(r.Fields.ApptType), 2);
         }},
        {"all-day event: startDay and endDay replace the times",
         "<gwt:startDate>2021-07-03T22:00:00Z</gwt:startDate><gwt:endDate>2021-07-04T22:00:00Z</gwt:endDate>"
         "<gwt:startDay>2021-07-04</gwt:startDay><gwt:endDay>2021-07-05</gwt:endDay>"
         "<gwt:allDayEvent>1</gwt:allDayEvent>",
         false, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.AllDay), 1);
             // The startDate, 22:00 UTC on 3 July, is midnight of 4 July two hours east of UTC.
             // Taking the day from it would give 3 July; startDay names the day itself and is
             // stored at noon.
             EXPECT_EQ(dateText(r.Fields.StartDate), "2021-07-04 12:00");
             EXPECT_EQ(dateText(r.Fields.EndDate), "2021-07-05 12:00");
         }},
        {"no dates: the begin date, the end the start",
         "<gwt:subject>Note</gwt:subject><gwt:begins>2021-02-01T07:00:00Z</gwt:begins>", false,
         AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(dateText(r.Fields.StartDate), "2021-02-01 07:00");
             // Without an end the start is copied, giving an item of no length instead of an empty
             // end time.
             EXPECT_EQ(dateText(r.Fields.EndDate), "2021-02-01 07:00");
         }},
        {"reminder note: all day and free",
         times + "<gwt:viewName>Personal Reminder</gwt:viewName><gwt:acceptLevel>Busy</gwt:acceptLevel>", false,
         AppointmentResult::Ready,
         [](const MessageRecord &r) {
             // The view name outweighs both other hints: `times` has clock times, which alone mean
             // a timed item, and the accept level says Busy, yet the item is all-day and its busy
             // state 0.
             EXPECT_EQ(record::get(r.Fields.AllDay), 1);
             EXPECT_EQ(record::get(r.Fields.BusyStatus), 0);
         }},
        {"title, place, alarm, busy state, importance, uid, zone",
         "<gwt:subject>Review</gwt:subject>" + times +
             "<gwt:acceptLevel>OutOfOffice</gwt:acceptLevel><gwt:alarm enabled=\"1\">900</gwt:alarm>"
             "<gwt:place>Room 4</gwt:place><gwt:options><gwt:priority>High</gwt:priority></gwt:options>"
             "<gwt:iCalId>uid-7@example.org</gwt:iCalId><gwt:timezone><gwt:standard><gwt:name>Europe/Paris"
             "</gwt:name><gwt:offset>3600</gwt:offset></gwt:standard></gwt:timezone>",
         false, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::text(r.Fields.Title), "Review");
             EXPECT_EQ(record::text(r.Fields.Location), "Room 4");
             EXPECT_EQ(record::get(r.Fields.BusyStatus), 3);
             EXPECT_EQ(record::get(r.Fields.ReminderSet), 1);
             // The alarm is in seconds and the record in minutes: 900 / 60 = 15.
             EXPECT_EQ(record::get(r.Fields.ReminderPeriod), 15);
             EXPECT_EQ(record::get(r.Fields.Importance), 2);
             EXPECT_EQ(record::text(r.Fields.UID), "uid-7@example.org");
             // The zone's name is the one inside gwt:standard; the offset of 3600 beside it is not
             // checked here.
             EXPECT_EQ(record::text(r.Fields.TimeZoneName), "Europe/Paris");
         }},
        {"an alarm switched off sets no reminder", times + "<gwt:alarm enabled=\"0\">900</gwt:alarm>", false,
         AppointmentResult::Ready, [](const MessageRecord &r) { EXPECT_EQ(record::get(r.Fields.ReminderSet), 0); }},
        {"organizer and attendees with their replies",
         times +
             "<gwt:distribution><gwt:from><gwt:displayName>Bob Ray</gwt:displayName><gwt:email>bob@example.org"
             "</gwt:email></gwt:from><gwt:recipients><gwt:recipient><gwt:displayName>Ann Lee</gwt:displayName>"
             "<gwt:email>ann@example.org</gwt:email><gwt:recipientStatus><gwt:accepted>2021-01-01T00:00:00Z"
             "</gwt:accepted></gwt:recipientStatus></gwt:recipient><gwt:recipient><gwt:displayName>Cy</gwt:displayName>"
             "<gwt:email>cy@example.org</gwt:email><gwt:distType>CC</gwt:distType><gwt:recipientStatus>"
             "<gwt:declined>2021-01-01T00:00:00Z</gwt:declined></gwt:recipientStatus></gwt:recipient>"
             "<gwt:recipient><gwt:displayName>Di</gwt:displayName><gwt:email>di@example.org</gwt:email>"
             "</gwt:recipient><gwt:recipient><gwt:displayName>Bob Ray</gwt:displayName><gwt:email>bob@example.org"
             "</gwt:email></gwt:recipient></gwt:recipients></gwt:distribution>",
         false, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::text(r.Fields.OrganizerName), "Bob Ray");
             EXPECT_EQ(record::text(r.Fields.OrganizerAddress), "bob@example.org");
             EXPECT_EQ(record::get(r.Fields.IsOrganizer), 0);
             // ASSERT, because the loop below follows four recipient pointers.
             ASSERT_EQ(record::get(r.Fields.RecipientCount), 4);
             // Ann and Di have no distType and get 3, Cy is CC and gets 11. Bob has no distType
             // either but his address is that of gwt:from, which makes him 31, the organizer among
             // the attendees.
             const int types[] = {3, 11, 3, 31};
             // Accepted gives 1 and declined 2. Di and Bob have no recipientStatus and get 1 too,
             // so a 1 alone does not prove that somebody accepted.
             const int statuses[] = {1, 2, 1, 1}; // no reply to another's meeting: 1
             for (int i = 0; i < 4; ++i) {
                 EXPECT_EQ(record::get(r.Recipients[i]->Type), types[i]) << i;
                 EXPECT_EQ(record::get(r.Recipients[i]->Status), statuses[i]) << i;
             }
         }},
        {"a task in the calendar list", "<gwt:subject>Do it</gwt:subject><gwt:dueDate>2021-07-04</gwt:dueDate>", false,
         AppointmentResult::Task, nullptr},
        {"no item in the answer", "", false, AppointmentResult::Unreadable, nullptr},
        {"without /D127 the rule is not read",
         times + rule("<gwt:frequency>Weekly</gwt:frequency><gwt:count>4</gwt:count>"), false, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             // The rule leaves no trace in the record, not even its count of 4.
             EXPECT_EQ(record::get(r.Fields.RecurType), 0);
             EXPECT_EQ(record::get(r.Fields.Occurrences), 0);
         }},
        {"monthly on the second Tuesday",
         times + rule("<gwt:frequency>Monthly</gwt:frequency><gwt:count>6</gwt:count><gwt:byDay>"
                      "<gwt:day occurrence=\"2\">Tuesday</gwt:day></gwt:byDay>"),
         true, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             // A monthly rule with byDay is type 4 and uses Index and DaysOfWeek; with byMonthDay
             // it is type 3 and uses Day.
             EXPECT_EQ(record::get(r.Fields.RecurType), 4);
             EXPECT_EQ(record::get(r.Fields.Index), 2);
             // One bit for each weekday. The cases here show Monday 2, Tuesday 4, Wednesday 8 and
             // Friday 32.
             EXPECT_EQ(record::get(r.Fields.DaysOfWeek), 4);
             EXPECT_EQ(record::get(r.Fields.Occurrences), 6);
             // EndType 0 goes with a count, 1 with an until date and 2 with neither.
             EXPECT_EQ(record::get(r.Fields.EndType), 0);
             // The rule names no interval, and 1 is filled in, not 0.
             EXPECT_EQ(record::get(r.Fields.Interval), 1);
         }},
        {"monthly on the last Friday",
         times + rule("<gwt:frequency>Monthly</gwt:frequency><gwt:byDay><gwt:day occurrence=\"-1\">Friday"
                      "</gwt:day></gwt:byDay>"),
         true, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.RecurType), 4);
             // An occurrence of -1, the last one in the month, is stored as 5. The record has no
             // negative index.
             EXPECT_EQ(record::get(r.Fields.Index), 5);
             EXPECT_EQ(record::get(r.Fields.DaysOfWeek), 32);
         }},
        {"monthly on day 15 every 2 months until a date",
         times + rule("<gwt:frequency>Monthly</gwt:frequency><gwt:until>2021-12-31</gwt:until><gwt:interval>2"
                      "</gwt:interval><gwt:byMonthDay><gwt:day>15</gwt:day></gwt:byMonthDay>"),
         true, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.RecurType), 3);
             EXPECT_EQ(record::get(r.Fields.Day), 15);
             EXPECT_EQ(record::get(r.Fields.Interval), 2);
             EXPECT_EQ(record::get(r.Fields.EndType), 1);
             // A date-only until is stored at noon like the date-only start and end.
             EXPECT_EQ(dateText(r.Fields.UntilDate), "2021-12-31 12:00");
         }},
        {"yearly in February (month 1 counted from 0)",
         times + rule("<gwt:frequency>Yearly</gwt:frequency><gwt:byMonthDay><gwt:day>20</gwt:day></gwt:byMonthDay>"
                      "<gwt:byMonth><gwt:month>1</gwt:month></gwt:byMonth>"),
         true, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.RecurType), 1);
             // The answer counts months from 0 and the record from 1: 1 + 1 = 2, February.
             EXPECT_EQ(record::get(r.Fields.Month), 2);
             EXPECT_EQ(record::get(r.Fields.Day), 20);
         }},
        {"yearly without month: the start's day and month",
         times + rule("<gwt:frequency>Yearly</gwt:frequency><gwt:count>3</gwt:count>"), true, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.RecurType), 1);
             // July taken from the start is already counted from 1. Adding one here as for byMonth
             // would give August.
             EXPECT_EQ(record::get(r.Fields.Month), 7);
             EXPECT_EQ(record::get(r.Fields.Day), 4);
         }},
        {"neither until nor count: no end", times + rule("<gwt:frequency>Weekly</gwt:frequency>"), true,
         AppointmentResult::Ready,
         [](const MessageRecord &r) {
             EXPECT_EQ(record::get(r.Fields.RecurType), 5);
             EXPECT_EQ(record::get(r.Fields.EndType), 2);
         }},
        {"daily on weekdays: every weekday",
         times + rule("<gwt:frequency>Daily</gwt:frequency><gwt:byDay><gwt:day>Monday</gwt:day><gwt:day>Friday"
                      "</gwt:day></gwt:byDay>"),
         true, AppointmentResult::Ready,
         [](const MessageRecord &r) {
             // Daily with a byDay list becomes type 7 instead of a plain daily rule.
             EXPECT_EQ(record::get(r.Fields.RecurType), 7);
             // Monday 2 + Friday 32 = 34. The mask holds the days the answer names and is not
             // filled up to the five working days.
             EXPECT_EQ(record::get(r.Fields.DaysOfWeek), 34);
         }},
        {"a rule without end tags reads to the end of the answer",
         times + "<gwt:rrule><gwt:frequency>Weekly<gwt:byDay><gwt:day>Sunday", true, AppointmentResult::Ready,
         [](const MessageRecord &r) { EXPECT_EQ(record::get(r.Fields.RecurType), 5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, because the state outlives the row and the switch of the row before
        // would still hold.
        state_.switches.recurrenceSeries = c.series;
        // EXPECT lets the rows after a failed one run; the trace above names the row.
        EXPECT_EQ(read(c.inner), c.result);
        if (c.check)
            c.check(*record_);
    }
}

// A long rule must neither overflow nor end the reading early: repeated days fold into one mask,
// and the fields after the rule are still found.
TEST_F(AppointmentParser, ARuleOfTenThousandDayLines) {
    std::string days;
    // Even numbers give the third Wednesday, odd ones a Monday without an occurrence. The last
    // line, 9999, is therefore a Monday.
    for (int i = 0; i < 10'000; ++i)
        days += i % 2 ? "<gwt:day>Monday</gwt:day>" : "<gwt:day occurrence=\"3\">Wednesday</gwt:day>";
    state_.switches.recurrenceSeries = true;
    EXPECT_EQ(read("<gwt:startDate>2021-07-04T08:30:00Z</gwt:startDate>" +
                   rule("<gwt:frequency>Monthly</gwt:frequency><gwt:byDay>" + days + "</gwt:byDay>") +
                   "<gwt:place>After</gwt:place>"),
              AppointmentResult::Ready);
    EXPECT_EQ(record::get(fields().RecurType), 4);
    // Still 3 although the last day line has no occurrence: such a line does not reset the index.
    EXPECT_EQ(record::get(fields().Index), 3);
    EXPECT_EQ(record::get(fields().DaysOfWeek), 2 | 8);
    // The place comes after the rule in the answer, so it is found only if reading resumed at the
    // right line.
    EXPECT_EQ(record::text(fields().Location), "After");
}

TEST_F(AppointmentParser, OrganizerIdentityMarksTheUsersOwnMeetings) {
    // Differs from the address in the answer by case alone, and still matches.
    state_.switches.OrganizerIdentity = "ANN@example.org";
    EXPECT_EQ(read("<gwt:distribution><gwt:from><gwt:displayName>Ann Lee</gwt:displayName><gwt:email>"
                   "ann@example.org</gwt:email></gwt:from></gwt:distribution>"),
              AppointmentResult::Ready);
    EXPECT_EQ(record::get(fields().IsOrganizer), 1);
    state_.switches.OrganizerIdentity = "Bob";
    EXPECT_EQ(read("<gwt:distribution><gwt:from><gwt:displayName>Ann Lee</gwt:displayName><gwt:email>"
                   "ann@example.org</gwt:email></gwt:from></gwt:distribution>"),
              AppointmentResult::Ready);
    // The sender is the session's own UserEmail here. With an identity set that fits neither name
    // nor address, the meeting is not the user's, so the switch outweighs the session's address.
    EXPECT_EQ(record::get(fields().IsOrganizer), 0);
}

TEST_F(AppointmentParser, FirstMessagePartIsTheBody) {
    // "Agenda\n" and a second part that is not read.
    EXPECT_EQ(read("<gwt:message><gwt:part contentType=\"text/plain\" length=\"7\">QWdlbmRhCg==</gwt:part>"
                   "<gwt:part contentType=\"text/plain\" length=\"3\">eHl6</gwt:part></gwt:message>"),
              AppointmentResult::Ready);
    // ASSERT guards the use of Parts[0] below.
    ASSERT_EQ(record::get(fields().PartCount), 1);
    EXPECT_EQ(record::text(record_->Parts[0]->Name), "Message Text");
    EXPECT_EQ(record::get(record_->Parts[0]->Kind), PartText);
    EXPECT_EQ(record::get(record_->Parts[0]->Size), 7u);
    // The file has 8 bytes and the record says 7: the line feed added after the body is not
    // counted in Size. Message number and part index are both 0 here.
    EXPECT_EQ(qp::test::readFile(record::partFileName(job_.workDir(), 0, 0)), "Agenda\n\n");
    // A body of one line feed is no body.
    EXPECT_EQ(read("<gwt:message><gwt:part contentType=\"text/plain\">Cg==</gwt:part></gwt:message>"),
              AppointmentResult::Ready);
    EXPECT_EQ(record::get(fields().PartCount), 0);
}

// Under /D127 the instances of a series are saved by their key: each id
// in the series file, the table counting them, a changed instance marking
// the series; a saved-series read and an item without key are for writing.
TEST_F(AppointmentParser, SeriesInstancesAreSaved) {
    state_.switches.recurrenceSeries = true;
    // The key turns an item with a rule into an instance of a series; the rule alone does not, as
    // the last read of this test shows.
    const std::string series = rule("<gwt:frequency>Weekly</gwt:frequency><gwt:count>4</gwt:count>") +
                               "<gwt:recurrenceKey>4711</gwt:recurrenceKey>";
    // Equal times of creation and change mean an instance nobody has touched.
    const std::string same = "<gwt:modified>2021-01-01T00:00:00Z</gwt:modified><gwt:created>2021-01-01T00:00:00Z"
                             "</gwt:created>";
    EXPECT_EQ(read("<gwt:id>I1.po1.100</gwt:id>" + same + "<gwt:subject>Sync</gwt:subject>" + series),
              AppointmentResult::SavedInstance);
    // The rule stays out of the record of a saved instance. Its count of 4 goes to the table
    // entry, checked below.
    EXPECT_EQ(record::get(fields().RecurType), 0);
    EXPECT_EQ(record::text(fields().SeriesKey), "4711");
    ASSERT_EQ(state_.reading.series.entries.size(), 1u);
    EXPECT_EQ(state_.reading.series.entries[0].InstanceCount, 1);
    EXPECT_EQ(read("<gwt:id>I2.po1.100</gwt:id>" + same + series), AppointmentResult::SavedInstance);
    // The second instance has the same key and joins the first entry instead of opening another.
    ASSERT_EQ(state_.reading.series.entries.size(), 1u);
    // A copy, so the checks on it are not touched by later reads.
    SeriesEntry entry = state_.reading.series.entries[0];
    EXPECT_EQ(entry.SeriesKey, 4711u);
    EXPECT_EQ(entry.InstanceCount, 2);
    EXPECT_EQ(entry.Occurrences, 4);
    EXPECT_EQ(entry.FirstItemId, "I1.po1.100");
    EXPECT_FALSE(entry.HasBreakout);
    // One id on each line, in the order the instances were read.
    EXPECT_EQ(qp::test::readFile(seriesFilePath(job_.workDir(), 4711)), "I1.po1.100\nI2.po1.100\n");
    EXPECT_TRUE(job_.logHas("Instance: subject=Sync, MsgId=I1.po1.100, rkey=4711, createdDate=2021-01-01T00:00:00Z, "
                            "modifiedDate=2021-01-01T00:00:00Z, isBreakout=0"));

    EXPECT_EQ(read("<gwt:id>I3.po1.100</gwt:id><gwt:modified>2021-01-02T00:00:00Z</gwt:modified><gwt:created>"
                   "2021-01-01T00:00:00Z</gwt:created>" +
                   series),
              AppointmentResult::SavedInstance);
    // Changed a day after it was created. The mark is on the entry, so it holds for the series and
    // not for this instance alone.
    EXPECT_TRUE(state_.reading.series.entries[0].HasBreakout);
    EXPECT_FALSE(writesAsOneEntry(state_.reading.series.entries[0]));

    // The series step's own read, and an item without key, are written.
    EXPECT_EQ(read("<gwt:id>I1.po1.100</gwt:id>" + series, "I1.po1.100", true), AppointmentResult::Ready);
    // With `saved` set the same item yields its rule, which the first pass had kept back. Saving
    // it again would count the instance twice and never write the series.
    EXPECT_EQ(record::get(fields().RecurType), 5);
    EXPECT_EQ(record::get(fields().Occurrences), 4);
    EXPECT_EQ(read("<gwt:id>I9.po1.100</gwt:id>" + rule("<gwt:frequency>Daily</gwt:frequency>")),
              AppointmentResult::Ready);
    // Three instances were saved before; neither the saved read nor the item without a key has
    // added to the count.
    EXPECT_EQ(state_.reading.series.entries[0].InstanceCount, 3);
}

TEST_F(AppointmentParser, AFullSeriesTableOrAnUnwritableSeriesFileWritesTheInstanceAlone) {
    state_.switches.recurrenceSeries = true;
    // Fills the table to its limit with keys from 1 up. The key 99999 read next is not among them,
    // so it would need a new entry.
    for (std::uint32_t key = 1; key <= SeriesTable::kMaxEntries; ++key)
        state_.reading.series.entries.push_back({key, 2, "X", 1, false});
    EXPECT_EQ(read("<gwt:id>I5.po1.100</gwt:id><gwt:recurrenceKey>99999</gwt:recurrenceKey>" +
                   rule("<gwt:frequency>Daily</gwt:frequency><gwt:count>2</gwt:count>")),
              AppointmentResult::Ready);
    // The rule is dropped with the warning. Written with it, each instance of the series would
    // repeat the whole series.
    EXPECT_EQ(record::get(fields().RecurType), 0);
    // The empty brackets are the subject, which this item does not have.
    EXPECT_TRUE(job_.logHas("QP Warning: more than 30000 recurring series in the folder; the instance I5.po1.100 () of "
                            "series 99999 is written alone"));
    // Makes room again, so that the next read can fail for its file alone and not for a full
    // table.
    state_.reading.series.entries.clear();

    // The series file's name is taken by a folder: it cannot be written.
    std::filesystem::create_directories(seriesFilePath(job_.workDir(), 77));
    EXPECT_EQ(read("<gwt:id>I6.po1.100</gwt:id><gwt:recurrenceKey>77</gwt:recurrenceKey>"), AppointmentResult::Ready);
    EXPECT_EQ(record::get(fields().RecurType), 0);
    // No entry stays behind for an id that could not be written; otherwise the table would count
    // an instance its file does not have.
    EXPECT_TRUE(state_.reading.series.entries.empty());
    // Works on an empty folder and throws on a filled one, so it also shows that nothing was put
    // inside.
    std::filesystem::remove(seriesFilePath(job_.workDir(), 77));
}

struct HtmlCase {
    const char *name;
    std::string html, text;
};

TEST(HtmlToText, Table) {
    qp::test::EngineJob job;
    // One character past the 120 after which a line may break. The run itself has no blank and is
    // left whole; the break takes the place of the blank that follows it.
    const std::string long121(121, 'x');
    // An unknown reference such as &eacute; loses its name but leaves its semicolon. The NUL case
    // gives its length of 3, because a string built from the bare literal would end at the NUL.
    const std::vector<HtmlCase> cases = {
        {"tags dropped, breaks kept", "<html><body><p>One</p>Two<br>Three</div>\r\n</body></html>",
         "One\r\nTwo\r\nThree\r\n"},
        {"style blocks dropped", "<style type=\"text/css\">p { color: red }</style>Text", "Text"},
        {"references", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;&nbsp;f &eacute;", "a & b <c> \"d\" 'e' f ;"},
        {"a reference ended by a tag swallows the \"<\"", "x &amp<b>y", "x &b>y"},
        {"NUL bytes dropped", std::string("a\0b", 3), "ab"},
        {"long lines break at a blank after 120 characters", long121 + " next word", long121 + "\r\nnext word"},
        {"an unended tag", "before <b never ends", "before "},
    };
    for (const HtmlCase &c : cases) {
        SCOPED_TRACE(c.name);
        // HtmlToText rewrites the file in place: the same path is the input and the result.
        const std::string path = job.workDir() + "PRT00001.TMP";
        qp::test::writeFile(path, c.html);
        EXPECT_TRUE(HtmlToText(path, job.workDir()));
        EXPECT_EQ(qp::test::readFile(path), c.text);
    }
    // Marked ISO-8859-1: the text comes out in UTF-8.
    const std::string path = job.workDir() + "PRT00001.TMP";
    // The byte E9 is é in ISO-8859-1 and becomes the two bytes C3 A9. The closing paragraph tag
    // adds the line break.
    qp::test::writeFile(path, "<meta content=\"text/html; charset=iso-8859-1\"><p>caf\xe9</p>");
    EXPECT_TRUE(HtmlToText(path, job.workDir()));
    EXPECT_EQ(qp::test::readFile(path), "caf\xc3\xa9\r\n");
    // A missing file is reported by the return value.
    EXPECT_FALSE(HtmlToText(job.workDir() + "missing.htm", job.workDir()));
}

} // namespace
} // namespace qp::gws::test
