// The runner's small services: the byte copy, JSON texts by dotted name,
// and the owner-only text file.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <memory>

#include "runner/runner_utilities.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

class RunnerUtilities : public test::RunnerTest {
protected:
    // The base set-up runs first so that it cannot undo the two log settings made here, on which
    // the tests that look for log lines rely.
    void SetUp() override {
        test::RunnerTest::SetUp();
        engine::currentJob().log.settings.html = false;
        state().engineLoggingOn = true;
    }
    // Compares whole lines, so an expected text must match the log line from its first character
    // to its last.
    bool logged(const std::string &line) const {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(RunnerUtilities, CopyFileBytes) {
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // The count of 5 and the unchanged "\r\n" show a copy without text conversion.
    qp::test::writeFile(dir() + "in.bin", std::string("a\0b\r\n", 5));
    EXPECT_EQ(CopyFileBytes(state(), dir() + "in.bin", dir() + "out.bin"), 5);
    EXPECT_EQ(qp::test::readFile(dir() + "out.bin"), std::string("a\0b\r\n", 5));
    // The result tells the failures apart: -1 when the input cannot be opened, -2 when the output
    // cannot.
    EXPECT_EQ(CopyFileBytes(state(), dir() + "none.bin", dir() + "out.bin"), -1);
    EXPECT_EQ(CopyFileBytes(state(), dir() + "in.bin", dir() + "no/such/out.bin"), -2);
    EXPECT_TRUE(logged("QP Warning: unable to open input file: " + dir() + "none.bin, error=2"));
    EXPECT_TRUE(logged("QP Warning: unable to open output file: " + dir() + "no/such/out.bin (input " + dir() +
                       "in.bin), error=2"));
}

// Each dot goes one object deeper, and case is ignored. The size counts characters of the result,
// so 3 cuts "copied" to "cop". A number, a missing name and a step below a text all give an empty
// text.
TEST(JsonText, ByDottedName) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
        cJSON_Parse(R"({"level":"info","Stats":{"Transfer":{"name":"a.txt"},"bytes":5},"msg":"copied"})"),
        cJSON_Delete);
    ASSERT_TRUE(json);
    struct Case {
        const char *name;
        std::size_t size;
        const char *text;
    };
    const Case cases[] = {
        {"level", 100, "info"},   {"stats.transfer.NAME", 100, "a.txt"}, {"msg", 3, "cop"},
        {"stats.bytes", 100, ""}, {"stats.missing.name", 100, ""},       {"level.x", 100, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JsonGetText(json.get(), c.name, c.size), c.text) << c.name;
}

TEST_F(RunnerUtilities, WriteTextFileIsOwnerOnly) {
    std::string path = dir() + "key.json";
    // The file exists beforehand with mode 0644, so the test proves that an old file's wider
    // rights are narrowed as well, not just those of a new one.
    qp::test::writeFile(path, "old");
    ::chmod(path.c_str(), 0644);
    // The apostrophes are dropped, the doubled backslash becomes a single one, and "\r\n" is added
    // at the end.
    EXPECT_EQ(WriteTextFile(state(), path, R"({'key':'-----BEGIN\\nabc'})"), 1);
    EXPECT_EQ(qp::test::readFile(path), "{key:-----BEGIN\\nabc}\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(WriteTextFile(state(), dir() + "no/such/key.json", "x"), 0);
    EXPECT_TRUE(logged("Cannot open " + dir() + "no/such/key.json"));
}

} // namespace
} // namespace qp::runner
