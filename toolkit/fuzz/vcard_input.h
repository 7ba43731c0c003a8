// One run of the vCard parser on bytes from a fuzzer (or from the corpus in
// a regression test): the first byte chooses the host's settings, the rest
// is the file. Every card of the file is read; the record's recipients are
// freed after each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp::toolkit::fuzz {

// Parses `data` as a vCard file; returns the number of cards read.
int parseVCardInput(const std::uint8_t *data, std::size_t size);

} // namespace qp::toolkit::fuzz
