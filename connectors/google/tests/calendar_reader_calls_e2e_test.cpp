// The calendar reader's calls in this process against the fake Google
// service after a real logon: attachments on Drive links under the
// restricted Drive scope become link parts with a warning, the runner's
// stop request ends the calendar after the event it was given, and /UNDO
// reads the calendar a second time with every instance as a single event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/google/calendar_reader.h"
#include "connectors/google/tests/logon_fixture.h"
#include "qp/message_record.h"

namespace qp::google::logon_test {
namespace {

// What recordWrite keeps of one event the reader hands over. It holds copies, so the tests can
// look at it after the reader has gone on and the record has changed.
struct Handed {
    std::string title;
    std::vector<std::string> parts; // name and the part file's text
    // The record's BreakoutCount; 1 for the series whose single instance was moved.
    int breakouts = 0;
};
// The callbacks are plain functions with no argument for a context of the test's own, so they
// reach the running test through these globals. SetUp points them at the fixture's vectors and
// TearDown clears them, which allows one test at a time in a process.
std::vector<Handed> *handed = nullptr;
std::vector<int> *reasons = nullptr;
bool stopAtFirst = false;

// Reads the part files during the call, finding each by work directory, message number and part
// index, and stores them as "name=text". In these tests the reader carries on after the 0 it
// returns.
int recordWrite(MessageRecord *record, char *, char *workDir, int) {
    Handed item{record->Fields.Title, {}, record->Fields.BreakoutCount};
    for (int i = 0; i < record->Fields.PartCount; ++i)
        item.parts.push_back(std::string(record->Parts[i]->Name) + "=" +
                             qp::test::readFile(record::partFileName(workDir, record->Fields.MessageNumber, i)));
    handed->push_back(item);
    return 0;
}

// Notes the reason of each status call. The stop request goes back through the last pointer; the
// other out parameters are left as they came.
int recordStatus(MessageRecord *, char *, int reason, int *, int *, int *stop) {
    reasons->push_back(reason);
    if (stopAtFirst)
        *stop = 1;
    return 0;
}

// Read as series this is two items, "One" and "Two" with one changed instance. Read as single
// instances it is four: "One" on 5 March, then "Two" on the 6th, the moved one on the 7th and
// "Two" on the 8th.
std::string calendarText() {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//reader calls//EN\r\nX-WR-TIMEZONE:UTC\r\n"
           "BEGIN:VEVENT\r\nUID:one@example.org\r\nSUMMARY:One\r\nDTSTART:20240305T090000Z\r\n"
           "DTEND:20240305T100000Z\r\nATTACH;X-FILENAME=agenda.pdf:files/agenda.pdf\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:two@example.org\r\nSUMMARY:Two\r\nDTSTART:20240306T090000Z\r\n"
           "DTEND:20240306T100000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:two@example.org\r\nSUMMARY:Two (moved)\r\nRECURRENCE-ID:20240307T090000Z\r\n"
           "DTSTART:20240307T120000Z\r\nDTEND:20240307T130000Z\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n";
}

class CalendarReaderCalls : public GoogleLogon {
protected:
    void SetUp() override {
        GoogleLogon::SetUp();
        handed = &handed_;
        reasons = &reasons_;
        stopAtFirst = false;
        // calloc gives a record with every byte zero, so it starts with no parts and no breakouts.
        // It must be released with free, as TearDown does.
        record_ = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
        const std::string account = seed_.file(kAnn) + "/";
        std::filesystem::create_directories(account + "calendars");
        std::filesystem::create_directories(account + "files");
        qp::test::writeFile(account + "calendars/Ann Lee.ics", calendarText());
        qp::test::writeFile(account + "calendars.json", R"({"primary": "Ann Lee"})");
        // The path matches the ATTACH line of the calendar text, files/agenda.pdf.
        qp::test::writeFile(account + "files/agenda.pdf", "%PDF agenda");
    }
    void TearDown() override {
        // The base is torn down first, while the record and the two vectors still exist.
        GoogleLogon::TearDown();
        std::free(record_);
        handed = nullptr;
        reasons = nullptr;
    }
    // The request borrows the record and the empty text from the fixture, so it is good only while
    // the test runs.
    ConvertRequest request() {
        ConvertRequest request;
        request.record = record_;
        request.writeMsg = recordWrite;
        request.writeText = empty_;
        request.filterText = empty_;
        request.workDir = job_->workDir();
        request.statusCallback = recordStatus;
        return request;
    }
    // Puts title and breakouts into one string, "Two +1" for a series with one changed instance
    // and plain "One" without any.
    std::vector<std::string> titles() const {
        std::vector<std::string> found;
        for (const Handed &item : handed_)
            found.push_back(item.title + (item.breakouts ? " +" + std::to_string(item.breakouts) : ""));
        return found;
    }

    MessageRecord *record_ = nullptr;
    char empty_[1] = "";
    std::vector<Handed> handed_;
    std::vector<int> reasons_;
};

TEST_F(CalendarReaderCalls, DriveLinksUnderTheRestrictedScopeBecomeLinkParts) {
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    // Set after the logon, so the logon itself runs as usual and only the reader sees the
    // restricted scope.
    state_.logon.gDriveFileScope = true;
    const ConvertOutcome outcome = ConvertOneCal(state_, request(), kAnn, "Ann Lee", 0);
    EXPECT_EQ(outcome.itemsOut, 2);
    // Fatal, since handed_[0] is used next.
    ASSERT_EQ(titles(), (std::vector<std::string>{"One", "Two +1"}));
    ASSERT_EQ(handed_[0].parts.size(), 1u);
    const std::string &part = handed_[0].parts[0];
    // The part was stored as "name=text", so the name is what stands before the first "=".
    EXPECT_EQ(part.substr(0, part.find('=')), "agenda.pdf.html");
    EXPECT_NE(part.find("<a href=\"https://drive.google.com/open?id="), std::string::npos) << part;
    EXPECT_TRUE(logHas("QP Warning: unable to download calendar attachment, contact Quorvane for information"));
    // The link is written without trying a download first.
    EXPECT_TRUE(requests("drive.files.get").empty());
    expectNoRefusal();
}

TEST_F(CalendarReaderCalls, TheRunnersStopEndsTheCalendarAfterTheEventItWasGiven) {
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    // Has to come after SetUp, which sets it back to false.
    stopAtFirst = true;
    const ConvertOutcome outcome = ConvertOneCal(state_, request(), kAnn, "Ann Lee", 0);
    // The stop takes effect after the event in hand: "One" is complete with its attachment and its
    // status, and "Two" isn't handed over.
    EXPECT_EQ(outcome.itemsOut, 1);
    EXPECT_EQ(titles(), std::vector<std::string>{"One"});
    EXPECT_EQ(reasons_, std::vector<int>{StatusWritten});
    ASSERT_EQ(handed_[0].parts.size(), 1u);
    EXPECT_EQ(handed_[0].parts[0], "agenda.pdf=%PDF agenda") << "the bytes of the Drive file";
}

TEST_F(CalendarReaderCalls, UndoReadsTheCalendarAgainWithEveryInstanceSingle) {
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    state_.switches.gUndo = true;
    GoogleFolder folder;
    folder.GoogleId = "Ann Lee";
    folder.Name = "Calendar";
    folder.FolderClass = 2;
    const ConvertOutcome outcome = ConvertCalendarFolder(state_, request(), folder);
    EXPECT_EQ(outcome.result, 1) << "the calendar was found";
    // The first two titles are the normal run with the series as one item, the last four the
    // second run with each instance on its own.
    EXPECT_EQ(titles(), (std::vector<std::string>{"One", "Two +1", "One", "Two", "Two (moved)", "Two"}));
    EXPECT_EQ(outcome.itemsOut, 4) << "the second run's count";
    // Expansion was needed for the second run alone; if it stayed on, later calendars would be
    // read as single instances from the start.
    EXPECT_FALSE(state_.switches.gForceExpansion);
    EXPECT_TRUE(logHas("Now running /UNDO operation again, with /D179 (force expansion of recurring events)"));
    std::vector<std::string> listings;
    // Tells the two runs apart by their query: the first asks for series, the second for single
    // events.
    for (const auto &listing : requests("calendar.events.list"))
        listings.push_back(listing.query.find("singleEvents=true") == std::string::npos ? "series" : "single");
    EXPECT_EQ(listings, (std::vector<std::string>{"series", "single"}));

    // An id the account doesn't have gives result 0 and hands nothing over, also with gUndo still
    // on. handed_ is cleared first so that the events of the run above don't hide that.
    folder.GoogleId = "Nobody";
    handed_.clear();
    EXPECT_EQ(ConvertCalendarFolder(state_, request(), folder).result, 0);
    EXPECT_TRUE(logHas("QP Info: cannot locate requested source calendar"));
    EXPECT_TRUE(handed_.empty());
}

} // namespace
} // namespace qp::google::logon_test
