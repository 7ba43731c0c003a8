// The RTF reader: tokens and the word tree, continuation of long runs, the
// nesting limit, and input that arrives in pieces or breaks off.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/rtf/parser.h"
#include "platform/rtf/rtf_exception.h"
#include "platform/rtf/tests/test_sources.h"

namespace {

using rtf::Parser;
using rtf::Word;
using rtf::test::TextSource;

// A list as text: each token in double quotes (a "+" after one that goes on
// in the next), each group in braces, separated by blanks.
std::string treeText(const Word *word) {
    // Siblings are walked in the loop and the function calls itself just for children, so its call
    // depth follows the nesting of groups and not the length of a list. A null list gives the
    // empty text.
    std::string out;
    for (; word; word = word->next.get()) {
        if (!out.empty())
            out += ' ';
        // An empty group has no children and comes out as "{}", which keeps it apart from a
        // missing list. Token text is not escaped, so a quotation mark inside a token would look
        // like the end of it.
        if (word->isGroup())
            out += '{' + treeText(word->children.get()) + '}';
        else
            out += '"' + word->text + '"' + (word->continues ? "+" : "");
    }
    return out;
}

// `step` is handed to the source as its piece size; the default is the largest std::size_t, which
// sets no practical limit. The parsed list is a temporary that lives until treeText has copied its
// texts into the result.
std::string readTree(const std::string &input, std::size_t step = static_cast<std::size_t>(-1)) {
    Parser parser;
    TextSource source(input, step);
    return treeText(parser.parseList(source).get());
}

// One row: `input` goes to the reader as it stands and `tree` is the expected list in the notation
// of treeText.
struct TreeCase {
    const char *name;
    std::string input;
    std::string tree;
};

// Builds runs just below, at and above the 100 characters a token can hold.
std::string run(char c, std::size_t n) { return std::string(n, c); }

class ReaderTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ReaderTreeTest, ReadsTheTree) { EXPECT_EQ(readTree(GetParam().input), GetParam().tree); }

// A blank that ends a control word is swallowed, while a blank after text is a token of its own,
// hence no " " between "\rtf1" and "Hello". The backslash counts towards the 100 characters: a
// backslash and 120 letters split into 1 + 99 and 21. The second piece is still a control word, so
// the blank before "y" vanishes there too.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ReaderTreeTest,
    ::testing::Values(TreeCase{"Document", R"({\rtf1 Hello world})", R"({"\rtf1" "Hello" " " "world"})"},
                      TreeCase{"ParameterThenText", R"(\fs20Hello)", R"("\fs20" "Hello")"},
                      TreeCase{"NegativeParameter", R"(\li-360)", R"("\li-360")"},
                      TreeCase{"UnicodeThenEscape", R"(\u8217\'92)", R"("\u8217" "\'92")"},
                      TreeCase{"StarDestination", R"(\*\bkmkstart)", R"("\*" "\bkmkstart")"},
                      TreeCase{"BackslashAtLineEnd", "a\\\nb", R"("a" "\par" "b")"},
                      TreeCase{"BackslashCrLf", "a\\\r\nb", R"("a" "\par" "b")"},
                      TreeCase{"CrAndLfInsideText", "ab\r\ncd", R"("abcd")"},
                      TreeCase{"LfEndsControlWord", "\\b\nx", R"("\b" "x")"},
                      TreeCase{"TabIsASpace", "a\tb", R"("a" " " "b")"}, TreeCase{"SemicolonInText", "a;b", R"("a;b")"},
                      TreeCase{"SemicolonAfterControlWord", R"(\colortbl;)", R"("\colortbl" ";")"},
                      TreeCase{"LetterAfterParameter", R"(\b0x)", R"("\b0" "x")"},
                      TreeCase{"SpacesAreTokens", "a  b", R"("a" " " " " "b")"},
                      TreeCase{"ControlSymbols", R"(\-\~\_\{\}\\)", R"("\-" "\~" "\_" "\{" "\}" "\\")"},
                      TreeCase{"EscapeTakesTwoCharacters", R"(\'e9x\'4g)", R"("\'e9" "x" "\'4g")"},
                      TreeCase{"TruncatedEscape", R"(\'e)", R"("\'e")"},
                      TreeCase{"BackslashAtEnd", "a\\", R"("a" "\")"},
                      TreeCase{"BackslashThenBlank", "\\ a", R"("\" "a")"}, TreeCase{"EmptyGroup", "{}x", R"({} "x")"},
                      TreeCase{"MissingClosingBraces", "{a{b", R"({"a" {"b"}})"},
                      TreeCase{"StrayClosingBraceEndsTheInput", "a}b", R"("a")"},
                      TreeCase{"WordsAfterTheDocument", "{a}b", R"({"a"} "b")"},
                      TreeCase{"RawFFIsACharacter",
                               "a\xff"
                               "b c",
                               "\"a\xff"
                               "b\" \" \" \"c\""},
                      TreeCase{"EightBitText", "caf\xe9", "\"caf\xe9\""},
                      // Runs longer than a token go on in the next token, losing nothing.
                      TreeCase{"TextOfATokenExactly", run('a', 100), '"' + run('a', 100) + '"'},
                      TreeCase{"TextOneLonger", run('a', 101) + " b", '"' + run('a', 100) + "\"+ \"a\" \" \" \"b\""},
                      TreeCase{"TextOf250", run('a', 250),
                               '"' + run('a', 100) + "\"+ \"" + run('a', 100) + "\"+ \"" + run('a', 50) + '"'},
                      TreeCase{"LongControlWord", '\\' + run('x', 120) + " y",
                               "\"\\" + run('x', 99) + "\"+ \"" + run('x', 21) + "\" \"y\""},
                      TreeCase{"LongControlWordCutBeforeItsParameter", '\\' + run('x', 99) + "-5z",
                               "\"\\" + run('x', 99) + "\"+ \"-5\" \"z\""},
                      TreeCase{"LongParameterStaysAParameter", "\\fs" + run('1', 105) + "z",
                               "\"\\fs" + run('1', 97) + "\"+ \"" + run('1', 8) + "\" \"z\""}),
    [](const auto &info) { return std::string(info.param.name); });

// "\binN": exactly N raw bytes after the word (and its delimiting blank) are
// data and are skipped, whatever they look like and wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    BinaryData, ReaderTreeTest,
    ::testing::Values(TreeCase{"PictureWithBraces", R"({\rtf1\ansi Hello {\pict\pngblip\bin5 }}}}}} World.})",
                               R"({"\rtf1" "\ansi" "Hello" " " {"\pict" "\pngblip" "\bin5"} " " "World."})"},
                      TreeCase{"BracesAndBackslashes", R"({\bin6 {\}\\x}y)", R"({"\bin6"} "y")"},
                      TreeCase{"EscapeLookalike", R"(\bin4 \'e9\par z)", R"("\bin4" "\par" "z")"},
                      TreeCase{"ZeroSkipsNothing", R"({\bin0 a})", R"({"\bin0" "a"})"},
                      TreeCase{"NegativeSkipsNothing", R"({\bin-3 abc})", R"({"\bin-3" "abc"})"},
                      TreeCase{"MissingNumberSkipsNothing", R"({\bin abc})", R"({"\bin" "abc"})"},
                      TreeCase{"EndsTheInput", R"({\bin10 ab)", R"({"\bin10"})"},
                      TreeCase{"AtTheEnd", R"(x\bin5)", R"("x" "\bin5")"},
                      TreeCase{"HugeNumberEndsTheInput", "{\\bin" + run('9', 130) + " ab}c",
                               "{\"\\bin" + run('9', 96) + "\"}"},
                      // Only a blank right after the number delimits the word;
                      // any other byte there is the first byte of the data.
                      TreeCase{"NoDelimiter", R"({\bin2}}x})", R"({"\bin2" "x"})"},
                      TreeCase{"TabIsData", "{\\bin1\tx}", R"({"\bin1" "x"})"},
                      TreeCase{"CrLfAreData", "{\\bin4 \r\n\r\nx}", R"({"\bin4" "x"})"},
                      TreeCase{"LineFeedAfterTheNumberIsData", "{\\bin2\nxy}", R"({"\bin2" "y"})"},
                      TreeCase{"NulAndFFBytes", std::string("{\\bin3 \0\xff}", 10) + "}z", R"({"\bin3"} "z")"},
                      TreeCase{"OtherWordsStartingWithBin", R"(\binx5 ab)", R"("\binx5" "ab")"}),
    [](const auto &info) { return std::string(info.param.name); });

// The data is full of closing braces and ends in an opening one, so a miscount shows in the tree:
// skipping one byte too few opens a group, and one too many swallows the brace that closes the
// picture and pulls "after" into it.
TEST(ReaderTest, BinaryDataLongerThanABlockIsSkippedInAnyPieces) {
    const std::string data = run('}', 3 * Parser::kBlockSize + 17) + "\\\r\n{";
    // The count covers `data` alone. The blank after the number delimits the control word and is
    // not part of the N bytes.
    const std::string input = "{\\pict\\bin" + std::to_string(data.size()) + " " + data + "}after";
    // Different piece sizes move the piece edges through the number, its delimiter, the data and
    // the closing brace. The count still to be skipped has to survive from one piece to the next.
    for (std::size_t step : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{4999}}) {
        Parser parser;
        TextSource source(input, step);
        EXPECT_EQ(treeText(parser.parseList(source).get()),
                  "{\"\\pict\" \"\\bin" + std::to_string(data.size()) + "\"} \"after\"")
            << "step " << step;
    }
}

// Line ends outside a control sequence are dropped without leaving a token, so these inputs read
// like the empty one.
TEST(ReaderTest, InputWithoutTokensGivesNoList) {
    for (const char *input : {"", "\r\n\n\r", "\n"})
        EXPECT_EQ(readTree(input), "") << "input of " << std::string(input).size() << " bytes";
}

TEST(ReaderTest, OneByteAtATimeReadsTheSameTree) {
    // These put piece edges inside control words, parameters, escapes, line ends and runs longer
    // than a token. The second input also has a stray closing brace that ends the reading before
    // "x", and the third breaks off inside an escape.
    const std::string inputs[] = {
        R"({\rtf1\ansi{\fonttbl{\f0\froman Times;}}\f0\fs24 Hello \b bold\b0 \'e9\par})",
        "{\\rtf1 a\\\r\nb \\li-360\\'4 " + run('q', 230) + " \\" + run('w', 150) + "}}x",
        "\\'e",
    };
    for (const std::string &input : inputs) {
        Parser parser;
        TextSource source(input, 1);
        // The reference is the same input read with the default step. This shows that both
        // readings agree; the expected trees themselves are spelled out in the ReaderTreeTest
        // rows.
        EXPECT_EQ(treeText(parser.parseList(source).get()), readTree(input));
    }
}

// No exception is expected from parseList here: the tree holds what arrived before the error, with
// open groups closed as at a normal end.
TEST(ReaderTest, AReadErrorEndsTheInputWhereItHappens) {
    const std::string input = R"({\rtf1 {\b Hello} \'e9 world\par})";
    // Starts with a failure before the first byte and goes one past the end. For that last value
    // substr stops at the end of the input, so the whole tree is expected.
    for (std::size_t failAt = 0; failAt <= input.size() + 1; ++failAt) {
        rtf::test::FailingStreamBuffer buffer(input, failAt, 1);
        // The stream keeps a pointer to `buffer`, so the buffer has to be declared first and
        // outlive it.
        std::istream stream(&buffer);
        rtf::StreamByteSource source(stream);
        Parser parser;
        EXPECT_EQ(treeText(parser.parseList(source).get()), readTree(input.substr(0, failAt))) << "fail at " << failAt;
    }
}

TEST(ReaderTest, ResetForgetsAnEarlierReading) {
    Parser parser;
    TextSource first(run('a', 150) + "}rest");
    EXPECT_EQ(treeText(parser.parseList(first).get()), '"' + run('a', 100) + "\"+ \"" + run('a', 50) + '"');
    TextSource cut(run('b', 120));
    // Stops in the middle of a run on purpose: 100 of the 120 characters are returned, and 20 are
    // still to come as a continuation.
    EXPECT_EQ(parser.nextToken(cut), 100u);
    parser.reset();
    TextSource second("x y");
    // Neither the remaining "b" characters nor the pending continuation may show up in this tree.
    EXPECT_EQ(treeText(parser.parseList(second).get()), R"("x" " " "y")");
}

// For example, nested(2, "x") is "{{x}}".
std::string nested(int depth, const std::string &inside) { return run('{', depth) + inside + run('}', depth); }

TEST(ReaderTest, NestingUpToTheLimitIsRead) {
    Parser parser;
    TextSource source(nested(Parser::kDeepestNesting, "deep"));
    std::unique_ptr<Word> list = parser.parseList(source);
    int depth = 0;
    const Word *word = list.get();
    // Each group's first child is the next group, so following `children` counts the levels until
    // the word "deep" ends the walk.
    while (word && word->isGroup()) {
        ++depth;
        word = word->children.get();
    }
    EXPECT_EQ(depth, Parser::kDeepestNesting);
    // ASSERT leaves the test here on a null pointer, before the next line dereferences it.
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->text, "deep");
}

TEST(ReaderTest, DeeperNestingFailsCleanly) {
    // The first depth is one past the limit. The second is far beyond it and must end in the same
    // exception, not in an exhausted stack.
    for (int depth : {Parser::kDeepestNesting + 1, 100000}) {
        Parser parser;
        TextSource source(nested(depth, "deep"));
        try {
            (void)parser.parseList(source);
            // Reached just when nothing was thrown. It records the failure and lets the loop go on
            // to the next depth.
            ADD_FAILURE() << "nesting of " << depth << " was read";
        } catch (const rtf::Exception &e) {
            EXPECT_STREQ(e.what(), "groups nested deeper than 1000 levels");
            // Compared as a plain number, so renumbering the code makes this fail.
            EXPECT_EQ(e.code(), -10);
        }
    }
}

// An exception built from a text alone carries kCode, and the copy has to report the same text and
// code as the original.
TEST(ReaderTest, ExceptionCopyKeepsTextAndCode) {
    rtf::Exception original("ParseStream error");
    rtf::Exception copy(original);
    EXPECT_STREQ(copy.what(), "ParseStream error");
    EXPECT_EQ(copy.code(), rtf::Exception::kCode);
}

TEST(ReaderTest, LongListsAndWordsAreReadAndFreed) {
    // A megabyte without a blank, and half a million words in one list: the
    // tree holds every byte and goes without recursing along the list.
    std::string word = run('w', 1 << 20);
    Parser parser;
    TextSource wordSource(word);
    std::unique_ptr<Word> list = parser.parseList(wordSource);
    std::string joined;
    // With 100 characters to a token, the 1048576 bytes arrive as 10486 pieces, the last one of
    // 76. Joining them must give back the input without loss or repetition.
    for (const Word *piece = list.get(); piece; piece = piece->next.get())
        joined += piece->text;
    EXPECT_EQ(joined, word);
    // Frees the long chain within the test. Releasing it by recursion along `next` would take a
    // stack frame for each word.
    list.reset();

    std::string many;
    // Each round adds two entries to the top list, the group and the blank after it, which is a
    // token because no control word precedes it.
    for (int i = 0; i < 250000; ++i)
        many += "{a} ";
    TextSource manySource(many);
    list = parser.parseList(manySource);
    std::size_t count = 0;
    for (const Word *w = list.get(); w; w = w->next.get())
        ++count;
    // 250000 rounds of two entries each. The "a" inside a group is not counted, since the loop
    // follows `next` and never enters `children`.
    EXPECT_EQ(count, 500000u);
}

} // namespace
