// cfbtool against Python's olefile (olefile_oracle.py): the real .msg files
// of the shared fixtures list the same, and bad input fails with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using qp::test::CommandResult;
using qp::test::runCommand;

std::string cfbtool() { return qp::test::binDir() + "/cfbtool"; }

std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

CommandResult oracle(const std::string &command, const std::string &file) {
    return runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/compound_file/tests/olefile_oracle.py",
                       command, file});
}

// Walks subfolders too. The extension is compared with case, so a file ending in ".MSG" is passed
// over. Directory iteration has no fixed order, so the sort keeps runs alike.
std::vector<std::string> msgFixtures() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(qp::test::fixturesDir() + "/msg"))
        if (entry.is_regular_file() && entry.path().extension() == ".msg")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CfbtoolTest, EveryMsgFixtureListsAsOlefileReadsIt) {
    // Must come before the walk, because the directory iterator throws when the folder does not
    // exist.
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files = msgFixtures();
    // A floor on the count keeps the loop from passing over an empty or thinned-out folder.
    ASSERT_GE(files.size(), 36u);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        CommandResult own = runCommand({cfbtool(), "list", file});
        ASSERT_EQ(own.exitCode, 0) << own.errors;
        CommandResult peer = oracle("list", file);
        ASSERT_EQ(peer.exitCode, 0) << peer.errors;
        EXPECT_EQ(sortedLines(own.output), sortedLines(peer.output));
    }
}

TEST(CfbtoolTest, CatGivesAStreamOfANestedMessage) {
    QP_REQUIRE_FIXTURES();
    std::string file = qp::test::fixturesDir() + "/msg/mixed/msgInMsgInMsg.msg";
    CommandResult listed = runCommand({cfbtool(), "list", file});
    ASSERT_EQ(listed.exitCode, 0);
    // The deepest stream listed: its bytes hash to what the list says.
    std::string deepest, hash;
    // The strict comparison keeps the first of several equally deep streams in sorted order. An
    // empty `deepest` counts as no slashes, so a stream directly under the root is never chosen.
    for (const std::string &line : sortedLines(listed.output)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        // A line has four tab-separated fields: path, kind, size, and then the hash of a stream or
        // the class of a storage.
        if (fields.size() == 4 && fields[1] == "stream" &&
            std::count(fields[0].begin(), fields[0].end(), '/') > std::count(deepest.begin(), deepest.end(), '/')) {
            deepest = fields[0];
            hash = fields[3];
        }
    }
    // In a .msg file each embedded message adds two storages, one for the attachment and one for
    // the message within it. Two levels of nesting therefore put a stream behind at least four
    // slashes.
    ASSERT_GE(std::count(deepest.begin(), deepest.end(), '/'), 4);
    CommandResult cat = runCommand({cfbtool(), "cat", file, deepest});
    ASSERT_EQ(cat.exitCode, 0) << cat.errors;
    CommandResult sha = runCommand({"sha1sum"}, cat.output);
    EXPECT_EQ(sha.output.substr(0, 40), hash);
    CommandResult missing = runCommand({cfbtool(), "cat", file, "no/such/stream"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.errors.find(file), std::string::npos) << missing.errors;
}

TEST(CfbtoolTest, NoCompoundFileIsOneLineNamingTheFile) {
    qp::test::TempDir folder;
    std::string text = folder.file("plain.txt");
    // 2048 bytes is more than the 512-byte header, so the refusal rests on the signature rather
    // than on a short file.
    qp::test::writeFile(text, std::string(2048, 'x'));
    CommandResult run = runCommand({cfbtool(), "list", text});
    EXPECT_EQ(run.exitCode, 1);
    // Comparing the whole error text, newline included, also proves that nothing else was printed
    // there.
    EXPECT_EQ(run.errors, "cfbtool: " + text + ": not a compound file (no compound-file signature)\n");
    CommandResult absent = runCommand({cfbtool(), "list", folder.file("absent.msg")});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.errors, "cfbtool: " + folder.file("absent.msg") + ": No such file or directory\n");
    // A missing argument exits with 2, apart from the 1 used when a file cannot be read.
    EXPECT_EQ(runCommand({cfbtool(), "list"}).exitCode, 2);
}

} // namespace
