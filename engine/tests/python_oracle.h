// Helpers for the engine tests that ask Debian's Python for expected
// results: hexadecimal transport of bytes and running a short script.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {

inline std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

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
