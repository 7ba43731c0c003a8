// libFuzzer target of the RFC-822/MIME parser (the fuzz preset):
//   cmake --preset fuzz && cmake --build --preset fuzz --target parse_message_fuzzer
//   build/fuzz/bin/parse_message_fuzzer -max_total_time=120 toolkit/fuzz/corpus
#include <cstddef>
#include <cstdint>

#include "engine/fuzz/fuzz_job.h"
#include "toolkit/fuzz/parse_input.h"

// The job runs with its log off (damaged inputs make warnings by the million).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("parse-message");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::toolkit::fuzz::parseInput(data, size);
    return 0;
}
