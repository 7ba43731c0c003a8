// One run of the calendar reader on bytes from a fuzzer (or from the corpus
// in a regression test): the first byte chooses the host's settings, the
// rest is the calendar text. Every entry is read, its excluded dates become
// breakouts, the text is also read as the calendar part of a nested
// message, and the record is freed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp::toolkit::fuzz {

// Reads `data` as a calendar file; returns the number of entries read.
int readCalendarInput(const std::uint8_t *data, std::size_t size);

} // namespace qp::toolkit::fuzz
