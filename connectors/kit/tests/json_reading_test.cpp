// Reading JSON answers: members by exact name or in any case, string and
// number values, arrays, cut texts and printing.
#include <gtest/gtest.h>

#include <string>

#include "connectors/kit/json_reading.h"

namespace qp::connector {
namespace {

// One answer that holds every kind of member the readers meet.
constexpr std::string_view kAnswer = R"({"Name":"Zo\u00eb Ada","count":42,"big":1e400,"flag":true,
"empty":"","list":[1,"two"],"object":{"inner":"x"},"nothing":null} trailing)";

// The substring holds the 9 bytes of the first object, and the byte after it opens a second object
// instead of ending the text. A parser that looked for a NUL would run on into that second object.
TEST(JsonReadingTest, ParsesTextWithoutEndingNulAndRefusesWhatIsNoJson) {
    const std::string text = R"({"a":"b"}{"c":1})";
    const JsonPointer first = parseJson(std::string_view(text).substr(0, 9));
    ASSERT_TRUE(first);
    EXPECT_EQ(memberText(first.get(), "a"), "b");
    // An object that stops after its colon and a text of no bytes both give an empty pointer.
    EXPECT_FALSE(parseJson("{\"a\":"));
    EXPECT_FALSE(parseJson(""));
}

TEST(JsonReadingTest, MatchesNamesExactlyOrInAnyCase) {
    // The answer has a word after its closing brace, and the parse must succeed all the same.
    const JsonPointer root = parseJson(kAnswer);
    ASSERT_TRUE(root);
    // Without a NameMatch the comparison is exact, so "name" does not find the member "Name".
    EXPECT_EQ(jsonMember(root.get(), "name"), nullptr);
    EXPECT_NE(jsonMember(root.get(), "name", NameMatch::AnyCase), nullptr);
    EXPECT_EQ(memberText(root.get(), "Name"), "Zo\xC3\xAB Ada");
    EXPECT_EQ(memberText(root.get(), "NAME", NameMatch::AnyCase), "Zo\xC3\xAB Ada");
    // A missing step gives nothing further down.
    EXPECT_EQ(jsonMember(jsonMember(root.get(), "missing"), "inner"), nullptr);
    EXPECT_EQ(memberText(jsonMember(root.get(), "object"), "inner"), "x");
    // A null object is accepted and gives null, which is what lets the lookups above be nested
    // without a test between them.
    EXPECT_EQ(jsonMember(nullptr, "Name"), nullptr);
}

// One member and what each reader must give for it. For a member of another kind `text` is "" and
// `number` is 0, because the readers then fall back to those values.
struct MemberCase {
    const char *name;
    bool isString;
    const char *text;
    bool isNumber;
    double number;
    bool isArray;
};

TEST(JsonReadingTest, GivesEachMemberOnlyAsItsOwnKind) {
    const MemberCase cases[] = {
        {"Name", true, "Zo\xC3\xAB Ada", false, 0, false},
        {"empty", true, "", false, 0, false},
        {"count", false, "", true, 42, false},
        {"big", false, "", false, 0, false}, // not finite
        {"flag", false, "", false, 0, false},
        {"nothing", false, "", false, 0, false},
        {"list", false, "", false, 0, true},
        {"object", false, "", false, 0, false},
        {"absent", false, "", false, 0, false},
    };
    const JsonPointer root = parseJson(kAnswer);
    ASSERT_TRUE(root);
    for (const MemberCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Only has_value tells an empty string from a member that is no string: memberText gives
        // "" for both "empty" and "count".
        EXPECT_EQ(memberString(root.get(), c.name).has_value(), c.isString);
        EXPECT_EQ(memberText(root.get(), c.name), c.text);
        const std::optional<double> number = jsonNumber(jsonMember(root.get(), c.name));
        EXPECT_EQ(number.has_value(), c.isNumber);
        EXPECT_EQ(number.value_or(0), c.number);
        EXPECT_EQ(memberArray(root.get(), c.name) != nullptr, c.isArray);
    }
}

TEST(JsonReadingTest, CutsTextsAtWholeCharacters) {
    const JsonPointer root = parseJson(kAnswer);
    ASSERT_TRUE(root);
    // "Zo" then the two bytes of the e with diaeresis: a cut inside it
    // keeps the whole characters before it.
    EXPECT_EQ(memberText(root.get(), "Name", 3), "Zo");
    // The limit counts bytes, not characters: Z and o take one each and the third character two,
    // so 4 is the first limit that lets it in.
    EXPECT_EQ(memberText(root.get(), "Name", 4), "Zo\xC3\xAB");
    EXPECT_EQ(memberText(root.get(), "name", 100, NameMatch::AnyCase), "Zo\xC3\xAB Ada");
    // A number is not turned into text, whatever the limit.
    EXPECT_EQ(memberText(root.get(), "count", 100), "");
}

TEST(JsonReadingTest, PrintsCompactAndFormattedText) {
    const JsonPointer root = parseJson(R"({ "a" : [1, "b"] })");
    ASSERT_TRUE(root);
    EXPECT_EQ(jsonText(root.get()), R"({"a":[1,"b"]})");
    // The formatted form puts a member on a line of its own, with a tab before the name and one
    // after the colon, but keeps the array on one line.
    EXPECT_EQ(formattedJsonText(root.get()), "{\n\t\"a\":\t[1, \"b\"]\n}");
    EXPECT_EQ(jsonText(nullptr), "");
    EXPECT_EQ(formattedJsonText(nullptr), "");
}

} // namespace
} // namespace qp::connector
