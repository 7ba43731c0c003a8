// LDIF files as python-ldap's ldif module reads them, for the writer's
// tests: one text per entry, the dn first, then "attribute=value" in file
// order with values decoded, as Python's repr of that list.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::qpnet {

inline constexpr const char *kReadLdifEntries = R"(
import ldif, sys
ldif.is_dn = lambda s: True  # the mail part of a dn stays unescaped
class Reader(ldif.LDIFParser):
    def handle(self, dn, entry):
        parts = [dn]
        for name, values in entry.items():
            parts += [name + '=' + v.decode('utf-8') for v in values]
        print(repr(parts))
Reader(open(sys.argv[1], 'rb')).parse()
)";

// Whether python-ldap is there to read LDIF.
inline bool ldifModuleInstalled() {
    return qp::test::runCommand({qp::test::python3(), "-c", "import ldif"}).exitCode == 0;
}

inline std::vector<std::string> ldifEntries(const std::string &path) {
    const qp::test::CommandResult run = qp::test::runCommand({qp::test::python3(), "-c", kReadLdifEntries, path});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> entries;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        entries.push_back(line);
    return entries;
}

} // namespace qp::qpnet
