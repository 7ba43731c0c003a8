// Batch data iteration through com_NextData: delimited data files read line
// by line (with a resume position), wildcard matches, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/job/batch_data.h"
#include "engine/job/engine_job.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_job.h"

namespace qp::engine::test {
namespace {

// One com_NextData call with its ten fields.
struct NextData {
    // Stays -1 only until com_NextData has returned its own result.
    int result = -1;
    std::vector<std::string> fields; // "$var1" first, trailing empty ones left out
};

// An empty prototype goes on with the source kept in the job's batch state, so the order of calls
// within a test matters. Without a position pointer each call gets a fresh 0.
NextData nextData(const std::string &prototype, int *position = nullptr, int lineCount = 0) {
    std::array<std::array<char, QP_BATCH_FIELD_BUFFER>, 10> buffers{};
    // The rest of each buffer is zero, so a field the call leaves alone reads back as "x" and
    // fails the comparison.
    for (auto &buffer : buffers)
        buffer[0] = 'x'; // every call empties every field first
    int unused = 0;
    NextData out;
    out.result =
        com_NextData(prototype.c_str(), buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data(),
                     buffers[4].data(), buffers[5].data(), buffers[6].data(), buffers[7].data(), buffers[8].data(),
                     buffers[9].data(), position ? position : &unused, lineCount);
    for (const auto &buffer : buffers)
        out.fields.emplace_back(buffer.data());
    // Empty fields ahead of a filled one stay, so a value in the third field gives {"", "",
    // value}. Ten empty fields give an empty list.
    while (!out.fields.empty() && out.fields.back().empty())
        out.fields.pop_back();
    return out;
}

using Fields = std::vector<std::string>;

class BatchDataTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        currentJob().log.settings.html = false;
        // The batch state belongs to the job and outlives a call, so a source left half read must
        // not reach the next test.
        currentJob().batchData = BatchDataState();
        std::filesystem::create_directories(dir_.path() + "Data");
        data_ = dir_.path() + "Data/Users.csv";
        // The positions in the tests are byte counts into this text. The first line has 13
        // characters plus CR LF, so the second starts at 15. That one takes 13 bytes with its line
        // end. Changing the text shifts these values.
        qp::test::writeFile(data_, "ann,pw1,Inbox\r\n"
                                   " bob ,,pw2,\r\n"
                                   ",carl,pw3\n"
                                   "1;2;3;4;5;6;7;8;9;10;11\n"
                                   "\n"
                                   "after the empty line\n");
    }
    std::string readFile(const std::string &delimiter = ",") const {
        return "readfile=" + data_ + " DELIMITER=\"" + delimiter + "\"";
    }
    std::string data_;
};

TEST_F(BatchDataTest, ReadFileGivesOneRecordPerLineUntilAnEmptyLine) {
    // Read and written by the call: it goes in as the place to start and comes back as the place
    // after the line just read.
    int position = 0;
    NextData first = nextData(readFile(), &position);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.fields, (Fields{"ann", "pw1", "Inbox"}));
    EXPECT_EQ(position, 15);
    // Runs of delimiters count as one; leading blanks go, trailing ones stay.
    NextData second = nextData("", &position);
    EXPECT_EQ(second.fields, (Fields{"bob ", "pw2"}));
    EXPECT_EQ(nextData("", &position).fields, (Fields{"carl", "pw3"}));
    // Ten values at most.
    EXPECT_EQ(nextData("", &position).fields, (Fields{"1;2;3;4;5;6;7;8;9;10;11"}));
    // The empty line ends the source, and the iteration with it.
    EXPECT_EQ(nextData("", &position).result, BatchSourceEnded);
    // Once the end has been reported there is no source to go on with, so an empty prototype is
    // now an error. The text after the empty line is never given out.
    EXPECT_EQ(nextData("", &position).result, BatchDataError);
    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ProtoType: " + readFile()), lines.end());
}

// Each case passes a full prototype while the source of the case before is still unfinished, so a
// new prototype must start afresh.
TEST_F(BatchDataTest, ReadFileResumesAtAPositionAndPassesOverLines) {
    struct Case {
        const char *name;
        int position;
        int lineCount;
        std::string delimiter;
        Fields expected;
    };
    // The count is applied from the position: 15 is the start of the second line, and passing over
    // 2 lines from there lands on the digits. Split at ";", that line has eleven values, of which
    // the eleventh is dropped.
    const Case cases[] = {
        {"ThirdLineByPosition", 29, 0, ",", {"carl", "pw3"}},
        {"SecondLineByCount", 0, 1, ",", {"bob ", "pw2"}},
        {"PositionThenCount", 15, 2, ";", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int position = c.position;
        NextData got = nextData(readFile(c.delimiter), &position, c.lineCount);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.fields, c.expected);
    }
}

TEST_F(BatchDataTest, Errors) {
    // A wildcard without a match is an error at once; BatchSourceEnded comes only after at least
    // one file was given out.
    const std::pair<const char *, std::string> cases[] = {
        {"NoEquals", "readfile " + data_},
        {"UnknownKeyword", "listfile=" + data_ + " DELIMITER=\",\""},
        {"NoDelimiterWord", "readfile=" + data_},
        {"NoQuoteAfterDelimiter", "readfile=" + data_ + " DELIMITER=,"},
        // The path is opened by its exact name, never in capitals.
        {"PathInOtherCase", "readfile=" + dir_.path() + "DATA/USERS.CSV DELIMITER=\",\""},
        {"NoWildcardMatch", "wildcard=" + dir_.path() + "Data/*.none $var2"},
    };
    for (const auto &[name, prototype] : cases) {
        SCOPED_TRACE(name);
        int position = 17;
        NextData got = nextData(prototype, &position);
        EXPECT_EQ(got.result, BatchDataError);
        // The buffers went in holding "x", so this proves that a failing call clears them too.
        EXPECT_TRUE(got.fields.empty());
    }
    // None of the failed prototypes may leave a source behind that an empty one could go on with.
    EXPECT_EQ(nextData("").result, BatchDataError);
    // Keywords in any case; the delimiter word too.
    EXPECT_EQ(nextData("ReadFile = " + data_ + " delimiter=\",\"").result, 0);
}

TEST_F(BatchDataTest, WildcardGivesEachMatchingFileInTheTargetVariable) {
    std::string folder = dir_.path() + "Users/";
    // A directory whose name fits the pattern; it must not show up among the matches.
    std::filesystem::create_directories(folder + "folder.txt");
    for (const char *name : {"ann.txt", "Bob.TXT", "carl.csv", "dee.old.txt", ".profile"})
        qp::test::writeFile(folder + name, "");

    // The matches come in byte order, capitals first: Bob, ann, dee.old. Only the last extension
    // is cut off, and "$var3" leaves the first two fields empty.
    NextData first = nextData("wildcard=" + folder + "*.txt $var3");
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.fields, (Fields{"", "", "Bob"}));
    EXPECT_EQ(nextData("").fields, (Fields{"", "", "ann"}));
    EXPECT_EQ(nextData("").fields, (Fields{"", "", "dee.old"}));
    EXPECT_EQ(nextData("").result, BatchSourceEnded);
    EXPECT_EQ(nextData("").result, BatchDataError);

    // The target variable stays for a prototype that names none; "?" is
    // one character; a name that begins with "." keeps it.
    EXPECT_EQ(nextData("wildcard=" + folder + "?nn.TXT").fields, (Fields{"", "", "ann"}));
    EXPECT_EQ(nextData("WILDCARD=" + folder + ".prof* $VAR10").fields,
              (Fields{"", "", "", "", "", "", "", "", "", ".profile"}));
}

TEST(BatchDataWildcard, Matching) {
    // The pattern has to cover the whole name, so "*.tx" fails on "ann.txt", while "*" may also
    // stand for nothing, as at the end of "a*b*c*".
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"ann.txt", "*.txt", true}, {"ann.TXT", "*.txt", true}, {"ann.txt", "a?n.*", true},
        {"ann.txt", "*", true},     {"ann.txt", "b*", false},   {"ann.txt", "*.tx", false},
        {"a.b.c", "*.*.*", true},   {"abc", "a*b*c*", true},    {"abc", "a*d", false},
    };
    for (const auto &[name, pattern, expected] : cases)
        EXPECT_EQ(matchesWildcard(name, pattern), expected) << name << " " << pattern;
}

} // namespace
} // namespace qp::engine::test
