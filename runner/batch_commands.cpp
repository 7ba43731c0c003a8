// The batch commands before and after a job, and the batch variables.
#include "runner/batch_commands.h"

#include <cstdio>
#include <filesystem>

#include "platform/private_file.h"
#include "runner/control_file_reader.h"
#include "runner/runner_log.h"
#include "runner/system_tags.h"

namespace qp::runner {

namespace {

// Longest line of a batch command file; a longer one is copied in pieces.
constexpr std::size_t kBatchLineLimit = 1000;
constexpr std::size_t kBatchVariablePieces = 6;

} // namespace

void splitBatchVariables(JobDescription &job, std::string_view value) {
    std::size_t next = 0;
    std::size_t start = 0;
    while (start <= value.size() && next < kBatchVariablePieces) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos)
            end = value.size();
        if (end > start)
            job.batchVariables[next++] = std::string(value.substr(start, end - start));
        start = end + 1;
    }
}

platform::EnvironmentValues batchEnvironment(const JobDescription &job) {
    platform::EnvironmentValues values;
    for (std::size_t i = 0; i < job.batchVariables.size(); ++i)
        values.emplace_back("var" + std::to_string(i + 1), job.batchVariables[i]);
    const SideSpec &source = job.side(SideSection::EmailFrom);
    const SideSpec &target = job.side(SideSection::EmailTo);
    const std::string *sourceTexts[] = {&source.Database, &source.UserId, &source.Password, &source.Misc};
    const std::string *targetTexts[] = {&target.Database, &target.UserId, &target.Password, &target.Misc};
    for (int i = 0; i < 4; ++i)
        values.emplace_back("SourceP" + std::to_string(i + 1), *sourceTexts[i]);
    for (int i = 0; i < 4; ++i)
        values.emplace_back("TargetP" + std::to_string(i + 1), *targetTexts[i]);
    return values;
}

void RunBatchFile(RunnerState &state, const std::string &path) {
    // 1-3. The private copy, line by line. The placeholders stay as the
    //      file writes them: the shell reads the values from the
    //      environment.
    JobFileReader source;
    if (!source.open(path))
        return;
    std::string copyPath = state.workFolder + kBatchCopyName;
    std::FILE *copy = platform::createPrivateFile(copyPath, 0700);
    if (!copy)
        return;
    bool copied = true;
    std::string line;
    while (fgets_terminate(source, line, kBatchLineLimit, nullptr) != LineRead::End)
        copied = std::fprintf(copy, "%s\n", line.c_str()) >= 0 && copied;
    copied = std::fclose(copy) == 0 && copied;
    std::error_code ignored;
    if (!copied) {
        std::filesystem::remove(copyPath, ignored);
        return;
    }

    // 4-7. Run it and wait until it ends, however long that takes.
    RunnerLog(state, "Executing batch file %s", path.c_str());
    platform::ProgramStarter &starter = platform::programStarter();
    Result<pid_t> started = starter.startWithEnvironment({"/bin/sh", copyPath}, batchEnvironment(state.job));
    if (!started.ok()) {
        RunnerLog(state, "QP Info: unable to start batch file");
    } else {
        (void)starter.waitForExit(started.value()); // the exit code is not the job's concern
        RunnerLog(state, "Batch file is completed");
    }
    std::filesystem::remove(copyPath, ignored);
}

void runPreBatch(RunnerState &state) {
    if (!state.switches.batchVars.empty())
        splitBatchVariables(state.job, state.switches.batchVars);
    if (!state.switches.preBatch.empty())
        RunBatchFile(state, state.switches.preBatch);
}

void runPostBatch(RunnerState &state) {
    if (!state.switches.postBatch.empty())
        RunBatchFile(state, state.switches.postBatch);
}

} // namespace qp::runner
