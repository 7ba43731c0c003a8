// The stored layout of EWS answers (every tag ends a line, a text value
// stands on its own line) whatever blocks the answer arrives in, the
// bounded memory of a very long element, and the keep-alive calls of long
// transfers.
#include "connectors/ews/xml_response.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "connectors/ews/http_transport.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// One layout object takes the blocks in turn, because a tag or value may begin in one block and
// end in the next. A new object per block would lose that position.
std::string laidOut(const std::vector<std::string> &blocks) {
    XmlLineLayout layout;
    std::string out;
    for (const std::string &block : blocks)
        layout.layOut(block, out);
    return out;
}

// One answer and the exact bytes expected in the file, line ends included.
struct LayoutCase {
    const char *name;
    const char *answer;
    const char *stored;
};

// GoogleTest finds this by its name and argument type and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const LayoutCase &c, std::ostream *out) { *out << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Split at every byte boundary, through WriteXmlResponse into a response
// file: always the same lines.
TEST_P(LayoutTest, EverySplitGivesTheSameLines) {
    const LayoutCase &c = GetParam();
    const std::string answer = c.answer;
    EXPECT_EQ(laidOut({answer}), c.stored);
    qp::test::TempDir folder;
    // The bounds include 0 and the full size, so an empty first block and an empty second block
    // are tested too.
    for (std::size_t split = 0; split <= answer.size(); ++split) {
        // A fresh state per split, so nothing left from one round can influence the next.
        EwsState state;
        state.transport.gResponseFile = std::fopen(folder.file("answer.xml").c_str(), "wb");
        ASSERT_NE(state.transport.gResponseFile, nullptr);
        std::string first = answer.substr(0, split), second = answer.substr(split);
        // The callback must return the number of bytes it was given; libcurl takes any other count
        // as a write error and ends the transfer.
        EXPECT_EQ(WriteXmlResponse(first.data(), 1, first.size(), &state), first.size());
        EXPECT_EQ(WriteXmlResponse(second.data(), 1, second.size(), &state), second.size());
        // Closing flushes the stdio buffer; read before this, the file could look short.
        std::fclose(state.transport.gResponseFile);
        EXPECT_EQ(qp::test::readFile(folder.file("answer.xml")), c.stored) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, LayoutTest,
                         ::testing::Values(LayoutCase{"NestedValue", "<a><b>x</b></a>",
                                                      "<a>\r\n<b>\r\nx\r\n</b>\r\n</a>\r\n"},
                                           LayoutCase{"EmptyElement", "<a><b/></a>", "<a>\r\n<b/>\r\n</a>\r\n"},
                                           LayoutCase{"Attributes", R"(<m:R a="1"><t:Id Id="AAk="/>text</m:R>)",
                                                      "<m:R a=\"1\">\r\n<t:Id Id=\"AAk=\"/>\r\ntext\r\n</m:R>\r\n"},
                                           LayoutCase{"Declaration", R"(<?xml version="1.0"?><a>v</a>)",
                                                      "<?xml version=\"1.0\"?>\r\n<a>\r\nv\r\n</a>\r\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WriteXmlResponseTest, WithoutResponseFileTakesAndDropsTheBytes) {
    EwsState state;
    char block[] = "<a>b</a>";
    EXPECT_EQ(WriteXmlResponse(block, 1, 8, &state), 8u);
}

// ru_maxrss is a high-water mark, in kilobytes on Linux, and does not fall when memory is freed.
// The difference of two readings is therefore the growth of the peak between them.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 200 MB element on one line streams through in libcurl-sized blocks:
// the file holds it whole, and the process never holds it.
TEST(WriteXmlResponseTest, LongElementIsStoredInBoundedMemory) {
    // 209,715,200 bytes divide evenly by 16,384, so the loop writes exactly 12,800 blocks and the
    // size check below can be exact.
    constexpr std::size_t kValue = 200u * 1024 * 1024, kBlock = 16384;
    qp::test::TempDir folder;
    EwsState state;
    state.transport.gResponseFile = std::fopen(folder.file("long.xml").c_str(), "wb");
    ASSERT_NE(state.transport.gResponseFile, nullptr);
    const long before = peakKilobytes();
    std::string block = "<t:Content>";
    EXPECT_EQ(WriteXmlResponse(block.data(), 1, block.size(), &state), block.size());
    block.assign(kBlock, 'Q');
    for (std::size_t written = 0; written < kValue; written += kBlock)
        ASSERT_EQ(WriteXmlResponse(block.data(), 1, block.size(), &state), block.size());
    block = "</t:Content>";
    EXPECT_EQ(WriteXmlResponse(block.data(), 1, block.size(), &state), block.size());
    std::fclose(state.transport.gResponseFile);
    EXPECT_LT(peakKilobytes() - before, 32 * 1024) << "the peak grew by more than 32 MB";
    // The start tag (11) and its line end (2), the value, its line end (2), the end tag (12) and
    // its line end (2): 209,715,229 bytes. A line end added per block would break this sum.
    EXPECT_EQ(std::filesystem::file_size(folder.file("long.xml")), 11 + 2 + kValue + 2 + 12 + 2);
    std::FILE *stored = std::fopen(folder.file("long.xml").c_str(), "rb");
    ASSERT_NE(stored, nullptr);
    char start[16] = "";
    // 15 bytes cover the start tag, its line end and the first two bytes of the value.
    ASSERT_EQ(std::fread(start, 1, 15, stored), 15u);
    EXPECT_EQ(std::string(start, 15), "<t:Content>\r\nQQ");
    std::fclose(stored);
}

// The callback receives no pointer to test data, so its count has to live outside the test.
int keepAliveCalls = 0;
int countKeepAlive(MessageRecord *record, char *text, int reason, int *, int *, int *) {
    EXPECT_EQ(record, nullptr);
    EXPECT_STREQ(text, "keepalive");
    EXPECT_EQ(reason, 0);
    ++keepAliveCalls;
    return 0;
}

// A long transfer tells the runner it is alive at most about every 30
// seconds.
TEST(KeepAliveTest, CallsTheStatusCallbackEveryThirtySeconds) {
    // The clock counts ticks of 100 nanoseconds, 10,000,000 to the second.
    platform::ManualClock clock(133'000'000'000'000'000ULL);
    platform::setClock(&clock);
    EwsState state;
    state.logon.gStatusCallback = countKeepAlive;
    keepAliveCalls = 0;
    // The next call is due in whole seconds, 30 from now, so the first block passes silently.
    state.transport.gNextKeepAlive = static_cast<std::int64_t>(clock.nowTicks() / 10'000'000) + 30;
    char block[] = "<a/>";
    (void)WriteXmlResponse(block, 1, 4, &state);
    EXPECT_EQ(keepAliveCalls, 0);
    // 31 seconds pass the due time. The first transfer function to run makes the call and moves
    // the due time on, so the second one at the same moment stays quiet and the count is 1.
    clock.advanceMilliseconds(31'000);
    (void)WriteXmlResponse(block, 1, 4, &state);
    (void)ReadPageData(block, 1, 4, &state);
    EXPECT_EQ(keepAliveCalls, 1);
    clock.advanceMilliseconds(31'000);
    (void)ReadRequestFile(block, 1, 4, &state);
    EXPECT_EQ(keepAliveCalls, 2);
    // The manual clock lives on this test's stack and must be unhooked before it goes away.
    platform::setClock(nullptr);
}

} // namespace
} // namespace qp::ews
