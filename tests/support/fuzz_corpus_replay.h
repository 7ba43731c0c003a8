// Replays a fuzz target's committed corpus through the target's own entry,
// so that every input, the regression inputs of past findings included,
// keeps running in the dev preset under ASan and UBSan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qp::test {

using FuzzEntry = int (*)(const std::uint8_t *data, std::size_t size);
using FuzzInitializer = int (*)(int *argc, char ***argv);

// Calls `initialize` once when the harness has one (null otherwise), then
// `entry` with each regular file of `corpusFolder` in name order. A promise
// a harness checks aborts the program when it breaks, which fails the test;
// the last "input" line of the output names the input. An empty or missing
// folder fails the test.
void replayFuzzCorpus(FuzzEntry entry, FuzzInitializer initialize, const std::string &corpusFolder);

} // namespace qp::test
