// The Graph calendar reader against the Graph fake, through its
// ConvertFolder step with a writer and a status callback of the test's
// own: each event is reported after the writer answered (a refusal, 1234,
// and a stop, 1235, both as not written, the stop ending the calendar); an
// event that cannot be fetched is reported not written; a /D179 series
// goes to the writer as its occurrences and is reported once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectors/ews/graph_calendar_reader.h"
#include "connectors/ews/graph_folders.h"
#include "connectors/ews/tests/graph_fixture.h"

namespace qp::ews::test {
namespace {

// The writer and the status callback are plain functions without a context argument, so what they
// share with the tests lies at namespace scope. SetUp empties all three lists; otherwise one
// test's answers and reports would leak into the next.
std::vector<int> gResults;         // the writer's answers, in call order (then 0)
std::vector<std::string> gWritten; // "title|start ticks|uid|recurType"
std::vector<std::string> gReports; // "title=reason"

// Notes the item first and answers second, so the size of gWritten less one is the number of this
// call. With gResults {0, 1234, 1235} the third call returns 1235, and a fourth would run past the
// list and get 0.
int scriptedWrite(MessageRecord *record, char *, char *, int) {
    const ItemFields &f = record->Fields;
    const FILETIME start = f.StartDate;
    // Copied out as text because the request carries a single record, while the tests compare
    // after the reader has returned.
    gWritten.push_back(std::string(record::text(f.Title)) + "|" + std::to_string(record::ticks(start)) + "|" +
                       std::string(record::text(f.UID)) + "|" + std::to_string(f.RecurType));
    const std::size_t call = gWritten.size() - 1;
    return call < gResults.size() ? gResults[call] : 0;
}

// Keeps a report when there is a record and the text is present but empty; calls with a null or a
// filled text are let through unrecorded, so gReports holds one line per reported item.
int recordReport(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    if (record && text && text[0] == '\0')
        gReports.push_back(std::string(record::text(record->Fields.Title)) + "=" + std::to_string(reason));
    return 0;
}

// The record comes from calloc, so it has to go back through free and not through delete.
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

// `lines` is set directly before END:VEVENT, so each line in it must bring its own CRLF, as kTimes
// does.
std::string event(const std::string &uid, const std::string &title, const std::string &lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20240201T080000Z\r\nSUMMARY:" + title + "\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}
const char *const kTimes = "DTSTART:20240610T090000Z\r\nDTEND:20240610T100000Z\r\n";

class GraphCalendarReaderTest : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        gResults.clear();
        gWritten.clear();
        gReports.clear();
    }
    // Finds the folders through discovery and passes the reader the index of "Calendar" in that
    // same vector, both as folderNumber and as the entry. The fake must be running before this is
    // called.
    ConvertOutcome readCalendar() {
        EXPECT_EQ(DiscoverGraphFolders(state_), 0);
        int number = -1;
        for (std::size_t i = 0; i < state_.folders.entries.size(); ++i)
            if (state_.folders.entries[i].HierarchyPath == "Calendar")
                number = static_cast<int>(i);
        EXPECT_GE(number, 0);
        // ASSERT macros need a void function, so the failed EXPECT above is followed by a return
        // that keeps -1 from being used as an index.
        if (number < 0)
            return {};
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = scriptedWrite;
        request.statusCallback = recordReport;
        request.workDir = job_->workDir();
        request.folderNumber = number;
        return ReadGraphCalendarFolder(state_, request, state_.folders.entries[static_cast<std::size_t>(number)]);
    }
    std::size_t requestsTo(const std::string &part) const {
        std::size_t count = 0;
        for (const auto &request : graph_->requests())
            count += request.path.find(part) != std::string::npos;
        return count;
    }

    std::unique_ptr<MessageRecord, FreeRecord> record_{
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)))};
};

TEST_F(GraphCalendarReaderTest, WriterAnswersDecideTheReportsAndAStopEndsTheCalendar) {
    for (const char *name : {"a", "b", "c", "d"})
        seed(std::string("calendars/Calendar/") + name + ".ics",
             event(std::string("u-") + name, std::string("Event ") + name, kTimes));
    QP_START_GRAPH(R"(, "ids": {"calendars/Calendar/d.ics": "event-d"})");
    // Three answers for four events: the stop comes with "Event c", so "Event d" needs no answer.
    // It has a fixed id in the fake to let the test look for its request.
    gResults = {0, WriteMsgItemFailed, WriteMsgStopFolder};
    const ConvertOutcome outcome = readCalendar();
    EXPECT_EQ(gReports, (std::vector<std::string>{"Event a=0", "Event b=6", "Event c=6"}));
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    // Counts what was handed to the writer whatever it answered: one written, one refused and the
    // one that brought the stop.
    EXPECT_EQ(outcome.itemsOut, 3);
    EXPECT_EQ(requestsTo("/events/event-d"), 0u) << "nothing is read after the stop";
    EXPECT_TRUE(logHas("QP Info: Abort transfer received from target system"));
    EXPECT_EQ(answerProblems(), "");
}

TEST_F(GraphCalendarReaderTest, AnEventThatCannotBeFetchedIsReportedNotWritten) {
    for (const char *name : {"a", "b", "c"})
        seed(std::string("calendars/Calendar/") + name + ".ics",
             event(std::string("u-") + name, std::string("Event ") + name, kTimes));
    QP_START_GRAPH(R"(, "ids": {"calendars/Calendar/b.ics": "event-b"},
        "faults": [{"path": "/events/event-b$", "status": 404, "times": 0}])");
    const ConvertOutcome outcome = readCalendar();
    // The middle report has an empty title, which shows that the record no longer carries "Event
    // a" from the item before.
    EXPECT_EQ(gReports, (std::vector<std::string>{"Event a=0", "=6", "Event c=0"}));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 2);
    EXPECT_TRUE(logHas("QP Warning: unable to obtain event, error 404"));
}

TEST_F(GraphCalendarReaderTest, D179HandsOnTheOccurrencesAndReportsTheSeriesOnce) {
    // Daily from 10 June with a count of four gives the 10th to the 13th; the EXDATE takes out the
    // 12th and leaves three.
    seed("calendars/Calendar/s.ics",
         event("u-s", "Series", std::string(kTimes) + "RRULE:FREQ=DAILY;COUNT=4\r\nEXDATE:20240612T090000Z\r\n"));
    QP_START_GRAPH("", "/D179");
    state_.settings.d179 = true;
    // The refusal sits in the middle, so a report of 0 can only stand for the last answer and not
    // for the worst one.
    gResults = {0, WriteMsgItemFailed, 0};
    const ConvertOutcome outcome = readCalendar();
    ASSERT_EQ(gWritten.size(), 3u) << "four days, one cancelled";
    std::set<std::string> uids;
    for (const std::string &written : gWritten) {
        // "title|start|uid|recurType"
        const std::size_t first = written.find('|'), second = written.find('|', first + 1),
                          third = written.find('|', second + 1);
        EXPECT_EQ(written.substr(third + 1), "0") << "no series item: " << written;
        uids.insert(written.substr(second + 1, third - second - 1));
    }
    EXPECT_EQ(uids.size(), 3u) << "a UID of its own each";
    EXPECT_EQ(gReports, (std::vector<std::string>{"Series=0"})) << "reported once, with the last reason";
    EXPECT_EQ(outcome.itemsOut, 3);
    EXPECT_TRUE(logHas("3 calendar entries expanded"));
}

} // namespace
} // namespace qp::ews::test
