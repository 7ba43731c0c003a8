// The single messages of the shared MIME fixtures (the comparison with
// Python's reading of them is in fixture_differences.h).
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/fixture_differences.h"

namespace qp::toolkit::test {

// The fixtures of mime/ other than mime4j's that hold messages: single
// messages as they are, mboxes split into their messages.
inline std::vector<std::string> singleMessages(const std::string &workFolder) {
    std::vector<std::string> files;
    for (const char *sub : {"comm-central", "mimekit"}) {
        for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(qp::test::fixturesDir() + "/mime/" + sub)) {
            const std::string name = entry.path().filename().string();
            bool notMessage = name == "SOURCES.txt" || name.find("summary") != std::string::npos ||
                              entry.path().extension() == ".json" || name.rfind("encoders_", 0) == 0;
            if (notMessage)
                continue;
            if (name.rfind("mbox_", 0) == 0) {
                for (const std::string &file : splitMbox(entry.path().string(), workFolder))
                    files.push_back(file);
                continue;
            }
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}


} // namespace qp::toolkit::test
