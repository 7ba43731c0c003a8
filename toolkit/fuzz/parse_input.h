// One run of the parser on bytes from a fuzzer (or from the corpus in a
// regression test): the first byte chooses the host's settings, the rest is
// the message. The record's parts are freed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp::toolkit::fuzz {

// Parses `data` as a message; returns Parse_RFC822_Msg's result.
int parseInput(const std::uint8_t *data, std::size_t size);

} // namespace qp::toolkit::fuzz
