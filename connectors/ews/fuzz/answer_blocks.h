// What the fuzz targets of EWS answers share: an answer through the stored
// line layout, handed over in the blocks libcurl might cut it into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/ews/xml_response.h"

namespace qp::ews::fuzzing {

// The stored layout of `answer` fed in blocks of 1 to 64 bytes whose sizes
// follow from `seed` (seed 0: the whole answer in one block).
inline std::string layOutInBlocks(std::string_view answer, std::uint8_t seed) {
    XmlLineLayout layout;
    std::string out;
    std::uint32_t state = seed | 1u;
    while (!answer.empty()) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = seed == 0 ? answer.size() : 1 + (state >> 16) % 64;
        layout.layOut(answer.substr(0, size), out);
        answer.remove_prefix(std::min(size, answer.size()));
    }
    return out;
}

} // namespace qp::ews::fuzzing
