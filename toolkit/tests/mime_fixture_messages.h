// The single messages of the shared MIME fixtures, and how a parsed
// message differs from what Python's email package reads from the same
// file (subject, sender, recipients, date, leaf parts).
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "toolkit/tests/email_oracle.h"

namespace qp::toolkit::test {

// Header texts compare with every run of white space as one blank (folded
// lines keep their breaks in Python's reading).
inline std::string collapsedWhiteSpace(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

inline std::string joined(const std::multiset<std::string> &items) {
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

inline std::vector<std::string> messageDifferences(const OracleMessage &oracle, const ParsedMessage &ours) {
    std::vector<std::string> differences = leafDifferences(oracle.leaves, ours.contentParts());
    if (oracle.subject && collapsedWhiteSpace(*oracle.subject) != collapsedWhiteSpace(ours.subject))
        differences.push_back("subject [" + ours.subject + "] for [" + *oracle.subject + "]");
    if (oracle.fromAddress != ours.senderAddress)
        differences.push_back("from [" + ours.senderAddress + "] for [" + oracle.fromAddress + "]");
    std::multiset<std::string> ourAddresses, theirs(oracle.to.begin(), oracle.to.end());
    theirs.insert(oracle.cc.begin(), oracle.cc.end());
    for (const ParsedRecipient &recipient : ours.recipients)
        if (!recipient.address.empty()) // a display name alone ("undisclosed-recipients:;")
            ourAddresses.insert(recipient.address);
    if (ourAddresses != theirs)
        differences.push_back("recipients " + joined(ourAddresses) + " for " + joined(theirs));
    if (oracle.date) {
        std::int64_t seconds = platform::unixSecondsFromTicks(ours.date);
        if (seconds != *oracle.date)
            differences.push_back("date " + std::to_string(seconds) + " for " + std::to_string(*oracle.date));
    }
    return differences;
}

// The fixtures of mime/ other than mime4j's that hold messages: single
// messages as they are, mboxes split into their messages.
inline std::vector<std::string> singleMessages(const std::string &workFolder) {
    std::vector<std::string> files;
    for (const char *sub : {"comm-central", "mimekit"}) {
        for (const std::filesystem::directory_entry &entry :
             std::filesystem::directory_iterator(qp::test::fixturesDir() + "/mime/" + sub)) {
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
    // By file name, not path: the split messages live in the caller's
    // work folder, so ordering by path would follow where the fixtures and
    // the temporary folders happen to be, and so would which of two equal
    // messages a caller that skips repeats keeps.
    std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
        const std::string nameA = std::filesystem::path(a).filename().string();
        const std::string nameB = std::filesystem::path(b).filename().string();
        return nameA != nameB ? nameA < nameB : a < b;
    });
    return files;
}

} // namespace qp::toolkit::test
