// Meetings whose identity carries their UID ("vCal-Uid", under /D230) and
// the already-in-calendar test of /D226: a meeting is left out only when
// its whole identity is on an entry of the target calendar, so a meeting
// written by Outlook or by an earlier job is not written twice, and
// meetings whose UIDs merely begin alike are all written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/recurrence_test_support.h"
#include "connectors/mapi/write_msg.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::exh::test {
namespace {

constexpr const char *kAlreadyThere = "Not importing this meeting because it is already in the user's calendar";

// Writes one meeting with `uid` (two attendees) into the open calendar;
// whether it was left out as already there.
bool writeMeeting(ConnectorRun &run, const std::string &uid) {
    const std::size_t before = run.logLinesStarting(kAlreadyThere).size();
    ItemRecord item(run.job.workDir(), 65001);
    MessageRecord &r = *item.record;
    r.Fields.ObjectType = ObjectCalendar;
    (void)record::setText(r.Fields.Title, "Meeting " + uid);
    (void)record::setText(r.Fields.UID, uid);
    r.Fields.StartDate = civil(2024, 2, 1, 9);
    r.Fields.EndDate = civil(2024, 2, 1, 10);
    for (const char *name : {"Ann", "Bob"}) {
        const int at = r.Fields.RecipientCount;
        EXPECT_EQ(com_AllocRecip(&r), 1);
        (void)record::setText(r.Recipients[at]->Name, name);
        (void)record::setText(r.Recipients[at]->Address, std::string(name) + "@example.org");
        r.Recipients[at]->Type = at == 0 ? 31 : 12;
        r.Fields.RecipientCount = at + 1;
    }
    EXPECT_EQ(WriteMsg(run.state, item.record.get(), "", item.workDir.c_str()), WriteMsgWritten) << run.logText();
    return run.logLinesStarting(kAlreadyThere).size() > before;
}

std::size_t calendarCount(ConnectorRun &run) {
    mapi::IMAPIFolder *folder = run.state.session.writer.target.get();
    com::ComPtr<mapi::IMAPITable> contents;
    if (!folder || com::FAILED(folder->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(contents.receive()))))
        return 0;
    ULONG count = 0;
    EXPECT_EQ(contents->GetRowCount(0, &count), com::S_OK);
    return count;
}

// The fixture's calendar holds one meeting request that Outlook stored with
// a "vCal-Uid" identity (89 bytes, its UID 36 characters).
TEST(QpexhMeetingIdentity, AMeetingOutlookStoredWithItsUidIsFoundByItsWholeIdentity) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string store = world.data.file("imported.mst");
    auto imported = world.mapisim({"import-pst", store, qp::test::fixturesDir() + "/pst/SampleOstFile.ost"});
    ASSERT_TRUE(std::filesystem::exists(store)) << imported.errors;
    world.profile("Outlook", store);
    ConnectorRun run("/D226^/D230");
    ASSERT_EQ(run.logon({.database = "Outlook", .reader = 0}), 0) << run.logText();
    MessageRecord folderRecord{};
    ASSERT_EQ(InitWrite(run.state, &folderRecord, "Calendar", 1, FolderCalendar), 0) << run.logText();
    ASSERT_EQ(calendarCount(run), 1u);

    EXPECT_TRUE(writeMeeting(run, "99bb34af-548e-4e6b-a9c8-a4448d011e5e"));
    EXPECT_FALSE(writeMeeting(run, "99bb34af-548e-4e6b-a9c8-a4448d011e5f")) << "the same length, the last character";
    EXPECT_FALSE(writeMeeting(run, "99bb0000-0000-0000-0000-000000000000")) << "the same first 56 bytes";
    EXPECT_EQ(calendarCount(run), 3u);
    (void)CloseWrite(run.state);
}

// A job run again into the calendar it filled: its meetings with UIDs are
// there already; a new meeting whose UID begins alike is written.
TEST(QpexhMeetingIdentity, ARerunLeavesOutTheMeetingsOfTheFirstRunAndWritesNewOnes) {
    MapiWorld world;
    const std::string pst = world.data.file("calendar.pst");
    auto job = [&](const std::vector<std::string> &uids) {
        ConnectorRun run("/D226^/D230");
        EXPECT_EQ(run.logon({"", "", pst, "", 0, 0, 0}), LogonOk) << run.logText();
        MessageRecord folderRecord{};
        EXPECT_EQ(InitWrite(run.state, &folderRecord, "Calendar", 1, FolderCalendar), 0) << run.logText();
        std::vector<bool> skipped;
        for (const std::string &uid : uids)
            skipped.push_back(writeMeeting(run, uid));
        const std::size_t count = calendarCount(run);
        (void)CloseWrite(run.state);
        return std::pair{skipped, count};
    };
    const auto first = job({"planning-2024@example.org", "review-7@example.org"});
    EXPECT_EQ(first.first, (std::vector<bool>{false, false}));
    EXPECT_EQ(first.second, 2u);
    const auto again = job({"planning-2024@example.org", "planning-2025@example.org", "review-7@example.org"});
    EXPECT_EQ(again.first, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(again.second, 3u);
}

} // namespace
} // namespace qp::exh::test
