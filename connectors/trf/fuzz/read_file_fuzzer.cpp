// libFuzzer target of the Transport File reader (the fuzz preset):
//   cmake --preset fuzz && cmake --build --preset fuzz --target trf_read_fuzzer
//   build/fuzz/bin/trf_read_fuzzer -max_total_time=120 connectors/trf/fuzz/corpus
// Each input is a whole file; its folders are read through the reader's loops.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "connectors/trf/fuzz/read_input.h"
#include "engine/log/job_log.h"
#include "engine/job/engine_job.h"
#include "qp/com_job.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string base = std::filesystem::temp_directory_path().string() + "/qptrffuzz-job-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(base + "work/");
    std::vector<char> system(base.begin(), base.end()), work;
    std::string workText = base + "work/";
    work.assign(workText.begin(), workText.end());
    system.resize(256, '\0');
    work.resize(256, '\0');
    char parameters[] = "/LTEXT";
    com_Initialize(system.data(), work.data(), parameters, base.c_str());
    // The job log is off: millions of warnings about damaged inputs are expected.
    qp::engine::currentJob().log.settings.enabled = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::trf::fuzz::readInput(data, size);
    return 0;
}
