// Failures a test asks a test connector to inject, read from a control
// file (tests/connectors/README.md):
//   logon <result>                        the real Logon returns <result>
//   initwrite <result>                    InitWrite returns <result>
//   write <result> [at <n>] [subject <s>] WriteMsg returns <result> for the
//                                         item numbered n in its folder and/or
//                                         with that subject; every item when
//                                         neither is given
//   slow <ms> [at <n>]                    wait before handing over (reader) or
//                                         writing (writer) an item
//   calendar-files                        (writer) calendar entries are also
//                                         written as calendar files
// Blank lines and lines beginning "#" are ignored; the first matching rule
// wins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::testconnector {

struct ControlFile {
    struct Rule {
        int value = 0;
        std::optional<int> item;
        std::optional<std::string> subject;
        bool matches(int itemNumber, const std::string &itemSubject) const;
    };
    std::optional<int> logon;
    std::optional<int> initWrite;
    std::vector<Rule> writes;
    std::vector<Rule> delays;
    bool calendarFiles = false;

    // WriteMsg's result for an item: the first matching rule's, else 0.
    int writeResult(int itemNumber, const std::string &subject) const;
    // Milliseconds to wait before an item: the first matching rule's, else 0.
    int delayMs(int itemNumber, const std::string &subject) const;
};

// Parses a control file's text; the failure names the line.
Result<ControlFile> parseControlFile(const std::string &text);

// The control file of a connector instance: the file named by the
// environment variable `variable` when it is set, else "control.txt" in
// `folder`; an empty control when neither is given or the folder has none.
Result<ControlFile> loadControlFile(const char *variable, const std::string &folder);

} // namespace qp::testconnector
