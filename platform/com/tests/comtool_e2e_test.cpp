// comtool's three commands, against Python (date_oracle.py, text_oracle.py)
// and a server registered by `qpreg import`.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "echo_test_server.h"
#include "tests/support/test_support.h"

namespace {

using qp::test::CommandResult;
using qp::test::runCommand;

// Runs comtool as a separate process and compares its exit code and output with what Python
// computes or with fixed text. The oracle function runs a Python script and returns its lines,
// which the dos and cp1252 tests reshape into comtool's own format. The create test first
// registers the echo server in a temporary data directory, and both programs find it through the
// same environment. Exit code 0 means a result, 1 a refusal with its reason, and 2 arguments
// comtool could not accept.
std::string comtool() { return qp::test::binDir() + "/comtool"; }

// The newline at the end of the text adds no empty entry, so sizes can be compared with the number
// of printed lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Takes `args` by value because it puts the interpreter and the script in front. A failed run is
// recorded but does not stop the test, so callers check the number of lines before indexing.
std::vector<std::string> oracle(const std::string &script, std::vector<std::string> args) {
    args.insert(args.begin(), {qp::test::python3(), qp::test::sourceDir() + "/platform/com/tests/" + script});
    CommandResult run = runCommand(args);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return lines(run.output);
}

TEST(ComtoolTest, DosPrintsTheWordsAndTheTimeBackOrRefuses) {
    // Both ends of the DOS range, an odd second, a leap day, the seconds just outside each end,
    // and the OLE epoch.
    const std::vector<std::string> times = {"1980-01-01 00:00:00", "2107-12-31 23:59:58", "2023-06-15 10:20:31",
                                            "2024-02-29 12:00:00", "1979-12-31 23:59:59", "2108-01-01 00:00:00",
                                            "1899-12-30 00:00:00"};
    std::vector<std::string> args = {"time"};
    // One oracle run handles all the times and prints one line for each, in order.
    args.insert(args.end(), times.begin(), times.end());
    std::vector<std::string> expected = oracle("date_oracle.py", args);
    ASSERT_EQ(expected.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(times[i]);
        std::string date = times[i].substr(0, 10), time = times[i].substr(11);
        CommandResult run = runCommand({comtool(), "dos", date, time});
        // The oracle's line: DATE, then "refused" or the words, the time
        // back and its weekday.
        std::string rest = expected[i].substr(expected[i].find(' ') + 1);
        if (rest == "refused") {
            EXPECT_EQ(run.exitCode, 1);
            // rfind from position 0 tests for a prefix. The reason after the colon stays open,
            // since the oracle prints none.
            EXPECT_EQ(run.output.rfind("refused: no DOS date for " + times[i] + ": ", 0), 0u) << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            // Cuts off the weekday, the last word of the oracle's line, which comtool does not
            // print.
            EXPECT_EQ(run.output, rest.substr(0, rest.rfind(' ')) + "\n");
        }
    }
    // The OLE conversion already refuses this day, so the message speaks of an OLE date and not a
    // DOS one.
    CommandResult leap = runCommand({comtool(), "dos", "2023-02-29", "00:00:00"});
    EXPECT_EQ(leap.exitCode, 1);
    EXPECT_EQ(leap.output, "refused: no OLE date for 2023-02-29 00:00:00: day 29 is not a day of 2023-02\n");
    // A real date, but its month has one digit: the form is rejected with 2, not the date with 1.
    EXPECT_EQ(runCommand({comtool(), "dos", "2023-2-28", "00:00:00"}).exitCode, 2);
    EXPECT_EQ(runCommand({comtool(), "dos"}).exitCode, 2);
}

TEST(ComtoolTest, Cp1252PrintsEveryByteAsPythonReadsIt) {
    CommandResult run = runCommand({comtool(), "cp1252"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> got = lines(run.output);
    std::vector<std::string> expected = oracle("text_oracle.py", {"cp1252"});
    ASSERT_EQ(got.size(), 256u);
    ASSERT_EQ(expected.size(), 256u);
    for (std::size_t byte = 0; byte < 256; ++byte) {
        char own[16];
        std::snprintf(own, sizeof own, "%02X\t%04X\t%02X", unsigned(byte), unsigned(byte), unsigned(byte));
        std::string want = expected[byte];
        // The oracle marks an undefined byte with "--". Byte 81 is one, and its line becomes 81,
        // 0081, 81. Other lines need just tabs for their spaces.
        if (want.find("--") != std::string::npos)
            want = own; // undefined in the code page: kept as its own number
        else
            for (char &c : want)
                if (c == ' ')
                    c = '\t';
        EXPECT_EQ(got[byte], want);
    }
}

TEST(ComtoolTest, CreatePrintsTheResultAndTheReason) {
    qp::test::TempDir data;
    const std::map<std::string, std::string> env = {{"QP_DATA_DIR", data.path()}};
    // The key's default value, written as @, holds the path of the library that serves the class.
    const std::string registration = std::string("QPREG 1\n\n[HKEY_CLASSES_ROOT\\CLSID\\") +
                                     qp::com::test::kEchoTestClsidText + "\\InprocServer32]\n@=\"" +
                                     QP_COM_TEST_SERVER_DIR + "libcomtestserver.so\"\n";
    CommandResult imported = runCommand({qp::test::binDir() + "/qpreg", "import", "-"}, registration, env);
    // Stops here on failure, because without the registration the create below would fail for
    // another reason.
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;

    CommandResult made = runCommand({comtool(), "create", qp::com::test::kEchoTestClsidText}, "", env);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_EQ(made.output, "0x00000000\n");

    // Well formed but not registered, so the reason names the key that was looked for.
    CommandResult unregistered = runCommand({comtool(), "create", "{00000000-1111-2222-3333-444455556666}"}, "", env);
    EXPECT_EQ(unregistered.exitCode, 1);
    EXPECT_EQ(unregistered.output, "0x80040154 class not registered: no key "
                                   "HKEY_CLASSES_ROOT\\CLSID\\{00000000-1111-2222-3333-444455556666}\n");
    // The registered class without its braces. The result code is the same as for a missing key;
    // the text tells the two cases apart.
    CommandResult malformed = runCommand({comtool(), "create", "5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5B"}, "", env);
    EXPECT_EQ(malformed.exitCode, 1);
    EXPECT_EQ(malformed.output, "0x80040154 class not registered: \"5E1F7C0A-3B2D-4E6F-9A8B-0C1D2E3F4A5B\" is not "
                                "a CLSID of the form {8-4-4-4-12}\n");
}

} // namespace
