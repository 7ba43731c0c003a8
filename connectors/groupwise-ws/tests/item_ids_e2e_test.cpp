// Item id lists through the fake GroupWise server's cursors: 250 items in
// blocks of 100 (the fourth empty), an item linked into a second folder
// (listed there only without the container check), the job's message date
// range as the cursor's filter for mail, calendar and task folders alike,
// a session that expired (one renewal after a 5-second wait), a block that
// fails (the list says it is incomplete) and one dropped and sent again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "connectors/groupwise-ws/tests/mailbox_seed.h"
#include "qp/codes.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

class GwsItemIds : public LogonTest {
protected:
    void SetUp() override {
        LogonTest::SetUp();
        const std::string seed = seed_.path();
        seedItems(seed, "mail/Inbox", 3, "Mon, 02 Mar 2020 10:00:00 +0000");
        seedItems(seed, "mail/Inbox/Projects", 250);
        std::filesystem::create_directories(seed + "/mail/Archive");
        qp::test::writeFile(seed + "/mail/Archive/linked.link", "Inbox/2.eml");
        seedItems(seed, "calendar/Calendar", 2, "Tue, 31 Mar 2020 22:00:00 +0000");
        seedItems(seed, "tasks", 1, "Wed, 01 Apr 2020 00:00:00 +0000");
    }
    void TearDown() override {
        if (state_)
            (void)Logoff(*state_);
        LogonTest::TearDown();
    }
    // Logs on to `server` with `switches` for the lists that follow.
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
    }
    std::string idOf(const std::string &path) const {
        for (const FolderEntry &entry : state_->folders.entries)
            if (entry.Path == path)
                return entry.Id;
        return "";
    }
    std::vector<std::string> idsIn() const {
        std::vector<std::string> lines;
        std::string text = qp::test::readFile(idsFile());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    std::string idsFile() const { return job_->workDir() + "msgids.tmp"; }
    ItemIdList list(const std::string &path, bool checkContainer = true) {
        return GetItemIds(*state_, idOf(path), idsFile(), checkContainer);
    }
};

TEST_F(GwsItemIds, TwoHundredFiftyItemsInFourBlocks) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/MAILDEBUG");
    const std::size_t before = server.requests().size();
    const ItemIdList ids = list("Inbox^Projects");
    EXPECT_EQ(ids.written, 250);
    EXPECT_TRUE(ids.complete);
    EXPECT_EQ(idsIn().size(), 250u);
    const auto requests = server.requests();
    EXPECT_EQ(operationsFrom(requests, before),
              (std::vector<std::string>{"createCursorRequest", "readCursorRequest", "readCursorRequest",
                                        "readCursorRequest", "readCursorRequest", "destroyCursorRequest"}));
    for (std::size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].schemaError, "");
        if (requests[i].operation == "readCursorRequest") {
            EXPECT_NE(requests[i].body.find("<count>100</count>"), std::string::npos);
        }
    }
    EXPECT_EQ(requests[before].body.find("<filter>"), std::string::npos) << "no date range, no filter";
    EXPECT_EQ(state_->itemIds.ServerDateFilter, "");
    // The debug copies: each block's answer and the ids file.
    EXPECT_TRUE(std::filesystem::exists(debugCopyPath(*state_, "cursor3.xml")));
    EXPECT_TRUE(std::filesystem::exists(debugCopyPath(*state_, "msgidfile0.dat")));
}

TEST_F(GwsItemIds, ALinkedItemIsListedWithTheContainerCheckOffOnly) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/DEBUG");
    ItemIdList ids = list("Archive", true);
    EXPECT_EQ(ids.written, 0);
    EXPECT_TRUE(idsIn().empty());
    EXPECT_TRUE(logHas("debug: End ExtractMsgIds, found 0 MsgIds, 0 container matches, item count=1")) << logText();
    ids = list("Archive", false);
    EXPECT_EQ(ids.written, 1);
    EXPECT_EQ(idsIn(), std::vector<std::string>{"I2.po1.100"});
    // In its own folder it is listed either way.
    EXPECT_EQ(list("Inbox", true).written, 3);
    EXPECT_EQ(list("Inbox", true).containerMatches, 3);
}

TEST_F(GwsItemIds, TheMessageDateRangeFiltersEveryFolderClass) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/MSGDATE^3/1/2020-3/31/2020");
    struct Case {
        const char *path;
        int written;
    };
    const Case cases[] = {{"Inbox", 3}, {"Inbox^Projects", 0}, {"Calendar", 2}, {"Checklist", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = server.requests().size();
        EXPECT_EQ(list(c.path).written, c.written);
        const std::string body = server.requests()[before].body;
        EXPECT_NE(body.find("<op>gt</op>\n<field>created</field>\n<value>2020-03-01T00:00:00Z</value>"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("<op>lt</op>\n<field>created</field>\n<value>2020-03-31T23:59:59Z</value>"),
                  std::string::npos);
        EXPECT_EQ(server.requests()[before].schemaError, "");
    }
    // The counts at logon went through the same filter.
    for (const FolderEntry &entry : state_->folders.entries)
        if (entry.Path == "Calendar" || entry.Path == "Checklist") {
            EXPECT_EQ(entry.ItemCount, entry.Path == "Calendar" ? 2 : 0);
        }
}

TEST_F(GwsItemIds, AnExpiredSessionIsRenewedOnce) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "createCursorRequest", "after": 2, "code": 59910}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    const std::size_t before = server.requests().size();
    const std::uint64_t started = clock_.nowTicks();
    const ItemIdList ids = list("Inbox^Projects");
    EXPECT_EQ(ids.written, 250);
    EXPECT_TRUE(ids.complete);
    EXPECT_EQ(clock_.nowTicks() - started, 5000u * 10'000u);
    const auto operations = operationsFrom(server.requests(), before);
    ASSERT_GE(operations.size(), 3u);
    EXPECT_EQ(operations[0], "createCursorRequest");
    EXPECT_EQ(operations[1], "loginRequest");
    EXPECT_EQ(operations[2], "createCursorRequest");
    int renewals = 0;
    for (const std::string &line : job_->logLines())
        renewals += line == "QP Info: found 'Invalid session string', re-connecting";
    EXPECT_EQ(renewals, 1);
}

TEST_F(GwsItemIds, FailuresLeaveTheListIncomplete) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "readCursorRequest", "after": 5, "status": 500, "fault": "broken"},
        {"action": "readCursorRequest", "after": 7, "drop": true},
        {"action": "createCursorRequest", "after": 5, "code": 59910, "times": 2},
        {"action": "createCursorRequest", "after": 4, "status": 500, "fault": "broken"}]})");
    // The logon counts the calendar (two items) and the task list (one)
    // with two cursors of two blocks each; the script's counts start there.
    QP_REQUIRE_PEER(server);
    logOn(server);
    // The second block fails: the first block's ids stay and the list says
    // it is incomplete.
    ItemIdList ids = list("Inbox^Projects");
    EXPECT_EQ(ids.written, 100);
    EXPECT_FALSE(ids.complete);
    const std::string projects = "Inbox^Projects (id " + idOf("Inbox^Projects") + ")";
    EXPECT_TRUE(logHas("QP Error: failed to retrieve message block 2 of folder " + projects +
                       ", httpResponse=500, status=0; its item list is incomplete"))
        << logText();
    // A block whose connection drops is sent again by the transport (by
    // libcurl on its reused connection, or by the second attempt).
    std::size_t before = server.requests().size();
    ids = list("Inbox^Projects");
    EXPECT_EQ(ids.written, 250);
    EXPECT_TRUE(ids.complete);
    const auto again = operationsFrom(server.requests(), before);
    EXPECT_EQ(std::count(again.begin(), again.end(), "readCursorRequest"), 5) << logText();
    // A cursor that cannot be made.
    ids = list("Inbox");
    EXPECT_EQ(ids.written, 0);
    EXPECT_FALSE(ids.complete);
    EXPECT_TRUE(logHas("QP Error: failed to create cursor for folder Inbox (id " + idOf("Inbox") +
                       "), httpResponse=500; none of its items are listed"));
    // A session that stays expired after the renewal: no cursor.
    ids = list("Inbox");
    EXPECT_FALSE(ids.complete);
    EXPECT_TRUE(logHas("QP Error: Unable to extract cursor, error 59910, for folder Inbox (id " + idOf("Inbox") +
                       "); none of its items are listed"));
    EXPECT_NE(logLine("Copied cursor response to "), "");
}

} // namespace
} // namespace qp::gws::test
