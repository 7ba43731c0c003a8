// One contact job through the engine's job flow for
// bench/qpole_contact_writer.py: the test file reader's store (row 47) into
// a contact CSV file by the Outlook Express connector (row 16), with the
// conformance job driver.
//
//   qpole_contact_writer_run STORE OUTPUT WORK SYSTEM
//
// Prints the number of contacts the writer took; exit code 0 when the
// logons and the folder went through.
#include <cstdio>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"

namespace {

std::vector<char> buffer(const std::string &text) {
    std::vector<char> out(text.begin(), text.end());
    out.resize(text.size() + 512, '\0');
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s STORE OUTPUT WORK SYSTEM\n", argv[0]);
        return 2;
    }
    const std::string store = argv[1], output = argv[2], work = argv[3], system = argv[4];
    const std::string program = std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
    auto systemText = buffer(system), workText = buffer(work), parameters = buffer("/LTEXT");
    if (com_Initialize(systemText.data(), workText.data(), parameters.data(), (program + "/../bin").c_str()) != 0)
        return 1;
    qp::conformance::DataTypeRun run;
    run.source = qp::conformance::kFileReaderRow;
    run.target = 16;
    run.sourceLogon = {"bench", "bench", store, "", "TEST", 0};
    run.targetLogon = {"", "", output, "", "OE", 2};
    run.workDir = work;
    const qp::conformance::DataTypeOutcome outcome = qp::conformance::runDataType(run);
    com_Terminate();
    int written = 0;
    for (const auto &folder : outcome.folders)
        for (const auto &report : folder.reports)
            written += report.reason == 0 ? 1 : 0;
    std::printf("%d\n", written);
    return outcome.targetLogon == 0 && !outcome.folders.empty() ? 0 : 1;
}
