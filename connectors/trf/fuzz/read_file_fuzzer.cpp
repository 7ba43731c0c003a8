// libFuzzer target of the Transport File reader (the fuzz preset):
//   cmake --preset fuzz && cmake --build --preset fuzz --target trf_read_fuzzer
//   build/fuzz/bin/trf_read_fuzzer -max_total_time=120 connectors/trf/fuzz/corpus
// Each input is a whole file; its folders are read through the reader's
// loops, then listed, searched and rendered through the viewer's.
#include <cstddef>
#include <cstdint>

#include "connectors/trf/fuzz/read_input.h"
#include "engine/fuzz/fuzz_job.h"

// The job runs with its log off: millions of warnings about damaged inputs
// are expected.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("trf-read");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::trf::fuzz::readInput(data, size);
    qp::trf::fuzz::viewInput(data, size);
    return 0;
}
