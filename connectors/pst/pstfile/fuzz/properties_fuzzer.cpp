// libFuzzer target of the PST/OST file library's property contexts and
// named-property map (the fuzz preset):
//   cmake --preset fuzz && cmake --build --preset fuzz --target pstfile_properties_fuzzer
//   build/fuzz/bin/pstfile_properties_fuzzer -max_total_time=120 connectors/pst/pstfile/fuzz/properties_corpus
// Each input is a whole file, opened and read as walk_properties_input says.
#include <cstddef>
#include <cstdint>

#include "connectors/pst/pstfile/fuzz/walk_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fairport::fuzz::walk_properties_input(data, size);
    return 0;
}
