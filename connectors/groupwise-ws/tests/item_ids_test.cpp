// The item id lists' readings of stored answers: the cursor (a status code
// before it, a cursor that is no number), the ids of a block with and
// without the container filter, and blocks cut short; and the date filter
// of a range.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "platform/filetime.h"
#include "tests/support/engine_job.h"

namespace qp::gws::test {
namespace {

TEST(GwsItemIdReading, TheCursorOfAnAnswer) {
    qp::test::EngineJob job;
    struct Case {
        const char *name;
        std::string xml;
        int code;
        std::string cursor;
    };
    const Case cases[] = {
        {"Cursor", "<gwm:createCursorResponse><gwm:cursor>17</gwm:cursor><gwm:status><gwt:code>0</gwt:code>", 0, "17"},
        {"CodeBefore", "<gwm:status><gwt:code>59910</gwt:code></gwm:status>", 59910, ""},
        {"NoNumber", "<gwm:cursor>7&lt;/cursor&gt;&lt;x&gt;</gwm:cursor>", 0, ""},
        {"TooLong", "<gwm:cursor>123456789012</gwm:cursor>", 0, ""},
        {"Empty", "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeLaidOutAnswer(job.workDir() + "cursor.tmp", c.xml);
        std::string cursor = "stale";
        EXPECT_EQ(ExtractCursor(job.workDir() + "cursor.tmp", cursor), c.code);
        EXPECT_EQ(cursor, c.cursor);
    }
    std::string cursor;
    EXPECT_EQ(ExtractCursor(job.workDir() + "none.tmp", cursor), 1);
}

TEST(GwsItemIdReading, IdsOfABlock) {
    qp::test::EngineJob job;
    const std::string block = "<gwm:items><gwt:item><gwt:id>I1</gwt:id><gwt:container>F1</gwt:container></gwt:item>"
                              "<gwt:item><gwt:id>I2</gwt:id><gwt:container>F2</gwt:container></gwt:item>"
                              "<gwt:item><gwt:id>I3</gwt:id><gwt:container>f1</gwt:container></gwt:item>"
                              "<gwt:item><gwt:container>F1</gwt:container></gwt:item>"
                              "<gwt:item><gwt:id>I5</gwt:id><gwt:container>F1</gwt:container>";
    writeLaidOutAnswer(job.workDir() + "block.xml", block);
    struct Case {
        const char *filter;
        std::string ids;
        int written, matches, items;
    };
    // The last item has no end tag: it ends with the answer and still
    // counts. The one without an id gives no line.
    const Case cases[] = {{"F1", "I1\nI3\nI5\n", 3, 3, 5}, {"", "I1\nI2\nI3\nI5\n", 4, 3, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        std::FILE *ids = std::fopen((job.workDir() + "ids.txt").c_str(), "wb");
        ASSERT_NE(ids, nullptr);
        const BlockIds got = ExtractMsgIds(ids, job.workDir() + "block.xml", c.filter, "F1", false);
        std::fclose(ids);
        EXPECT_EQ(qp::test::readFile(job.workDir() + "ids.txt"), c.ids);
        EXPECT_EQ(got.written, c.written);
        EXPECT_EQ(got.containerMatches, c.matches);
        EXPECT_EQ(got.itemCount, c.items);
    }
    std::FILE *ids = std::fopen((job.workDir() + "ids.txt").c_str(), "wb");
    EXPECT_FALSE(ExtractMsgIds(ids, job.workDir() + "none.xml", "", "F1", false).readable);
    std::fclose(ids);
}

TEST(GwsItemIdReading, TheDateFilterOfARange) {
    qp::test::EngineJob job;
    const FILETIME start = platform::fromTicks(platform::ticksFromUnixSeconds(1583020800)); // 2020-03-01 00:00 UTC
    const FILETIME end = platform::fromTicks(platform::ticksFromUnixSeconds(1585699140));   // 2020-03-31 23:59 UTC
    const std::string filter = dateFilterElement(start, end);
    EXPECT_NE(filter.find("<value>2020-03-01T00:00:00Z</value>"), std::string::npos) << filter;
    EXPECT_NE(filter.find("<value>2020-03-31T23:59:59Z</value>"), std::string::npos);
    EXPECT_EQ(dateFilterElement(FILETIME{}, end), "");
}

} // namespace
} // namespace qp::gws::test
