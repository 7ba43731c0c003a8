// EWS calendar jobs through the engine into the recording writer, against
// the fake EWS server's calendars of .ics files (calendar_seed.py): /D179
// hands a series to the writer as its single occurrences, /D271 gives a
// changed occurrence its body and attendee files, the delete mode deletes
// the marked entries in range with HardDelete and SendToNone, and the
// reasons each entry is reported with.
#include <algorithm>

#include "connectors/ews/tests/ews_job_fixture.h"
#include "qp/migrated_marker.h"
#include "tests/connectors/common/recording.h"

namespace qp::ews::test {
namespace {

constexpr int kCalendarClass = 2;

class CalendarJobTest : public EwsJobTest {
protected:
    void seedCalendar(const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {qp::test::python3(),
                                            qp::test::sourceDir() + "/connectors/ews/tests/calendar_seed.py", seed("")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const qp::test::CommandResult made = qp::test::runCommand(command);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    const conformance::FolderOutcome *calendar(const conformance::DataTypeOutcome &outcome) {
        for (const auto &folder : outcome.folders)
            if (folder.path == "Calendar")
                return &folder;
        return nullptr;
    }
    std::vector<std::string> recordedTitles() const {
        std::vector<std::string> titles;
        for (const auto &item : recorded_.items)
            titles.push_back(item.field("Title"));
        return titles;
    }
    const testconnector::RecordedItem *recordedItem(const std::string &title) const {
        for (const auto &item : recorded_.items)
            if (item.field("Title") == title)
                return &item;
        return nullptr;
    }
    // SHA-1 of `text` as the recording writes a file's.
    std::string sha1Of(const std::string &text) {
        const std::string path = scratch_.file("expected.txt");
        qp::test::writeFile(path, text);
        return testconnector::fileSha1(path).value_or("?");
    }
};

TEST_F(CalendarJobTest, D179WritesAWeeklySeriesAsItsOccurrences) {
    QP_REQUIRE_FIXTURES();
    seedCalendar({"patterns"});
    ASSERT_TRUE(startServer()) << server_->why();
    const conformance::DataTypeOutcome outcome = runJob("/D179", kCalendarClass);
    ASSERT_NE(calendar(outcome), nullptr) << logText();
    std::vector<std::string> starts;
    for (const auto &item : recorded_.items)
        if (item.field("Title") == "Weekly until") {
            EXPECT_EQ(item.field("RecurType"), "");
            starts.push_back(item.field("StartDate"));
        }
    // Four Tuesdays, 10:00 in New York on both sides of the change to
    // daylight time.
    ASSERT_EQ(starts.size(), 4u) << logText();
    EXPECT_NE(starts[0].find("2024-03-05 15:00"), std::string::npos) << starts[0];
    EXPECT_NE(starts[1].find("2024-03-12 14:00"), std::string::npos) << starts[1];
    EXPECT_NE(starts[3].find("2024-03-26 14:00"), std::string::npos) << starts[3];
}

TEST_F(CalendarJobTest, D271GivesTheChangedOccurrenceItsBodyAndAttendeeFiles) {
    QP_REQUIRE_FIXTURES();
    seedCalendar({"patterns"});
    ASSERT_TRUE(startServer()) << server_->why();
    runJob("/D271", kCalendarClass);
    const testconnector::RecordedItem *sync = recordedItem("Team sync");
    ASSERT_NE(sync, nullptr) << logText();
    ASSERT_EQ(sync->breakouts.size(), 2u);
    const auto &changed = sync->breakouts[0];
    auto value = [&](const std::string &name) {
        for (const auto &[key, text] : changed)
            if (key == name)
                return text;
        return std::string();
    };
    EXPECT_EQ(value("subject"), "Team sync (moved)");
    EXPECT_EQ(value("body"), sha1Of("Agenda of the moved meeting\n"));
    EXPECT_EQ(value("second"), sha1Of("Bob;bob@contoso.example;1\nCarol;carol@contoso.example;0\n"));
    // The work files go with the entry.
    EXPECT_FALSE(std::filesystem::exists(scratch_.file("work/calnotes0.tmp")));
}

TEST_F(CalendarJobTest, DeleteModeDeletesTheMarkedEntriesInRangeOnly) {
    QP_REQUIRE_FIXTURES();
    const std::string marked = std::string("{\"comment\": \"") + MigratedMarkerComment + "\"}";
    seedCalendar({"patterns"});
    // Marked: the meeting (March) and Independence Day (July, outside the
    // range); the others carry no marker.
    qp::test::writeFile(seed("Calendar/04-yearly.ics.json"), marked);
    qp::test::writeFile(seed("Calendar/08-meeting.ics.json"),
                        std::string("{\"no_uid\": true, \"comment\": \"") + MigratedMarkerComment + "\"}");
    ASSERT_TRUE(startServer()) << server_->why();
    newRequests();
    const conformance::DataTypeOutcome outcome = runJob("/DELETEMSG^/CALDATE^1/1/2024-3/31/2024", kCalendarClass);
    ASSERT_NE(calendar(outcome), nullptr) << logText();
    EXPECT_EQ(calendar(outcome)->itemsOut, 1);
    int deletes = 0;
    for (const auto &request : newRequests())
        if (request.operation == "DeleteItem") {
            ++deletes;
            EXPECT_NE(request.body.find("DeleteType=\"HardDelete\""), std::string::npos);
            EXPECT_NE(request.body.find("SendMeetingCancellations=\"SendToNone\""), std::string::npos);
        }
    EXPECT_EQ(deletes, 1);
    EXPECT_TRUE(logHas("QP Info: deleted calendar entry")) << logText();

    runJob("", kCalendarClass);
    std::vector<std::string> left = recordedTitles();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Daily stand-up", "Independence Day", "Last Friday", "Mid-month review",
                                              "Team sync", "Thanksgiving", "Weekly until"}));
}

TEST_F(CalendarJobTest, EachEntryIsReportedWithItsReason) {
    QP_REQUIRE_FIXTURES();
    seedCalendar({"bad"});
    ASSERT_TRUE(startServer()) << server_->why();
    qp::test::writeFile(scratch_.file("skipsubs.txt"), "Exchange calendar event: Fine entry\n");
    const conformance::DataTypeOutcome outcome = runJob("/SKIPSUBS^" + scratch_.file("skipsubs.txt"), kCalendarClass);
    const conformance::FolderOutcome *folder = calendar(outcome);
    ASSERT_NE(folder, nullptr) << logText();
    std::vector<int> reasons;
    for (const auto &report : folder->reports)
        reasons.push_back(report.reason);
    // No start, a slashed date, 600 deleted (written), a fifth week, the
    // missing occurrence (written), the GetItem that fails, the skipped
    // subject, the attachment GetAttachment does not deliver.
    EXPECT_EQ(reasons, (std::vector<int>{6, 6, 0, 6, 0, 6, 6, 6})) << logText();
    EXPECT_TRUE(logHas("QP Info: calendar entry skipped due to /SKIPSUBS"));
    EXPECT_EQ(folder->result, 1);
}

// The test hooks: /FAKE_EWS shows its message box, which never blocks
// (the job goes on through every entry),
// /CUSTDATA reads every entry from the named folder's "caldat.xml", and
// /CALDEBUG copies each answer to the debug folder.
TEST_F(CalendarJobTest, TestHooksReplaceAndCopyTheAnswers) {
    QP_REQUIRE_FIXTURES();
    seedCalendar({"patterns"});
    ASSERT_TRUE(startServer()) << server_->why();
    const std::string custom = scratch_.file("custom/");
    std::filesystem::create_directories(custom);
    // An answer as the transport stores it: every tag and text on a line.
    qp::test::writeFile(custom + "caldat.xml",
                        "<m:GetItemResponseMessage ResponseClass=\"Success\">\n<m:ResponseCode>\nNoError\n"
                        "</m:ResponseCode>\n<m:Items>\n<t:CalendarItem>\n<t:ItemId Id=\"x\" ChangeKey=\"y\"/>\n"
                        "<t:Subject>\nCustom entry\n</t:Subject>\n<t:Start>\n2024-05-01T10:00:00Z\n</t:Start>\n"
                        "<t:End>\n2024-05-01T11:00:00Z\n</t:End>\n<t:CalendarItemType>\nSingle\n"
                        "</t:CalendarItemType>\n</t:CalendarItem>\n</m:Items>\n</m:GetItemResponseMessage>\n");
    runJob("/FAKE_EWS^/CALDEBUG^/CUSTDATA^" + custom, kCalendarClass);
    std::vector<std::string> titles = recordedTitles();
    ASSERT_EQ(titles.size(), 8u) << logText();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Custom entry"), 8);
    EXPECT_TRUE(logHas("debug: replaced calendar file with " + custom + "caldat.xml"));
    EXPECT_TRUE(logHas("debug: copied calendar file to "));
}

} // namespace
} // namespace qp::ews::test
