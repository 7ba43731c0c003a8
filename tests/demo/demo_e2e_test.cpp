// The demo migration as README.md runs it (scripts/demo), on the programs
// of this build: the sample mailbox that scripts/make-demo-mailbox makes
// goes through qpcmd into a Transport File (source "EML", target "TF") and
// out again into a new tree of message files (source "TF", target "EML").
// Every message file written must read, in Python's email package, as the
// message it came from; running the first job again under /DEDUP must find
// every item a duplicate.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connectors/qppop/tests/message_file_comparison.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The message files under a folder by their folder (relative, "/" at the
// end; "" for the top).
std::map<std::string, std::vector<std::string>> filesByFolder(const std::string &root) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::string folder = fs::relative(entry.path().parent_path(), root).string();
        folder = folder == "." ? "" : folder + "/";
        out[folder].push_back(entry.path().string());
    }
    return out;
}

class Demo : public ::testing::Test {
protected:
    CommandResult runDemo() {
        return runCommand({"/bin/bash", sourceDir() + "/scripts/demo", demo()}, "", {{"QP_BIN_DIR", binDir()}});
    }
    std::string demo() const { return dir.file("demo"); }
    TempDir dir;
};

TEST_F(Demo, TheSampleMailboxComesBackAsTheSameMessages) {
    const CommandResult run = runDemo();
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    // Both jobs report the five messages of the three folders.
    const std::string totals = "Folders: 3; Messages: 5; Attachments: 6";
    const std::size_t first = run.output.find(totals);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(totals, first + 1), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Message files:   " + demo() + "/output"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(demo() + "/mailbox.trf"));

    const auto inputs = filesByFolder(demo() + "/mailbox");
    const auto outputs = filesByFolder(demo() + "/output");
    ASSERT_EQ(inputs.size(), 3u);
    for (const auto &[folder, files] : inputs) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(outputs.count(folder));
        const std::vector<std::string> &written = outputs.at(folder);
        ASSERT_EQ(written.size(), files.size());
        std::vector<std::string> all = files;
        all.insert(all.end(), written.begin(), written.end());
        auto read = toolkit::test::runOracle("message", all);
        // Each message file is matched with its source by subject.
        for (const std::string &source : files) {
            const qppop::test::OracleMessage &in = read[source];
            const std::string *match = nullptr;
            auto key = [](const std::optional<std::string> &subject) {
                std::string out;
                for (char c : subject.value_or(""))
                    if (c != ' ')
                        out += c;
                return out;
            };
            for (const std::string &out : written)
                if (key(read[out].subject) == key(in.subject))
                    match = &out;
            ASSERT_NE(match, nullptr) << source;
            EXPECT_EQ(qppop::test::messageFileDifferences(in, read[*match]), std::vector<std::string>{})
                << source << " as " << *match;
        }
    }
}

// The demo prints the commands that run job 1 again and the line qpcmd
// should end with; run as printed, under /DEDUP, they find every item a
// duplicate.
TEST_F(Demo, TheFirstJobAgainUnderDedupFindsOnlyDuplicates) {
    const CommandResult run = runDemo();
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::string log = demo() + "/job1/qplog-1.txt";
    const std::string before = readFile(log);
    ASSERT_NE(before.find("Messages: 5"), std::string::npos) << before;

    // The lines after "To run job 1 again": two commands, then after "ends
    // with the line" the line itself, each indented by two blanks.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < run.output.size(); at = end + 1) {
        end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at, end - at));
        if (end == std::string::npos)
            break;
    }
    auto from = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &line) { return line.rfind("To run job 1 again", 0) == 0; });
    ASSERT_GE(std::distance(from, lines.end()), std::ptrdiff_t(5)) << run.output;
    const std::string copy = from[1].substr(2), command = from[2].substr(2), expected = from[4].substr(2);
    EXPECT_EQ(expected, "qpcmd: job 1 completed: 3 folders, 0 items, 0 failed items; log: " + log);

    const CommandResult again = runCommand({"/bin/bash", "-c", copy + " && " + command});
    EXPECT_EQ(again.exitCode, 2) << again.errors;
    EXPECT_EQ(again.errors, expected + "\n");
    const std::string text = readFile(log);
    EXPECT_NE(text.find("QP Info: Duplicates skipped (total): 5"), std::string::npos) << text;
    EXPECT_NE(text.find("Folders: 3; Messages: 0;"), std::string::npos) << text;
    std::size_t found = 0;
    for (std::size_t at = text.find("Duplicate found with entry"); at != std::string::npos;
         at = text.find("Duplicate found with entry", at + 1))
        ++found;
    EXPECT_EQ(found, 5u) << text;
}

// A job that fails, or that completes with items its target refused, fails
// the demo too: it names the job, shows qpcmd's line and leaves out the
// rerun, whose promised result would not hold.
TEST_F(Demo, AJobThatFailsOrLosesItemsFailsTheDemo) {
    struct Case {
        const char *name;
        int exitCode;
        const char *outcome;
    };
    const Case cases[] = {
        {"failed", 1, "failed: 0 folders, 0 items, 0 failed items"},
        {"refused items", 2, "completed: 3 folders, 4 items, 1 failed items"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A stand-in for qpcmd (/F file /JOBNO n ...) that ends each job as
        // the case says, beside the two plug-ins the demo looks for.
        TempDir bin;
        writeFile(bin.file("qppop.so"), "");
        writeFile(bin.file("qptrf.so"), "");
        const std::string line = std::string("qpcmd: job $4 ") + c.outcome + "; log: none";
        writeFile(bin.file("qpcmd"), "#!/bin/sh\necho \"" + line + "\" >&2\nexit " + std::to_string(c.exitCode) + "\n");
        fs::permissions(bin.file("qpcmd"), fs::perms::owner_all);
        const CommandResult run =
            runCommand({"/bin/bash", sourceDir() + "/scripts/demo", demo()}, "", {{"QP_BIN_DIR", bin.path()}});
        EXPECT_NE(run.exitCode, 0) << run.output << run.errors;
        EXPECT_NE(run.output.find(std::string("qpcmd: job 1 ") + c.outcome), std::string::npos) << run.output;
        EXPECT_NE(run.errors.find("job 1"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("job 2"), std::string::npos) << run.errors;
        EXPECT_EQ(run.output.find("To run job 1 again"), std::string::npos) << run.output;
    }
}

} // namespace
} // namespace qp::test
