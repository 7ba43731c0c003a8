// The parser fed its input one byte at a time, and with a read error at
// byte N: every MIME fixture gives the same record as a plain read, or a
// clean failure (result 1, the error logged, nothing crashed or leaked).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "toolkit/tests/email_oracle.h"

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

class InputRobustnessTest : public ParserTest {
protected:
    void SetUp() override {
        ParserTest::SetUp();
        platform::setClock(&clock_); // a message without a date gets the same one every time
    }
    void TearDown() override {
        platform::setClock(nullptr);
        ParserTest::TearDown();
    }

    // Every message file of the fixtures (mboxes split into messages).
    std::vector<std::string> messageFiles() {
        std::vector<std::string> files;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(qp::test::fixturesDir() + "/mime")) {
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || name == "SOURCES.txt" || name.find("summary") != std::string::npos ||
                ext == ".json" || ext == ".xml" || name == "ARTISTIC-LICENSE.txt" || name.rfind("encoders_", 0) == 0)
                continue;
            if (name.rfind("mbox_", 0) == 0) {
                for (const std::string &file : splitMbox(entry.path().string(), split_.path()))
                    files.push_back(file);
                continue;
            }
            files.push_back(entry.path().string());
        }
        return files;
    }

    platform::ManualClock clock_{platform::ticksFromUnixSeconds(1700000000)};
    qp::test::TempDir split_;
};

TEST_F(InputRobustnessTest, OneByteAtATimeGivesTheSameRecord) {
    QP_REQUIRE_FIXTURES();
    for (const std::string &file : messageFiles()) {
        const std::string bytes = qp::test::readFile(file);
        ParsedMessage whole = parseText(bytes);
        toolkitState().inputChunkSize = 1;
        ParsedMessage byByte = parseText(bytes, 1);
        toolkitState().inputChunkSize = kDefaultInputChunkSize;
        EXPECT_TRUE(byByte == whole) << file;
    }
}

TEST_F(InputRobustnessTest, AReadErrorGivesTheSameRecordOrACleanFailure) {
    QP_REQUIRE_FIXTURES();
    for (const std::string &file : messageFiles()) {
        const std::string bytes = qp::test::readFile(file);
        ParsedMessage whole = parseText(bytes);
        // The first bytes one by one, then some thirty offsets through the
        // file. An error at its end still fails: the parser reads on to
        // find the end.
        std::size_t step = std::max<std::size_t>(1, bytes.size() / 29);
        bool failed = false;
        for (std::size_t failAt = 0; failAt <= bytes.size(); failAt += failAt < 8 ? 1 : step) {
            ParsedMessage read = parseText(bytes, SIZE_MAX, failAt);
            if (read == whole)
                continue;
            failed = true;
            EXPECT_EQ(read.result, 1) << file << " failing at " << failAt;
        }
        EXPECT_TRUE(failed) << file;
    }
    EXPECT_TRUE(job().logHas("QP Error: the message file could not be read to its end"));
}

} // namespace
} // namespace qp::toolkit::test
