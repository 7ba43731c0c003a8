// Which lines begin a message, and how many messages the block scan and
// the line scan (/OINV) count in a mail file: small files made here for
// each rule and estimate, and the mbox files of the shared fixtures
// against Python's mailbox module.
#include "connectors/qpnet/message_separation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

struct SeparatorCase {
    const char *name;
    const char *delimiter;
    bool custom;
    const char *line;
    bool separates; // IsMessageSeparator
    bool splits;    // when a file is split for conversion
};

std::ostream &operator<<(std::ostream &out, const SeparatorCase &c) { return out << c.name; }

class SeparatorLines : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorLines, FollowTheRules) {
    const SeparatorCase &c = GetParam();
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    state.MessageDelimiter() = c.delimiter;
    state.CustomDelimiter = c.custom;
    EXPECT_EQ(IsMessageSeparator(state, c.line), c.separates);
    EXPECT_EQ(separatesMessages(state, c.line), c.splits);
}

const SeparatorCase kSeparatorCases[] = {
    {"SenderDateAndTime", "From ", false, "From MAILER-DAEMON Fri Jul  8 12:08:34 2011", true, true},
    {"MidnightTime", "From ", false, "From ann@example.org Mon Jan  1 00:00:00 2024", true, true},
    {"OneColonInABodyLine", "From ", false, "From here: on", false, false},
    {"TimeWithoutSeconds", "From ", false, "From ann Mon Jan  1 10:30 2024", false, false},
    {"ZoneWithAColon", "From ", false, "From ann Thu, 1 Jan 2024 10:20:30 +01:00", false, false},
    {"LetterBetweenTheColons", "From ", false, "From ann 10:2a:30", false, false},
    {"NothingBetweenTheColons", "From ", false, "From ann ::", true, true},
    {"NoColonAtAll", "From ", false, "From ", false, false},
    {"LineNotBeginningWithTheDelimiter", "From ", false, "Fromage 10:20:30", true, false},
    {"DashDelimiterSplitsAlways", "From -", false, "From - whatever: follows", true, true},
    {"DashDelimiterInAnyCase", "FROM -", false, "FROM -", true, true},
    {"CustomDashes", "----", true, "----", true, true},
    {"CustomDashesWithText", "----", true, "---- part two: 1:2:3", true, true},
    {"CustomDashesNeedTheirStart", "----", true, "--- x", true, false},
    {"DotAloneSplits", ".", true, ".", true, true},
    {"DotWithTextSplitsNot", ".", true, ".signature", true, false},
};

INSTANTIATE_TEST_SUITE_P(Qpnet, SeparatorLines, ::testing::ValuesIn(kSeparatorCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The counts of a file's text by both scans, with the delimiter a file
// chooses, or the given one as a switch would set it.
struct Counts {
    int blocks = -1;
    int lines = -1;
    bool operator==(const Counts &other) const { return blocks == other.blocks && lines == other.lines; }
};

void PrintTo(const Counts &c, std::ostream *out) { *out << "{blocks " << c.blocks << ", lines " << c.lines << "}"; }

Counts countsOfFile(const std::string &path, const std::string &customDelimiter = "") {
    Counts counts;
    for (bool oinv : {false, true}) {
        toolkit::ToolkitState toolkit;
        NetState state(toolkit);
        if (!customDelimiter.empty()) {
            state.MessageDelimiter() = customDelimiter;
            state.CustomDelimiter = true;
        }
        state.switches.oinv = oinv;
        (oinv ? counts.lines : counts.blocks) = CountMessages(state, path);
    }
    return counts;
}

Counts countsOf(const std::string &text, const std::string &customDelimiter = "") {
    test::TempDir dir;
    test::writeFile(dir.file("mail"), text);
    return countsOfFile(dir.file("mail"), customDelimiter);
}

std::string withLineEnds(std::string text, const std::string &lineEnd) {
    std::string out;
    for (char c : text)
        if (c == '\n')
            out += lineEnd;
        else
            out += c;
    return out;
}

const std::string kTwoMessages = "From ann Mon Jan  1 00:00:00 2024\n"
                                 "Subject: one\n"
                                 "\n"
                                 "From here: a body line\n"
                                 "From bob Mon Jan  1 10:20:30 2024\n"
                                 "Subject: two\n"
                                 "\n"
                                 "body\n";

TEST(CountMessages, EstimatesOfBothScans) {
    struct Case {
        const char *name;
        std::string text;
        std::string customDelimiter;
        Counts expected;
    };
    // The block scan counts the first line whenever it begins with the
    // delimiter and stops a block at its first zero byte; the line scan
    // applies the separator rules to every line.
    const Case cases[] = {
        {"LineFeeds", kTwoMessages, "", {2, 2}},
        {"CarriageReturnLineFeeds", withLineEnds(kTwoMessages, "\r\n"), "", {2, 2}},
        {"CarriageReturnsOnly", withLineEnds(kTwoMessages, "\r"), "", {2, 2}},
        {"FirstLineWithoutTime", "From \nbody\nFrom bob Mon Jan  1 10:20:30 2024\n", "", {2, 1}},
        {"ZeroByteEndsTheBlockSearch",
         "From a 10:20:30\nx\n" + std::string(1, '\0') + "\nFrom b 10:20:30\n",
         "",
         {1, 2}},
        {"DashFileSplitsAtEveryDashLine", "From - one\nFrom - two\nFrom here: x\nFrom - three\n", "", {3, 3}},
        {"FourDashes", "----\na\n----\nb\n---- c\n---\n", "----", {3, 3}},
        {"DotCountsEveryDotLineInBlocks", ".\na\n.\n.signature\n", ".", {3, 2}},
        {"EmptyFile", "", "", {0, 0}},
        {"TruncatedMessage", "From a Mon Jan  1 10:20:30 2024\nSubject: cut", "", {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countsOf(c.text, c.customDelimiter), c.expected);
    }
}

TEST(CountMessages, SeparatorAcrossTheBlockBoundaryIsNotCounted) {
    const std::string first = "From ann Mon Jan  1 00:00:00 2024\nSubject: one\n\n";
    const std::string separator = "From bob Mon Jan  1 10:20:30 2024\n";
    for (std::size_t splitAt : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(splitAt);
        // The body fills the block up to its line end, so the separator
        // line begins `splitAt` bytes before the block's end (0: the line
        // end is the block's last byte).
        std::string text = first;
        text += std::string(kCountBlockSize - first.size() - splitAt - 2, 'x') + "\n";
        ASSERT_EQ(text.size() + 1 + splitAt, kCountBlockSize);
        text += "\n" + separator + "body\n";
        EXPECT_EQ(countsOf(text), (Counts{1, 2}));
    }
    // A separator wholly inside the second block is counted.
    std::string text = first + std::string(kCountBlockSize, 'x') + "\n" + separator;
    EXPECT_EQ(countsOf(text), (Counts{2, 2}));
}

TEST(CountMessages, FileChoosesTheDelimiterUnlessASwitchDid) {
    test::TempDir dir;
    test::writeFile(dir.file("dash"), "From - one\nFrom - two\n");
    test::writeFile(dir.file("plain"), kTwoMessages);
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    EXPECT_EQ(CountMessages(state, dir.file("dash")), 2);
    EXPECT_EQ(state.MessageDelimiter(), "From -");
    EXPECT_EQ(CountMessages(state, dir.file("plain")), 2);
    EXPECT_EQ(state.MessageDelimiter(), "From ");

    state.MessageDelimiter() = "----";
    state.CustomDelimiter = true;
    EXPECT_EQ(CountMessages(state, dir.file("dash")), 0);
    EXPECT_EQ(state.MessageDelimiter(), "----");
}

TEST(CountMessages, NoInventoryLeavesTheFileUnread) {
    test::TempDir dir;
    test::writeFile(dir.file("dash"), "From - one\nFrom - two\n");
    for (bool oinv : {false, true}) {
        toolkit::ToolkitState toolkit;
        NetState state(toolkit);
        state.switches.noInventory = true;
        state.switches.oinv = oinv;
        EXPECT_EQ(CountMessages(state, dir.file("dash")), 0);
        // Reading the file would have chosen its delimiter.
        EXPECT_EQ(state.MessageDelimiter(), "From ");
    }
}

TEST(CountMessages, MissingFileOrFolderCountsNothing) {
    test::TempDir dir;
    EXPECT_EQ(countsOfFile(dir.file("absent")), (Counts{0, 0}));
    EXPECT_EQ(countsOfFile(dir.path()), (Counts{0, 0}));
}

// Python's mailbox module counts the messages of an mbox file.
int pythonMessageCount(const std::string &path) {
    const test::CommandResult result = test::runCommand(
        {test::python3(), "-c", "import mailbox, sys; print(len(mailbox.mbox(sys.argv[1], create=False)))", path});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return std::atoi(result.output.c_str());
}

TEST(CountMessages, FixtureMailboxesAsPythonCountsThem) {
    QP_REQUIRE_FIXTURES();
    const std::string fixtures = test::fixturesDir() + "/";
    const std::pair<const char *, int> files[] = {
        {"mbox/ExampleMbox.mbox", 1},
        {"mime/comm-central/mbox_mboxrd", 2},
        {"mime/comm-central/mbox_modern", 2},
    };
    for (const auto &[file, count] : files) {
        SCOPED_TRACE(file);
        const std::string path = fixtures + file;
        EXPECT_EQ(pythonMessageCount(path), count);
        EXPECT_EQ(countsOfFile(path), (Counts{count, count}));
    }
    // Its "From " lines carry no time, so none passes the two-colon rule:
    // the block scan counts only the first line, which it does not test,
    // and the line scan counts nothing. Python splits at every "From " line.
    const std::string unquoted = fixtures + "mime/comm-central/mbox_unquoted";
    EXPECT_EQ(pythonMessageCount(unquoted), 3);
    EXPECT_EQ(countsOfFile(unquoted), (Counts{1, 0}));
}

TEST(CountMessages, CarriageReturnCopyOfAFixtureCountsTheSame) {
    QP_REQUIRE_FIXTURES();
    const std::string text = test::readFile(test::fixturesDir() + "/mime/comm-central/mbox_mboxrd");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(countsOf(withLineEnds(text, "\r")), (Counts{2, 2}));
    EXPECT_EQ(countsOf(withLineEnds(text, "\r\n")), (Counts{2, 2}));
}

} // namespace
} // namespace qp::qpnet
