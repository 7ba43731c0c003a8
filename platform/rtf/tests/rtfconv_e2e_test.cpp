// rtfconv run as a program: a document's HTML on standard output, and a
// file it cannot read failing with the path and the reason.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Runs the built program with the path as its single argument. Its exit code, standard output and
// standard error come back separately, so a test can check which stream a message went to.
qp::test::CommandResult rtfconv(const std::string &path) {
    return qp::test::runCommand({qp::test::binDir() + "/rtfconv", path});
}

TEST(RtfconvProgram, WritesTheHtmlOfADocument) {
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("hello.rtf"), "{\\rtf1\\ansi hello {\\b world}}");
    const qp::test::CommandResult result = rtfconv(dir.file("hello.rtf"));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    // The two words are searched for one by one, since the markup for the bold group may stand
    // between them.
    EXPECT_NE(result.output.find("hello"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("world"), std::string::npos) << result.output;
}

TEST(RtfconvProgram, UnreadableFileNamesThePathAndTheReason) {
    qp::test::TempDir dir;
    struct Case {
        const char *name;
        std::string path;
        const char *reason;
    };
    // On Linux a folder can be opened for reading and fails only when read, so the second row
    // covers a failure that a check of the open alone would miss.
    const Case cases[] = {
        {"missing", dir.file("missing.rtf"), "No such file or directory"},
        {"folder", dir.path(), "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qp::test::CommandResult result = rtfconv(c.path);
        EXPECT_EQ(result.exitCode, 1);
        // A failed run must leave standard output empty, or a caller that redirects it would take
        // an error message for HTML.
        EXPECT_EQ(result.output, "");
        EXPECT_NE(result.errors.find(c.path), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
    }
}

} // namespace
