// The lines of the Graph mail reader's message list: what a listing
// element gives, written and split back, whatever its values hold.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "connectors/ews/graph_message_list.h"
#include "connectors/kit/json_reading.h"

namespace qp::ews {
namespace {

// The parsed tree belongs to this function's local pointer, so callers read the returned line
// after that pointer has gone out of scope.
GraphMessageLine lineOfJson(const char *json) {
    connector::JsonPointer parsed(cJSON_Parse(json));
    EXPECT_NE(parsed, nullptr) << json;
    return messageLineOf(parsed.get());
}

TEST(GraphMessageListTest, AnElementGivesItsSixFields) {
    // Property ids are matched by exact case: the later "string 0x3004" must not replace the
    // marker. The index is listed here as "Binary 0x71", while the writer sends it as "Binary
    // 0x0071".
    const GraphMessageLine line = lineOfJson(R"({"id": "AAMk1", "isRead": true, "categories": ["Red", "Blue"],
        "flag": {"flagStatus": "flagged"}, "singleValueExtendedProperties": [
        {"id": "String 0x3004", "value": "Quorvane migrated item"}, {"id": "Binary 0x71", "value": "AdqK"},
        {"id": "string 0x3004", "value": "another case is another property"}]})");
    EXPECT_EQ(messageLineText(line), "AAMk1^Quorvane migrated item^1^flagged^Red;Blue;^AdqK\n");
}

TEST(GraphMessageListTest, MissingMembersGiveEmptyFieldsAndUnread) {
    EXPECT_EQ(messageLineText(lineOfJson(R"({"id": "AAMk2"})")), "AAMk2^^0^^^\n");
    // Only a JSON true counts as read, so the text "true" gives 0. The number 7 is skipped and
    // does not end the list.
    EXPECT_EQ(messageLineText(lineOfJson(R"({"id": "AAMk3", "isRead": "true", "categories": [7, "x"]})")),
              "AAMk3^^0^^x;^\n");
}

TEST(GraphMessageListTest, CategoriesStopBeforeTheListWouldPass2047Characters) {
    std::string json = R"({"id": "a", "categories": [)";
    // Eight cut entries take 8 * 251 = 2008 characters; a ninth would make 2259, past 2047, so it
    // is left out whole.
    for (int i = 0; i < 20; ++i)
        json += std::string(i ? "," : "") + "\"" + std::string(300, static_cast<char>('a' + i)) + "\"";
    json += "]}";
    const GraphMessageLine line = lineOfJson(json.c_str());
    EXPECT_EQ(line.categories.size(), 8u * 251u) << "each cut to 250 characters and its \";\"";
}

struct SplitCase {
    const char *name;
    GraphMessageLine line;
};
// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const SplitCase &c, std::ostream *out) { *out << c.name; }
class GraphMessageLineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(GraphMessageLineSplit, WrittenAndSplitBackGivesTheSameFields) {
    const GraphMessageLine &in = GetParam().line;
    std::string text = messageLineText(in);
    ASSERT_EQ(text.back(), '\n');
    ASSERT_EQ(text.find('\n'), text.size() - 1) << "one line";
    text.pop_back();
    const GraphMessageLine out = parseMessageLine(text);
    EXPECT_EQ(out.id, in.id);
    EXPECT_EQ(out.isRead, in.isRead);
    // A caret in a category must survive, although carets also part the fields: "a^b;^c;" comes
    // back whole and "Ad" is still found behind it.
    EXPECT_EQ(out.categories, in.categories);
    EXPECT_EQ(out.conversationIndex, in.conversationIndex);
    // The marker need not come back as it was, as "x^y" shows; it only has to be free of the
    // separator.
    EXPECT_EQ(out.marker.find('^'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, GraphMessageLineSplit,
                         ::testing::Values(SplitCase{"Plain", {"id1", "m", true, "flagged", "a;b;", "AdqK"}},
                                           SplitCase{"Empty", {"id2", "", false, "", "", ""}},
                                           SplitCase{"CaretInCategory", {"id3", "", true, "", "a^b;^c;", "Ad"}},
                                           SplitCase{"CaretInMarker", {"id4", "x^y", false, "not^Flagged", "c;", ""}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GraphMessageListTest, LineEndsInsideValuesBecomeBlanks) {
    // Each line-end character becomes its own blank, so "\r\n" leaves two.
    const GraphMessageLine line{"id", "a\nb", false, "", "x\r\ny;", ""};
    EXPECT_EQ(messageLineText(line), "id^a b^0^^x  y;^\n");
}

TEST(GraphMessageListTest, ARetryLineIsAnIdAlone) {
    // With no caret in the line, the whole text is the id and the other fields keep their empty
    // values.
    const GraphMessageLine line = parseMessageLine("AAMk-retried=");
    EXPECT_EQ(line.id, "AAMk-retried=");
    EXPECT_FALSE(line.isRead);
    EXPECT_EQ(line.marker, "");
}

} // namespace
} // namespace qp::ews
