// The APPEND date of an item: the instant kept with the offset in force on
// its own date, in both seasons, and the cap past the year 2100.
#include "connectors/imap/writer_append.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/transport.h"
#include "platform/filetime.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "platform/timezone.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"

namespace qp::imap {
namespace {

std::uint64_t utcTicks(int year, int month, int day, int hour, int minute) {
    return platform::ticksFromUnixSeconds(
        platform::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
        minute * 60);
}

TEST(WriterAppendDate, KeepsTheInstantWithTheOffsetOfItsDate) {
    const auto berlin = platform::zoneRulesFromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(berlin);
    const std::uint64_t now = utcTicks(2030, 1, 2, 3, 4);
    struct Row {
        const char *name;
        std::uint64_t ticks;
        bool headerStyle;
        const char *text;
    };
    const Row rows[] = {
        {"Winter", utcTicks(2021, 1, 15, 9, 30), false, "15-Jan-2021 10:30:00 +0100"},
        {"Summer", utcTicks(2021, 7, 15, 9, 30), false, "15-Jul-2021 11:30:00 +0200"},
        {"LastHourBeforeTheChange", utcTicks(2021, 10, 31, 0, 59), false, "31-Oct-2021 02:59:00 +0200"},
        {"PastTheYear2100", utcTicks(2250, 5, 1, 0, 0), false, "02-Jan-2030 04:04:00 +0100"},
        {"HeaderStyle", utcTicks(2021, 7, 15, 9, 30), true, "Thu, 15 Jul 2021 11:30:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AppendDateText(berlin.value(), row.ticks, now, row.headerStyle), row.text);
    }
}

// Each APPEND's answers on a scripted connection: stored only after the
// tagged OK; a refusal before or after the data fails the item alone; a
// connection cut with no way back stops the folder.
TEST(WriterAppend, ResultFollowsTheTaggedAnswer) {
    struct Row {
        const char *name;
        std::vector<std::string> answers;
        bool close;
        int result;
    };
    const Row rows[] = {
        {"Stored", {"+ go ahead\r\n", "* 1 EXISTS\r\nA001 OK [APPENDUID 1 1] Append completed\r\n"}, false, 0},
        {"NoAfterData", {"+ go ahead\r\n", "A001 NO [OVERQUOTA] Quota exceeded\r\n"}, false, 1234},
        {"BadToCommand", {"A001 BAD Invalid arguments\r\n"}, false, 1234},
        {"NoToCommand", {"A001 NO [TRYCREATE] Mailbox does not exist\r\n"}, false, 1234},
        {"CutWithoutReconnect", {"+ go ahead\r\n"}, true, 1235},
    };
    test::EngineJob job;
    platform::MemorySettings settings;
    platform::setSettings(&settings);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        platform::ScriptedTcpNetwork network;
        platform::setTcpNetwork(&network);
        std::vector<std::string> chunks = row.answers;
        chunks.insert(chunks.begin(), "* OK ready\r\n");
        network.expect({chunks, row.close});
        ImapState state;
        state.settings.gSSL = 0;
        state.settings.gTimeoutSeconds = 1;
        ASSERT_EQ(ConnectServer(state, "imap.example", 143), 0);
        state.transport.HaveLoggedon = true;
        state.writer.gAppendTarget = "\"Box\"";
        std::unique_ptr<MessageRecord, decltype([](MessageRecord *r) { std::free(r); })> record(
            static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
        record->Fields.MsgUnRead = 0;
        record->Fields.FlagStatus = 2;
        record->Fields.MessageDate = platform::fromTicks(utcTicks(2021, 1, 15, 9, 30));
        std::snprintf(record->Fields.Subject, sizeof record->Fields.Subject, "%s", "hello");
        EXPECT_EQ(WriteMsg(state, record.get(), "", job.workDir()), row.result);
        const std::string sent = network.connections().at(0)->sent;
        // The machine's zone shifts the day by one at most, never the month.
        EXPECT_EQ(sent.rfind("A001 APPEND \"Box\" (\\Seen \\Flagged) \"1", 0), 0u) << sent;
        EXPECT_EQ(sent.find("-Jan-2021 "), 38u) << sent;
        EXPECT_EQ(sent.find("A002"), std::string::npos);
        if (row.result == 0) {
            EXPECT_NE(sent.find("Subject: hello"), std::string::npos) << sent;
        }
        EXPECT_EQ(state.writer.appendTag, 2);
        CloseConnection(state);
        platform::setTcpNetwork(nullptr);
    }
    platform::setSettings(nullptr);
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "imapmsg.tmp"));
}

} // namespace
} // namespace qp::imap
