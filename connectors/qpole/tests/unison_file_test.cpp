// Unison files: the count against the entries a file holds, one table of
// files including bad input (long lines, S without D, numbers followed by
// text, binary bytes, no final separator), the line reader fed a file
// whose lines end in LF, CR LF or a lone CR, and the reader in one process:
// notes, attendees, the writer's refusal and the upcoming test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/qpole/tests/calendar_reader_world.h"
#include "connectors/qpole/unison_file.h"

namespace qp::qpole::test {
namespace {

// The entries of a text as "S|D|title|attendees", through the parser.
std::vector<std::string> parsed(const std::string &text, const std::string &path) {
    qp::test::writeFile(path, text);
    std::vector<std::string> out;
    // Binary mode, so that CR bytes reach the line reader untouched.
    FileHandle file = openFile(path, "rb");
    UnisonEntryParser parser;
    UnisonEntry entry;
    std::string line;
    // Flattens the current entry into one string, so a case can list what it expects as plain
    // text. It has to run before the next line is added, because the same entry object is used
    // again.
    auto take = [&] {
        std::string attendees;
        for (const std::string &a : entry.attendees)
            attendees += (attendees.empty() ? "" : ",") + a;
        out.push_back(std::to_string(entry.startMinutes) + "|" + std::to_string(entry.durationMinutes) + "|" +
                      entry.title + "|" + attendees);
    };
    // A blank line makes addLine() report the end of an entry, but only if the entry counts: a
    // start of 0 or no start at all gives none.
    while (readUnisonLine(file.get(), line))
        if (parser.addLine(line, entry) == UnisonLine::EntryEnd)
            take();
    // A file may stop without a blank line; finish() then hands over the entry still open, such as
    // "S 2" and "T Last".
    if (parser.finish(entry))
        take();
    return out;
}

struct ParseCase {
    const char *name;
    std::string text;
    std::vector<std::string> entries;
};

// GoogleTest prints a failing parameter through this, giving the case's name instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const ParseCase &c) { return out << c.name; }

// The long-line cases turn on a limit of 249 characters: "T " takes two, so 247 remain for the
// title, and an "S 12345" beyond them must not change the start. The last case passes its length,
// 18, because a string built from the literal alone would end at the NUL.
const ParseCase kParseCases[] = {
    {"TwoEntries", "S 60\nD 30\nT One\n\nS 120\nT Two\n \n", {"60|30|One|", "120|0|Two|"}},
    {"StartZeroIsNoEntry", "S 0\nD 30\nT None\n\nS 5\nT Some\n\n", {"5|0|Some|"}},
    {"NoStartIsNoEntry", "D 30\nT None\n\n", {}},
    {"SWithoutDLastsNoTime", "S 90\nT Point\n\n", {"90|0|Point|"}},
    {"NumbersWithTextAfterThem", "S 75minutes\nD 15 min\nT Sloppy\n\n", {"75|15|Sloppy|"}},
    {"NumberWithoutDigitsIsZero", "S soon\nT Never\n\n", {}},
    {"NegativeStartIsBefore1991", "S -60\nT Earlier\n\n", {"-60|0|Earlier|"}},
    {"HugeNumbersStopAtTheLimit",
     "S 99999999999999999999999\nD 99999999999999999999\nT Far\n\n",
     {"1000000000|1000000000|Far|"}},
    {"LastEntryEndsWithTheFile", "S 1\nT A\n\nS 2\nT Last", {"1|0|A|", "2|0|Last|"}},
    {"LastLineWithoutItsLineEndKeepsItsLastCharacter", "S 3\nT Whole", {"3|0|Whole|"}},
    {"CrLfLinesLoseBothEndCharacters", "S 4\r\nT Windows\r\n\r\n", {"4|0|Windows|"}},
    {"ACrInsideALineStays", "S 5\nT A\rB\n\n", {"5|0|A\rB|"}},
    {"AttendeesAndNotes",
     "S 6\nC [Ann]\nC remark\nC [Bob <bob@example.org>]\n\n",
     {"6|0||[Ann],[Bob <bob@example.org>]"}},
    {"ShortLinesHaveNoValue", "S\nT\nS 7\nT\n\n", {"7|0||"}},
    {"LongLinesKeepTheirFirst249Characters",
     "S 8\nT " + std::string(400, 'x') + "\n\n",
     {"8|0|" + std::string(247, 'x') + "|"}},
    {"TheRestOfALongLineIsNoLine",
     "S 9\nT " + std::string(247, 'y') + "S 12345\n\n",
     {"9|0|" + std::string(247, 'y') + "|"}},
    {"BinaryBytesEndAValueAtANul", std::string("S 10\nT ab\0cd\n\xff\xfe\x01\n\n", 18), {"10|0|ab|"}},
};

class QpoleUnisonParse : public ::testing::TestWithParam<ParseCase> {};

// The parser and CountUnisonEntries() must agree on every case, so a change to what counts as an
// entry has to hold for both.
TEST_P(QpoleUnisonParse, EntriesAndCount) {
    qp::test::TempDir dir;
    const ParseCase &c = GetParam();
    EXPECT_EQ(parsed(c.text, dir.file("unison.txt")), c.entries);
    EXPECT_EQ(CountUnisonEntries(dir.file("unison.txt")), static_cast<int>(c.entries.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleUnisonParse, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QpoleUnisonCount, MissingFileCountsNothing) { EXPECT_EQ(CountUnisonEntries("/nonexistent/unison.txt"), 0); }

// The reader in one process: notes and attendees of each entry, the
// writer's refusal, the upcoming test and the item numbers.
class QpoleUnisonReader : public CalendarReaderWorld {};

// S counts minutes from 1 January 1991, 00:00 UTC: 60 gives 01:00, and D 30 puts the end at 01:30.
// The second entry has no D, so it ends when it starts.
TEST_F(QpoleUnisonReader, EntriesReachTheWriterWithTheirFields) {
    const std::string text = "S 60\nD 30\nT First\nC [Bob]\nC note one\nC note two\n\nS 120\nT Second\n\n";
    const ConvertResult result = read({}, "cal.txt", text);
    ASSERT_EQ(titles(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(seen()[0].start, "19910101T0100Z");
    EXPECT_EQ(seen()[0].end, "19910101T0130Z");
    EXPECT_EQ(seen()[0].recipients, (std::vector<std::string>{"3|[Bob]||0"}));
    EXPECT_EQ(seen()[0].objectType, ObjectCalendar);
    EXPECT_EQ(seen()[1].start, seen()[1].end);
    EXPECT_EQ(reasons(), (std::vector<int>{StatusWritten, StatusWritten}));
    EXPECT_EQ(result.itemsOut, 2);
    EXPECT_TRUE(job_.logHas("Opened Unison file " + folder_.file("cal.txt")));
}

// The entry without notes stands between two with notes, so text left over from "alpha" and "beta"
// would show up in it.
TEST_F(QpoleUnisonReader, NotesOfEachEntryAreItsOwn) {
    // The writer reads the notes part as it gets the record.
    const std::string text = "S 60\nC alpha\nC beta\n\nS 61\nT Bare\n\nS 62\nC gamma\n\n";
    (void)read({}, "cal.txt", text);
    ASSERT_EQ(seen().size(), 3u);
    // An entry without notes gets the engine's empty body (a line end).
    EXPECT_EQ(seenNotes(), (std::vector<std::string>{"alpha\nbeta\n", "\r\n", "gamma\n"}));
}

TEST_F(QpoleUnisonReader, RefusedEntryIsReportedNotWritten) {
    // This is minute 120, the second entry's start, so the writer refuses that one alone. Reading
    // goes on to "C", and itemsOut still counts the refused entry.
    refusedStart() = "19910101T0200Z";
    const std::string text = "S 60\nT A\n\nS 120\nT Refused\n\nS 180\nT C\n\n";
    const ConvertResult result = read({}, "cal.txt", text);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "Refused", "C"}));
    EXPECT_EQ(reasons(), (std::vector<int>{StatusWritten, StatusNotWritten, StatusWritten}));
    EXPECT_EQ(result.itemsOut, 3) << "handed to the writer";
}

TEST_F(QpoleUnisonReader, UpcomingOnlyLeavesOutPastEntries) {
    // 17409600 minutes are 12090 days, which is 7 February 2024 and so after the logon time of
    // 2000; minute 60 lies before it. The past entry gets a status but never reaches the writer.
    const std::string text = "S 60\nT Past\n\nS 17409600\nT Coming\n\n";
    (void)read({}, "cal.txt", text, FolderCalendar, [](OleState &state) {
        state.UpcomingOnly = true;
        state.LogonTime = utc(2000, 1, 1);
    });
    EXPECT_EQ(titles(), (std::vector<std::string>{"Coming"}));
    EXPECT_EQ(reasons(), (std::vector<int>{StatusOutOfDateRange, StatusWritten}));
}

TEST_F(QpoleUnisonReader, FileThatCannotBeOpenedGivesNoItem) {
    // The request is put together by hand here, as the file must not exist.
    toolkit::resetToolkitState();
    state_.GlobalWorkDir = job_.workDir();
    state_.CurrentSourcePath = folder_.file("missing.txt");
    ConvertRequest request;
    request.record = record_.get();
    request.writeMsg = seeingWriter;
    workDir_ = job_.workDir();
    // The request points into workDir_, so that string must stay unchanged until the reader
    // returns.
    request.workDir = workDir_.data();
    EXPECT_EQ(ReadUnisonFile(state_, request).itemsOut, 0);
    // Error 2 is ENOENT, no such file. The reader logs a warning and returns no items.
    EXPECT_FALSE(
        job_.logLineStarting("QP Warning: fopen on file " + folder_.file("missing.txt") + ", error 2").empty());
}

} // namespace
} // namespace qp::qpole::test
