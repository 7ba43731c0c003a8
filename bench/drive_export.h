// What the bench programs that read a drive into message files share: the
// engine started for the program (its libraries in <program folder>/../bin)
// with the system and work folders and the job's switches, the drive read
// by the conformance job driver into qppop's EML writer (row 11) with no
// file detached for its size, as the runner drives a data type, and the
// answer: the number of files written on standard output, exit code 0 when
// both logons went through and every folder converted.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"

namespace qp::bench {

// The drive's side of the job: the reader's row and logon, its job
// switches, and what its com_ConvertFolder answers for a converted folder
// (the readers differ: 0 or 1).
struct DriveSource {
    int row = -1;
    conformance::LogonText logon;
    std::string parameters;
    int convertedResult = 0;
};

// Runs the export of `source` into message files in `output`; the
// program's exit code (1 also when the engine would not start).
inline int exportDrive(const char *programPath, const DriveSource &source, const std::string &output,
                       const std::string &work, const std::string &system) {
    constexpr int kQppopRow = 11;
    auto buffer = [](const std::string &text) {
        std::vector<char> out(text.begin(), text.end());
        out.resize(text.size() + 512, '\0');
        return out;
    };
    const std::string program = std::string(programPath).substr(0, std::string(programPath).rfind('/'));
    auto systemText = buffer(system), workText = buffer(work), parameters = buffer(source.parameters);
    if (com_Initialize(systemText.data(), workText.data(), parameters.data(), (program + "/../bin").c_str()) != 0)
        return 1;
    conformance::DataTypeRun run;
    run.source = source.row;
    run.target = kQppopRow;
    run.sourceLogon = source.logon;
    run.targetLogon = {"bench", "", output, "", "EML", 0};
    run.workDir = work;
    run.maxAttachSize = 1000000; // no file is detached for its size
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    com_Terminate();
    int written = 0;
    bool converted = !outcome.folders.empty();
    for (const auto &folder : outcome.folders) {
        converted = converted && folder.result == source.convertedResult;
        for (const auto &report : folder.reports)
            written += report.reason == 0 ? 1 : 0;
    }
    std::printf("%d\n", written);
    return outcome.sourceLogon == 0 && outcome.targetLogon == 0 && converted ? 0 : 1;
}

} // namespace qp::bench
