// What the benchmark programs share: a scratch folder for their generated
// data, made once and removed at exit, and the runs of the peer programs
// they measure against (Python, unrtf, grep): an argument vector, never a
// shell, standard output into a file. A peer that times its own passes
// (the Python scripts) prints its best time in seconds first on one line,
// then its counts; timeProgram takes that time as the iteration's.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qp::bench {

// A fresh folder "<temporary folder>/<prefix>-XXXXXX/" (the text ends in
// "/"), removed with everything in it when the object goes. Aborts when it
// cannot be made: without its data a benchmark measures nothing.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string &prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern + "/";
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) with its
// standard output into `outputFile` and, when `errorFile` is given, its
// standard error into that; the program's exit code, or -1 when it could
// not start or did not end normally.
inline int runProgram(const std::vector<std::string> &argv, const std::string &outputFile,
                      const std::string &errorFile = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What a program printed on standard output when it ran and exited 0;
// "" otherwise. `outputFile` keeps the output.
inline std::string programOutput(const std::vector<std::string> &argv, const std::string &outputFile) {
    if (runProgram(argv, outputFile) != 0)
        return {};
    std::string output;
    if (std::FILE *file = std::fopen(outputFile.c_str(), "rb")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            output.append(buffer, n);
        std::fclose(file);
    }
    return output;
}

// Runs a peer that times its own passes once per iteration and makes the
// seconds it printed the iteration's time (the benchmark uses manual time).
// Returns the numbers it printed after the seconds on its last run; when it
// could not run, skips the benchmark with `failure` and returns none.
inline std::vector<double> timeProgram(benchmark::State &state, const std::vector<std::string> &argv,
                                       const std::string &outputFile, const char *failure) {
    std::vector<double> counts;
    for (auto _ : state) {
        const std::string output = programOutput(argv, outputFile);
        if (output.empty()) {
            state.SkipWithError(failure);
            break;
        }
        std::istringstream fields(output);
        double seconds = 0;
        fields >> seconds;
        counts.clear();
        for (double count; fields >> count;)
            counts.push_back(count);
        state.SetIterationTime(seconds);
    }
    return counts;
}

} // namespace qp::bench
