// The runner's reader of the file-sync program's JSON log against Python's
// json, on one generated log of 2,000,000 lines about 1,000,000 files in
// 200,000 folders, as rclone writes it at "--log-level DEBUG" with
// "--use-json-log": per file a debug line with its checksum and an info
// line "Copied (new)", and a stats line every 10,000 lines. The runner
// reads it with ReadMigratorLog from a fresh start (every counted file
// reaches its folder's tally and writes the status record, as in a job);
// Python parses each line with json.loads and tallies the copies in a dict
// (bench/python_json_log.py, timed inside its own process). A second run
// of the reader sends the status records to a monitor socket that nobody
// listens to, which leaves out the status file's appends. Reported: lines/s
// (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runner/migrator_log.h"
#include "runner/runner_state.h"

#ifndef QP_SOURCE_DIR
#define QP_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200'000;
constexpr int kFilesPerFolder = 5;
constexpr int kLines = kFolders * kFilesPerFolder * 2; // 2,000,000
constexpr int kLinesBetweenStats = 10'000;

// The log in a temporary folder, made once and removed at exit.
class GeneratedLog {
public:
    GeneratedLog() : folder_("qp-rclogbench") {
        path_ = folder() + "12_rc.log";
        std::FILE *file = std::fopen(path_.c_str(), "wb");
        if (!file)
            std::abort();
        std::string text;
        int line = 0;
        long long bytes = 0;
        for (int folder = 0; folder < kFolders; ++folder) {
            std::string path = "Projects/Team " + std::to_string(folder % 97) + "/Folder " + std::to_string(folder);
            for (int item = 0; item < kFilesPerFolder; ++item) {
                std::string object = path + "/report " + std::to_string(item) + ".docx";
                bytes += 1000 + item * 37;
                if (++line % kLinesBetweenStats == 0)
                    text += "{\"level\":\"info\",\"msg\":\"" + std::to_string(bytes) +
                            " / 9.5 GiB, 10%, 5 MiB/s, ETA 30m\\n\",\"source\":\"accounting/stats.go:482\","
                            "\"stats\":{\"bytes\":" +
                            std::to_string(bytes) +
                            ",\"checks\":0,\"deletedDirs\":0,\"deletes\":0,\"elapsedTime\":12.5,\"errors\":0,"
                            "\"eta\":1800,\"fatalError\":false,\"renames\":0,\"retryError\":false,\"speed\":5242880,"
                            "\"totalBytes\":10200547328,\"totalChecks\":0,\"totalTransfers\":1000000,"
                            "\"transferTime\":12.4,\"transfers\":" +
                            std::to_string(line / 2) + "},\"time\":\"2024-03-05T14:07:03.000001+00:00\"}\n";
                else
                    text += "{\"level\":\"debug\",\"msg\":\"md5 = 0f343b0931126a20f133d67c2b018a3b OK\",\"object\":\"" +
                            object +
                            "\",\"objectType\":\"*drive.Object\",\"source\":\"operations/operations.go:116\","
                            "\"time\":\"2024-03-05T14:07:03.037703+00:00\"}\n";
                ++line;
                text += "{\"level\":\"info\",\"msg\":\"Copied (new)\",\"object\":\"" + object +
                        "\",\"objectType\":\"*drive.Object\",\"source\":\"operations/operations.go:566\","
                        "\"time\":\"2024-03-05T14:07:03.0378+00:00\"}\n";
                if (text.size() > (1 << 20)) {
                    std::fwrite(text.data(), 1, text.size(), file);
                    text.clear();
                }
            }
        }
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        size_ = fs::file_size(path_);
    }
    const std::string &path() const { return path_; }
    const std::string &folder() const { return folder_.path(); }
    std::uintmax_t size() const { return size_; }

private:
    qp::bench::ScratchFolder folder_;
    std::string path_;
    std::uintmax_t size_ = 0;
};

GeneratedLog &generatedLog() {
    static GeneratedLog log;
    return log;
}

void report(benchmark::State &state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * generatedLog().size()));
}

// One pass of the runner's reader over the log from a fresh start; with
// `monitorMode` the status records go to a monitor socket that nobody
// listens to (built, the processor load sampled, nothing written).
void readLog(benchmark::State &state, bool monitorMode) {
    const GeneratedLog &log = generatedLog();
    qp::runner::RunnerState &runner = qp::runner::runnerState();
    runner.reset();
    runner.statusPath = log.folder() + "12.status";
    runner.terminateRequestPath = log.folder() + "12.terminated";
    runner.settings.monitorMode = monitorMode;
    runner.job.migrating.driveFiles = 1;
    for (auto _ : state) {
        state.PauseTiming();
        runner.fileMigrator = qp::runner::FileMigratorCounts{};
        std::remove(runner.statusPath.c_str());
        qp::runner::MigratorLogFile file;
        if (!file.open(log.path()))
            std::abort();
        file.markWriterEnded();
        state.ResumeTiming();
        qp::runner::ReadMigratorLog(runner, file);
    }
    const qp::runner::FileMigratorCounts &counts = runner.fileMigrator;
    state.counters["copied"] = counts.FilesTransferred;
    state.counters["folders"] = static_cast<double>(counts.folders.size());
    report(state);
}

// As in a job: every counted file appends a status record to the file.
void BM_ReadMigratorLog(benchmark::State &state) { readLog(state, false); }
BENCHMARK(BM_ReadMigratorLog)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadMigratorLogToMonitor(benchmark::State &state) { readLog(state, true); }
BENCHMARK(BM_ReadMigratorLogToMonitor)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PythonJson(benchmark::State &state) {
    const GeneratedLog &log = generatedLog();
    std::vector<std::string> argv = {"/usr/bin/python3", QP_SOURCE_DIR "/bench/python_json_log.py", "1", log.path()};
    // The script prints its lines, copies and folders after the seconds.
    const std::vector<double> counts =
        qp::bench::timeProgram(state, argv, log.folder() + "python.out", "Python's json could not run");
    state.counters["copied"] = counts.size() > 1 ? counts[1] : 0;
    state.counters["folders"] = counts.size() > 2 ? counts[2] : 0;
    report(state);
}
BENCHMARK(BM_PythonJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
