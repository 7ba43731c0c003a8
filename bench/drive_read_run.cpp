// One "GDRIVE" job through the engine's job flow for bench/gdrive_copy.py:
// the Google connector reads the account's Drive (row 42, Tag "GDRIVE")
// into message files (qppop's EML writer, row 11), with the conformance
// job driver, as the runner drives a data type. The sign-in finds the
// account's refresh key in the registry store of QP_DATA_DIR.
//
//   drive_read_run ACCOUNT OUTPUT WORK SYSTEM
//
// Prints the number of files written; exit code 0 when both logons went
// through and every folder converted.
#include <cstdio>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"

namespace {

constexpr int kGoogleRow = 42;
constexpr int kQppopRow = 11;

std::vector<char> buffer(const std::string &text) {
    std::vector<char> out(text.begin(), text.end());
    out.resize(text.size() + 512, '\0');
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ACCOUNT OUTPUT WORK SYSTEM\n", argv[0]);
        return 2;
    }
    const std::string account = argv[1], output = argv[2], work = argv[3], system = argv[4];
    const std::string program = std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    auto systemText = buffer(system), workText = buffer(work), parameters = buffer("/LTEXT");
    if (com_Initialize(systemText.data(), workText.data(), parameters.data(), (program + "/../bin").c_str()) != 0)
        return 1;
    qp::conformance::DataTypeRun run;
    run.source = kGoogleRow;
    run.target = kQppopRow;
    run.sourceLogon = {"", "", account, "", "GDRIVE", 0};
    run.targetLogon = {"bench", "", output, "", "EML", 0};
    run.workDir = work;
    run.maxAttachSize = 1000000; // no file is detached for its size
    const qp::conformance::DataTypeOutcome outcome = qp::conformance::runDataType(run);
    com_Terminate();
    int written = 0;
    bool converted = !outcome.folders.empty();
    for (const auto &folder : outcome.folders) {
        converted = converted && folder.result == 0;
        for (const auto &report : folder.reports)
            written += report.reason == 0 ? 1 : 0;
    }
    std::printf("%d\n", written);
    return outcome.sourceLogon == 0 && outcome.targetLogon == 0 && converted ? 0 : 1;
}
