// libFuzzer target of the Transport File item reader behind the cipher (the
// fuzz preset): each input is the plain bytes of one item, which the
// harness seals (read_item_input.h).
//   cmake --build --preset fuzz --target trf_read_item_fuzzer
//   build/fuzz/bin/trf_read_item_fuzzer -dict=connectors/trf/fuzz/trf_read_item.dict connectors/trf/fuzz/item_corpus
#include <cstddef>
#include <cstdint>

#include "connectors/trf/fuzz/read_item_input.h"
#include "engine/fuzz/fuzz_job.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("trf-read-item");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::trf::fuzz::readItemInput(data, size);
    return 0;
}
