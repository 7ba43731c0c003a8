// libFuzzer target of the PST/OST file library's store objects (the fuzz
// preset):
//   cmake --preset fuzz && cmake --build --preset fuzz --target pstfile_store_fuzzer
//   build/fuzz/bin/pstfile_store_fuzzer -max_total_time=120 connectors/pst/pstfile/fuzz/store_corpus
// Each input is a whole file, opened and walked as walk_store_input says.
#include <cstddef>
#include <cstdint>

#include "connectors/pst/pstfile/fuzz/walk_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fairport::fuzz::walk_store_input(data, size);
    return 0;
}
