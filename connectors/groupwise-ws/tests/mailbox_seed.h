// Seed folders of the fake GroupWise server's mailbox for the list tests:
// mail folders with message files, calendars, address books, tasks and
// shared folders (see tests/servers/gws_mailbox.py).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace qp::gws::test {

// `count` message files in <seed>/<folder>/, created on `date` (an RFC
// 5322 date, or "" for none).
inline void seedItems(const std::string &seed, const std::string &folder, int count, const std::string &date = "") {
    const std::string directory = seed + "/" + folder;
    std::filesystem::create_directories(directory);
    for (int i = 1; i <= count; ++i)
        qp::test::writeFile(directory + "/" + std::to_string(i) + ".eml",
                            (date.empty() ? std::string() : "Date: " + date + "\n") + "Subject: item " +
                                std::to_string(i) + "\n\nBody\n");
}

} // namespace qp::gws::test
