// The engine job of a fuzz harness.
#include "engine/fuzz/fuzz_job.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qp/com_job.h"

namespace qp::fuzz {

namespace {

// A writable copy of a text for com_Initialize, which may write a folder
// back into its buffer (256 bytes) and splits the parameters in place.
std::vector<char> buffer(std::string_view text, std::size_t size) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.resize(std::max(size, text.size() + 1), '\0');
    return bytes;
}

} // namespace

FuzzJob::FuzzJob(std::string_view target, std::string_view parameters)
    : folder_(std::string(target) + "-job"), systemDir_(folder_.folder("system")), workDir_(folder_.folder("work")) {
    ::setenv("QP_DATA_DIR", systemDir_.c_str(), 1);
    std::string switches = "/LNO^/NOXMLREPORT";
    if (!parameters.empty())
        switches += "^" + std::string(parameters);
    std::vector<char> system = buffer(systemDir_, 256), work = buffer(workDir_, 256), text = buffer(switches, 0);
    com_Initialize(system.data(), work.data(), text.data(), folder_.path().c_str());
}

FuzzJob &fuzzJob(std::string_view target, std::string_view parameters) {
    static FuzzJob job(target, parameters);
    return job;
}

} // namespace qp::fuzz
