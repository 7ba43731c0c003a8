// One run of the Transport File reader on fuzzer bytes, shared by the
// libFuzzer target and the test that replays its corpus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::trf::fuzz {

// The fixed key of fuzzed files: the reader deciphers with it whatever the
// header's salt says, so no key derivation runs per input (seed files are
// sealed under it, see makeSeedFiles).
inline constexpr std::array<std::uint8_t, 16> FuzzKey = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y',
                                                         '-', '0', '1', '2', '3', '4', '5', '6'};

// Takes `data` as a whole Transport File: lists its folders and reads every
// folder through the reader's loops into a writer that accepts everything.
// The engine's job must be initialised. Returns the items handed over.
int readInput(const std::uint8_t *data, std::size_t size);

// What the viewer's entry points gave for one input.
struct ViewCounts {
    int listed = 0;   // rows of "(All Messages)": every item the viewer lists
    int rendered = 0; // of those, the rows that rendered
};

// Takes `data` as a whole Transport File, as the viewer does: lists every
// folder with the texts of each row and a sort, searches the whole file
// (the mode and text taken from the input), and renders every row of
// "(All Messages)", each followed by the clean-up call. The engine's job
// must be initialised.
ViewCounts viewInput(const std::uint8_t *data, std::size_t size);

// Writes seed files sealed under FuzzKey into `folder` (ends in "/"): an
// empty file; "items.trf" with mail, contacts, calendar and task folders of
// two items each, with recipients, exceptions and parts; "multi-chunk.trf"
// with one item whose last part takes three chunks; and "split.trf" with
// "split-2.trf", a folder of two items that goes on in a second file with a
// third, as the writer's split leaves it.
void makeSeedFiles(const std::string &folder, const std::string &workDir);

// Fills `record` with seed item `n` of the folder `folder` of class
// `folderClass` (the record is reset first): a subject, dates, a
// recipient, an exception in a calendar, and three parts whose files are
// written in `workDir`; with `multiChunkPart` the last part holds more
// than two chunks of data.
void fillSeedItem(MessageRecord &record, std::string_view folder, int folderClass, int n, const std::string &workDir,
                  bool multiChunkPart);

} // namespace qp::trf::fuzz
