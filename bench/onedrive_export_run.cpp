// One OneDrive export through the engine's job flow for
// bench/onedrive_export.py: the EWS and Microsoft 365 connector reads a
// user's OneDrive (row 40, Tag "ONEDRIVE", app-only /AUTHEWSO), each file
// an item with the file as its attachment, into message files (qppop's EML
// writer, row 11), with the conformance job driver, as the runner drives a
// data type. The logon's server check goes to the EWS server `DATABASE`;
// QP_DATA_DIR's settings name the CA and the Graph host.
//
//   onedrive_export_run USER DATABASE CREDENTIALS OUTPUT WORK SYSTEM
//
// CREDENTIALS is "tenant|client id|client secret". Prints the number of
// files written; exit code 0 when both logons went through and every
// folder converted.
#include <cstdio>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"

namespace {

constexpr int kEwsRow = 40;
constexpr int kQppopRow = 11;

std::vector<char> buffer(const std::string &text) {
    std::vector<char> out(text.begin(), text.end());
    out.resize(text.size() + 512, '\0');
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s USER DATABASE CREDENTIALS OUTPUT WORK SYSTEM\n", argv[0]);
        return 2;
    }
    const std::string user = argv[1], database = argv[2], credentials = argv[3], output = argv[4], work = argv[5],
                      system = argv[6];
    const std::string program = std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    auto systemText = buffer(system), workText = buffer(work),
         parameters = buffer("/AUTHEWSO^" + credentials + "^/LTEXT");
    if (com_Initialize(systemText.data(), workText.data(), parameters.data(), (program + "/../bin").c_str()) != 0)
        return 1;
    qp::conformance::DataTypeRun run;
    run.source = kEwsRow;
    run.target = kQppopRow;
    run.sourceLogon = {user, "unused", database, "", "ONEDRIVE", 0};
    run.targetLogon = {"bench", "", output, "", "EML", 0};
    run.workDir = work;
    run.maxAttachSize = 1000000; // no file is detached for its size
    const qp::conformance::DataTypeOutcome outcome = qp::conformance::runDataType(run);
    com_Terminate();
    int written = 0;
    bool converted = !outcome.folders.empty();
    for (const auto &folder : outcome.folders) {
        converted = converted && folder.result == 1;
        for (const auto &report : folder.reports)
            written += report.reason == 0 ? 1 : 0;
    }
    std::printf("%d\n", written);
    return outcome.sourceLogon == 0 && outcome.targetLogon == 0 && converted ? 0 : 1;
}
