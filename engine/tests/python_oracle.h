// Helpers for the engine tests that ask Debian's Python for expected
// results: hexadecimal transport of bytes (tests/support/hex_text.h) and
// running a short script.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"
#include "tests/support/test_support.h"

namespace qp::test {

// Runs `script` with /usr/bin/python3, `input` on its standard input, and
// returns the lines it prints. A failing script fails the test.
inline std::vector<std::string> runPythonLines(const std::string &script, const std::string &input = "") {
    CommandResult run = runCommand({python3(), "-c", script}, input);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace qp::test
