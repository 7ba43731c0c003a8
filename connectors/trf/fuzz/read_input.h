// One run of the Transport File reader on fuzzer bytes, shared by the
// libFuzzer target and the test that replays its corpus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Writes seed files sealed under FuzzKey into `folder` (ends in "/"): an
// empty file, and a file with mail, contacts, calendar and task folders
// holding items with recipients, exceptions and parts.
void makeSeedFiles(const std::string &folder, const std::string &workDir);

} // namespace qp::trf::fuzz
