// Damaged compound files (made by make_bad_files.py from a good one):
// one line naming the file and the fault, what can be read still read,
// never a crash or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using qp::test::CommandResult;
using qp::test::runCommand;

// Runs the command-line tool on deliberately damaged compound files and checks both what it
// reports and what it still lists. The test builds one good file with a large and a small stream,
// has a script derive the damaged ones from it, then goes through a table of BadFile rows. Each
// row pairs a file with the fault text expected on the error output and, where a stream survives,
// the start of its listing line.
struct BadFile {
    const char *name;
    const char *fault;
    // A stream that is still listed whole, or nullptr.
    const char *stillListed;
};

TEST(CfbBadInputTest, EachFaultIsNamedAndTheReadableRestListed) {
    if (runCommand({qp::test::python3(), "-c", "import olefile"}).exitCode != 0)
        GTEST_SKIP() << "python3-olefile is absent";
    qp::test::TempDir folder;
    std::string cfbtool = qp::test::binDir() + "/cfbtool";
    std::string big = folder.file("big"), small = folder.file("small"), good = folder.file("good.cfb");
    std::string bytes(20000, '\0');
    // Each block of 256 bytes is the one before it raised by 1, so neighbouring blocks differ:
    // byte 0 is 0, byte 256 is 1 and byte 512 is 2.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    qp::test::writeFile(big, bytes);
    qp::test::writeFile(small, "x");
    ASSERT_EQ(runCommand({cfbtool, "create", good, "--stream", "big=" + big, "--stream", "small=" + small}).exitCode,
              0);
    CommandResult made =
        runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/compound_file/tests/make_bad_files.py",
                    good, folder.path()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    const std::vector<BadFile> cases = {
        {"looping-chain.cfb", "a chain of sectors loops or ends without its terminator", "small\tstream\t1\t"},
        {"chain-leaves-file.cfb", "a chain of sectors leaves the file", nullptr},
        {"root-names-itself.cfb", "a directory entry refers to itself or to an entry already seen", nullptr},
        {"entry-names-itself.cfb", "a directory entry refers to itself or to an entry already seen",
         "big\tstream\t20000\t"},
        {"entry-past-table.cfb", "a directory entry points past the directory", "big\tstream\t20000\t"},
        {"stream-longer-than-chain.cfb", "a stream is longer than the file", nullptr},
        {"truncated-last-sector.cfb", "damaged compound file", nullptr},
    };
    for (const BadFile &bad : cases) {
        SCOPED_TRACE(bad.name);
        std::string file = folder.file(bad.name);
        CommandResult listed = runCommand({cfbtool, "list", file});
        // Damage must give exit code 1 even when part of the file is listed, so the error text and
        // the listing are checked separately.
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_NE(listed.errors.find("cfbtool: " + file + ": "), std::string::npos) << listed.errors;
        EXPECT_NE(listed.errors.find(bad.fault), std::string::npos) << listed.errors;
        // The expected text includes the size column, so a stream listed with a shortened length
        // fails the check.
        if (bad.stillListed) {
            EXPECT_NE(listed.output.find(bad.stillListed), std::string::npos) << listed.output;
        }
    }
}

} // namespace
