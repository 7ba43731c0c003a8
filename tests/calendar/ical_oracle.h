// python3-icalendar's reading of calendar files (tests/calendar/ical_oracle.py)
// for the tests that hold the calendar readers against it: the calendar
// files of a fixture folder, the oracle's lines for them as fields, and the
// white-space folding its texts are compared under.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {

// The fields of one of the oracle's lines (split at "|"), padded with empty
// fields to at least `count`.
inline std::vector<std::string> splitOracleFields(const std::string &line, std::size_t count) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, '|'))
        fields.push_back(field);
    fields.resize(std::max(fields.size(), count));
    return fields;
}

// The ".ics" files below the folder `root` (which ends in "/"), relative to
// it and sorted.
inline std::vector<std::string> icsFilesBelow(const std::string &root) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().extension() == ".ics")
            files.push_back(entry.path().lexically_relative(root).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The oracle's lines for `files` (relative to `root`), read in one run: per
// entry its fields (splitOracleFields with `count`), the first one, the
// path, relative to `root` again. Nothing, after a test failure with the
// oracle's errors, when the run fails.
inline std::optional<std::vector<std::vector<std::string>>>
runIcalOracle(const std::string &root, const std::vector<std::string> &files, std::size_t count) {
    std::vector<std::string> command = {python3(), sourceDir() + "/tests/calendar/ical_oracle.py"};
    for (const std::string &file : files)
        command.push_back(root + file);
    const CommandResult oracle = runCommand(command);
    EXPECT_EQ(oracle.exitCode, 0) << oracle.errors;
    if (oracle.exitCode != 0)
        return std::nullopt;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(oracle.output);
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(splitOracleFields(line, count));
        rows.back()[0] = rows.back()[0].substr(root.size());
    }
    return rows;
}

// `text` with every run of white space as one blank and none at its ends.
inline std::string collapsed(std::string_view text) {
    std::istringstream stream{std::string(text)};
    std::string word, out;
    while (stream >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

} // namespace qp::test
