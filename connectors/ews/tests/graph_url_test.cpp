// The one URL builder (segments and query values percent-escaped, OData
// literals with doubled quotes) and the JSON member texts.
#include "connectors/ews/graph_url.h"

#include <gtest/gtest.h>

#include "connectors/ews/json_member.h"

namespace qp::ews {
namespace {

// Compares whole results for fixed inputs, with no server involved. Text given to path() enters
// the URL unchanged, while segment() and the values of query() are percent-escaped, so outside
// data belongs in the latter two. GetJsonMemberString overwrites its target even when it finds
// nothing usable.
TEST(RequestUrlTest, EscapesWhatComesFromOutside) {
    const std::string url = RequestUrl("https://graph.example/v1.0")
                                .path("/users")
                                .segment("ann o'neil@example.org")
                                .path("/mailFolders")
                                .segment("AAMk/a+b?c#d")
                                .path("/messages")
                                .query("$filter", "subject eq " + odataString("O'Brien & co"))
                                .query("$top", "50")
                                .text();
    // The quote in O'Brien is doubled first and escaped afterwards, which gives %27%27; the slash
    // in the id becomes %2F and so cannot start a new segment.
    EXPECT_EQ(url, "https://graph.example/v1.0/users/ann%20o%27neil%40example.org/mailFolders/AAMk%2Fa%2Bb%3Fc%23d"
                   "/messages?$filter=subject%20eq%20%27O%27%27Brien%20%26%20co%27&$top=50");
}

TEST(RequestUrlTest, AddsToAQueryTheServerGave) {
    // The base already has a question mark, so the parameter is joined with an ampersand.
    EXPECT_EQ(RequestUrl("https://graph.example/v1.0/me/messages?$skiptoken=X1").query("$top", "10").text(),
              "https://graph.example/v1.0/me/messages?$skiptoken=X1&$top=10");
}

TEST(PercentEscapeTest, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percentEscape("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percentEscape("\xC3\xA9 /"), "%C3%A9%20%2F");
    EXPECT_EQ(odataString("it's"), "'it''s'");
}

TEST(GetJsonMemberStringTest, CopiesAStringMemberByAnyCase) {
    cJSON *object = cJSON_Parse(R"({"displayName": "Ann \u00e9l\u00e8ve", "count": 3, "id": "AAMk"})");
    ASSERT_NE(object, nullptr);
    std::string text = "old";
    GetJsonMemberString(text, "DISPLAYNAME", 100, object);
    EXPECT_EQ(text, "Ann \xC3\xA9l\xC3\xA8ve");
    // The limit counts bytes: "Ann " takes four and the next letter needs two, so a limit of five
    // leaves four.
    GetJsonMemberString(text, "displayName", 5, object);
    EXPECT_EQ(text, "Ann ") << "never cut inside a character";
    GetJsonMemberString(text, "count", 100, object);
    EXPECT_EQ(text, "") << "not a string";
    // Text is refilled so that the empty result below cannot be left over from the call before.
    text = "old";
    GetJsonMemberString(text, "missing", 100, object);
    EXPECT_EQ(text, "");
    GetJsonMemberString(text, "id", 100, nullptr);
    EXPECT_EQ(text, "");
    cJSON_Delete(object);
}

} // namespace
} // namespace qp::ews
