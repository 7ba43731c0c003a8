// The response writer of the transport: an answer split into blocks at
// every byte boundary (and one byte a block) is stored in the same lines
// as the answer in one block; with no response file the data is taken
// and dropped; the keep-alive calls come at most every 30 seconds of the
// clock and only while a post runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "connectors/amz/ews_transport.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

constexpr std::string_view kAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope><s:Body><m:GetFolderResponse><m:ResponseMessages>"
    "<m:GetFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
    "<t:DisplayName>A &amp; B &lt;x&gt;</t:DisplayName><t:Empty></t:Empty><t:Self/>"
    "</m:GetFolderResponseMessage></m:ResponseMessages></m:GetFolderResponse></s:Body></s:Envelope>";

// The stored bytes of `blocks` written in turn.
std::string stored(const std::vector<std::string_view> &blocks) {
    qp::test::TempDir folder;
    AmzState state;
    state.transport.gResponseFile = std::fopen(folder.file("r.xml").c_str(), "wb");
    state.transport.layout.reset();
    for (std::string_view block : blocks) {
        std::string copy(block);
        EXPECT_EQ(ResponseWriteCallback(copy.data(), 1, copy.size(), &state), copy.size());
    }
    std::fclose(state.transport.gResponseFile);
    return qp::test::readFile(folder.file("r.xml"));
}

TEST(ResponseWriterTest, ASplitAtEveryByteBoundaryGivesTheSameLines) {
    const std::string whole = stored({kAnswer});
    EXPECT_NE(whole.find("\r\n<t:DisplayName>\r\nA &amp; B &lt;x&gt;\r\n</t:DisplayName>\r\n"), std::string::npos)
        << whole;
    for (std::size_t at = 1; at < kAnswer.size(); ++at)
        ASSERT_EQ(stored({kAnswer.substr(0, at), kAnswer.substr(at)}), whole) << "split at " << at;
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < kAnswer.size(); ++at)
        bytes.push_back(kAnswer.substr(at, 1));
    EXPECT_EQ(stored(bytes), whole);
}

TEST(ResponseWriterTest, DataWithoutAResponseFileIsTakenAndDropped) {
    AmzState state;
    char data[] = "<a>text</a>";
    EXPECT_EQ(ResponseWriteCallback(data, 1, sizeof data - 1, &state), sizeof data - 1);
}

int keepAliveCalls = 0;
int countKeepAlive(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    if (!record && std::string(text) == "keepalive" && reason == 0)
        ++keepAliveCalls;
    return 0;
}

TEST(ResponseWriterTest, KeepAliveCallsComeEveryThirtySecondsWhileAPostRuns) {
    platform::ManualClock clock{133'000'000'000'000'000ULL};
    platform::setClock(&clock);
    qp::test::TempDir folder;
    AmzState state;
    state.transport.gKeepAlive = countKeepAlive;
    state.transport.gResponseFile = std::fopen(folder.file("r.xml").c_str(), "wb");
    const std::int64_t now = static_cast<std::int64_t>(clock.nowTicks() / 10'000'000ULL);
    state.transport.gNextKeepAlive = now + 30;
    keepAliveCalls = 0;
    char data[] = "<a>";
    state.transport.gKeepAliveOn = true;
    (void)ResponseWriteCallback(data, 1, 3, &state);
    EXPECT_EQ(keepAliveCalls, 0);
    clock.advanceMilliseconds(31'000);
    (void)ResponseWriteCallback(data, 1, 3, &state);
    (void)ResponseWriteCallback(data, 1, 3, &state);
    EXPECT_EQ(keepAliveCalls, 1);
    clock.advanceMilliseconds(31'000);
    state.transport.gKeepAliveOn = false; // the signed call: the time moves on, nobody is called
    (void)ResponseWriteCallback(data, 1, 3, &state);
    EXPECT_EQ(keepAliveCalls, 1);
    std::fclose(state.transport.gResponseFile);
    platform::setClock(nullptr);
}

} // namespace
} // namespace qp::amz
