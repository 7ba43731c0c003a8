// One run of the Transport File item reader on plain item bytes, shared by
// the libFuzzer target and the test that makes its seeds. The harness seals
// the plain bytes itself, with the writer's sealer and the fuzz key, so
// that mutations reach the item layer behind the cipher instead of failing
// to inflate.
//
// An input is sections (platform/fuzz/fuzz_input.h):
//   0  settings: byte 0 bit 0 /LSUB, bit 1 /DEBUG, bit 2 a /GN root name,
//      bit 3 the field area sealed as given rather than filled out to its
//      size; byte 1 the chunk size of part data in 64-byte steps (0: the
//      writer's 8,000); byte 2 bytes cut from the end of the item
//   1  the field area (block A), filled out with zeros
//   2  the recurrence exceptions and recipients (block B) as the writer
//      lays them out
//   3… one part each: its 12-byte header as stored, then as many bytes of
//      name text as the header says (the name area filled out with zeros),
//      then its data
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qp::trf::fuzz {

// Builds the item, stores it alone in a file and reads it back through
// readStoredItem. When the item reads, its parts and their data are checked
// against what was stored. The engine's job must be initialised. Returns 1
// when the item read, else 0.
int readItemInput(const std::uint8_t *data, std::size_t size);

// Writes the seed inputs of the item reader into `folder` (ends in "/"): the
// plain bytes the writer prepares for a mail item, a contact, a calendar
// entry with an exception, and a mail item whose last part takes three
// chunks, each in the form above.
void makeItemSeeds(const std::string &folder, const std::string &workDir);

} // namespace qp::trf::fuzz
