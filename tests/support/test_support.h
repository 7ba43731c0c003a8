// Shared helpers for the project's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qp::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes. path() ends in "/".
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + name
    std::string file(const std::string &name) const { return path_ + name; }

private:
    std::string path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const std::string &name, const std::string &value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Folders of the source tree, the build's program folder and the shared
// fixtures (from the environment ctest sets, else the build's defaults).
std::string sourceDir();
std::string binDir();
// The shared fixtures folder, or "" when it is absent (tests then skip).
std::string fixturesDir();

// Debian's Python with its python3-* packages (never a private Python on PATH).
std::string python3();

struct CommandResult {
    int exitCode = -1;  // -1 when the program could not start or was killed
    std::string output; // standard output
    std::string errors; // standard error
};
// Runs a program with an argument vector (no shell) and collects its output.
// `input` goes to its standard input. Extra environment entries are added.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &input = "",
                         const std::map<std::string, std::string> &extraEnv = {});

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);
// The lines of a file whose lines end in CR LF (the report data file, the
// plain job log), without their ends; none when it cannot be read.
std::vector<std::string> readCrlfLines(const std::string &path);
// The lines of a job log without their time stamps (the text up to the first
// ": "), the byte-order mark and the line ends (CR LF or LF).
std::vector<std::string> readLogLines(const std::string &path);
// The records of a runner's status file as the console's side reads them
// (tests/runner/status_file.py): per record, field name -> value, in file
// order. A file that does not decode fails the test.
std::vector<std::map<std::string, std::string>> readStatusRecords(const std::string &path);

} // namespace qp::test

// Skips the current test when the shared fixtures are absent.
#define QP_REQUIRE_FIXTURES()                                                                                          \
    do {                                                                                                               \
        if (::qp::test::fixturesDir().empty())                                                                         \
            GTEST_SKIP() << "shared fixtures folder is absent; skipping";                                              \
    } while (0)
