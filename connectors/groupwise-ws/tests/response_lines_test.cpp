// The line layout of stored answers as the write callback makes it: the
// same lines for any split of an answer into received blocks, and a value
// that shares no line with its end tag even when a block ended right
// after its start tag.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/soap_transport.h"
#include "tests/support/test_support.h"

namespace qp::gws {
namespace {

// The stored form of `blocks` handed to the write callback in turn.
std::string stored(const std::vector<std::string> &blocks) {
    qp::test::TempDir folder;
    GwsState state;
    state.transport.responseFile = std::fopen(folder.file("answer.xml").c_str(), "wb");
    EXPECT_NE(state.transport.responseFile, nullptr);
    for (std::string block : blocks)
        EXPECT_EQ(WriteResponseLines(block.data(), 1, block.size(), &state), block.size());
    std::fclose(state.transport.responseFile);
    return qp::test::readFile(folder.file("answer.xml"));
}

TEST(ResponseLinesTest, EverySplitGivesTheSameLines) {
    const std::string answer = "<a><b>x</b></a>";
    const std::string lines = "<a>\r\n<b>\r\nx\r\n</b>\r\n</a>\r\n";
    EXPECT_EQ(stored({answer}), lines);
    for (std::size_t cut = 1; cut < answer.size(); ++cut)
        EXPECT_EQ(stored({answer.substr(0, cut), answer.substr(cut)}), lines) << "cut after " << cut;
    std::vector<std::string> bytes;
    for (char c : answer)
        bytes.emplace_back(1, c);
    EXPECT_EQ(stored(bytes), lines);
}

// A Base64 value whose block began right after its start tag stands on a
// line of its own: a reader that decodes to the line end takes no tag.
TEST(ResponseLinesTest, ValueAfterABlockEndStaysOffTheEndTagsLine) {
    EXPECT_EQ(stored({"<gwt:data>", "QUJD</gwt:data>"}), "<gwt:data>\r\nQUJD\r\n</gwt:data>\r\n");
    EXPECT_EQ(stored({"<gwt:data>", "QU", "JD", "</gwt:data>"}), "<gwt:data>\r\nQUJD\r\n</gwt:data>\r\n");
}

TEST(ResponseLinesTest, WithoutAResponseFileTheBytesAreTakenAndDropped) {
    GwsState state;
    char block[] = "<a>b</a>";
    EXPECT_EQ(WriteResponseLines(block, 1, 8, &state), 8u);
}

} // namespace
} // namespace qp::gws
