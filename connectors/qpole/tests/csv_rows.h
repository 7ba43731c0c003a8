// The rows of a CSV file as Python's csv module reads them (csv_rows.py):
// the oracle of the contact writer's files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::qpole::test_csv {

inline std::string unescapedField(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// Each row's fields; a row {"error", reason} when csv refused the file.
inline std::vector<std::vector<std::string>> pythonCsvRows(const std::string &path) {
    const test::CommandResult result =
        test::runCommand({test::python3(), test::sourceDir() + "/connectors/qpole/tests/csv_rows.py", path});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    while (at < result.output.size()) {
        std::size_t end = result.output.find('\n', at);
        if (end == std::string::npos)
            end = result.output.size();
        const std::string line = result.output.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            parts.push_back(unescapedField(line.substr(from, tab == std::string::npos ? tab : tab - from)));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (parts.front() == "error") {
            rows.push_back(parts);
            continue;
        }
        const std::size_t count = std::stoul(parts.front());
        parts.erase(parts.begin());
        if (count == 0)
            parts.clear();
        EXPECT_EQ(parts.size(), count) << line;
        rows.push_back(parts);
    }
    return rows;
}

} // namespace qp::qpole::test_csv
