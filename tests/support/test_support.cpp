// Shared helpers for the project's tests.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace qp::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the pattern is /var/tmp/qptest-XXXXXX.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qptest-XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a temporary folder: " + std::string(strerror(errno)));
    path_ = std::string(buffer.data()) + "/";
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string &name, const std::string &value) : name_(name) {
    const char *old = std::getenv(name.c_str());
    // had_ tells a variable that was unset from one set to an empty text, so the destructor knows
    // whether to unset it or write the old value back. The value is copied before setenv, which
    // may invalidate the pointer from getenv.
    had_ = old != nullptr;
    if (had_)
        old_ = old;
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// A variable that is set but empty gives the fallback, just like an unset one.
static std::string envOr(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string sourceDir() { return envOr("QP_SOURCE_DIR", QP_SOURCE_DIR_DEFAULT); }
std::string binDir() { return envOr("QP_BIN_DIR", QP_BIN_DIR_DEFAULT); }

std::string fixturesDir() {
    std::string dir = envOr("QP_FIXTURES_DIR", QP_FIXTURES_DIR_DEFAULT);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return "";
    return dir;
}

std::string python3() { return "/usr/bin/python3"; }

CommandResult runCommand(const std::vector<std::string> &argv, const std::string &input,
                         const std::map<std::string, std::string> &extraEnv) {
    CommandResult result;
    signal(SIGPIPE, SIG_IGN); // a child that exits early must not kill the test
    int inPipe[2], outPipe[2], errPipe[2];
    // The child keeps only descriptors 0, 1 and 2, because dup2 clears close-on-exec on the
    // copies. Without O_CLOEXEC it would also hold the write end of its own standard input and
    // never see end of file there.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> envStrings;
    // Inherited entries that extraEnv names are left out, so a name never appears twice with the
    // old value first.
    for (char **e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!extraEnv.count(name))
            envStrings.push_back(entry);
    }
    for (const auto &[k, v] : extraEnv)
        envStrings.push_back(k + "=" + v);
    // These arrays point into the strings of envStrings and argCopy, so neither vector may change
    // until the spawn is done. Both arrays end in a null pointer, as exec requires.
    std::vector<char *> envp, args;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto &s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid;
    // posix_spawnp looks the program up in PATH and returns the error number itself, hence
    // strerror(rc) below and not errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the child's ends: while it held a write end of the output pipes,
    // reading them would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        result.errors = "cannot start " + argv[0] + ": " + strerror(rc);
        return result;
    }

    // Feed input and drain both outputs together so no pipe fills up.
    size_t written = 0;
    // With nothing to send, closing now gives the child end of file at once; -1 marks the pipe as
    // closed for the loop.
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen || inPipe[1] >= 0) {
        // The set is rebuilt each round from the pipes still open, and an index of -1 means that
        // pipe is not in it.
        struct pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inPipe[1] >= 0) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIdx = n++;
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event counts, not just POLLIN: when the child closes its end, poll may report only
        // POLLHUP, and the read that returns 0 then ends this stream.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t r = read(outPipe[0], buf, sizeof buf);
            if (r > 0)
                result.output.append(buf, r);
            else
                outOpen = false;
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t r = read(errPipe[0], buf, sizeof buf);
            if (r > 0)
                result.errors.append(buf, r);
            else
                errOpen = false;
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += w;
            // Closing after the last byte tells the child its input is complete. A failed write,
            // such as EPIPE from a child that stopped reading, ends the feeding too, while its
            // outputs are still collected.
            if (w <= 0 || written == input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gets -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> readLogLines(const std::string &path) {
    std::string text = readFile(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::vector<std::string> lines;
    // A last line without a line end still counts, and a final line end adds no empty line.
    for (std::size_t pos = 0, end; pos < text.size(); pos = end + 1) {
        end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first ": " is cut at, so "10:20:30: Sent: 5" becomes "Sent: 5"; the colons
        // within the time have no space after them. A line without ": " is kept whole.
        std::size_t stamp = line.find(": ");
        lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    return lines;
}

std::vector<std::string> readCrlfLines(const std::string &path) {
    std::vector<std::string> lines;
    const std::string text = readFile(path);
    // Only the pair CR LF ends a line, so a lone LF stays inside it. "a\r\nb" gives "a" and then
    // "b", whose end is the text's end.
    for (std::size_t pos = 0, end; pos < text.size(); pos = end + 2) {
        end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
    }
    return lines;
}

std::vector<std::map<std::string, std::string>> readStatusRecords(const std::string &path) {
    CommandResult decoded = runCommand({python3(), sourceDir() + "/tests/runner/status_file.py", path});
    // EXPECT lets the function go on and return what was decoded, since ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
    std::vector<std::map<std::string, std::string>> records;
    std::istringstream lines(decoded.output);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        // Fields are split at "|" and then at the first "=", so "note=a=b" gives "note" the value
        // "a=b". A repeated name keeps its last value.
        for (std::string part; std::getline(parts, part, '|');)
            fields[part.substr(0, part.find('='))] = part.substr(part.find('=') + 1);
        records.push_back(fields);
    }
    return records;
}

void writeFile(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // A failed open leaves the stream in a failed state as well, so a missing parent folder also
    // ends up here.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace qp::test
