// The skip-subjects list of /SKIPSUBS.
#include "engine/checks/subject_exclusion.h"

#include <fstream>
#include <new>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/log/job_log.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

namespace {
// Reads subject prefixes from a text file into a SkipSubjects list and tests subjects against
// them. Entries are stored with their "***" still in place, and subjectExcluded cuts them at each
// comparison, so loading never interprets the marker.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}

// Swapping with a temporary releases the storage, which clear() alone would keep as capacity.
void freeSkipSubjects(SkipSubjects &list) { std::vector<std::string>().swap(list.entries); }

void loadSkipSubjects(SkipSubjects &list, const std::string &path) {
    freeSkipSubjects(list);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logFormat("QP Info: Unable to open Exclude Subjects file '%s'", path.c_str());
        return;
    }
    try {
        std::string line;
        while (list.entries.size() < kMaxSkipSubjects && std::getline(in, line)) {
            std::string entry = stripLineEnd(line);
            // Only a whole mark is removed: a subject may well begin with
            // another character whose UTF-8 form starts with the same byte.
            if (std::string_view(entry).substr(0, kByteOrderMark.size()) == kByteOrderMark)
                entry.erase(0, kByteOrderMark.size());
            // The cut follows the mark's removal, so the mark's three bytes do not use up the
            // limit.
            entry = cutUtf8(entry, kMaxSkipSubjectLine);
            // An empty entry would be a prefix of every subject, so one blank line in the file
            // would exclude everything.
            if (entry.size() < 2)
                continue;
            list.entries.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc &) {
        logLine("QP Warning: Unable to allocate Exclude Table memory");
    }
    logFormat("Loaded %d entries from skip subjects file %s", static_cast<int>(list.entries.size()), path.c_str());
}

bool subjectExcluded(const SkipSubjects &list, std::string_view subject) {
    if (subject.empty())
        return false;
    for (const std::string &entry : list.entries) {
        std::string_view prefix = entry;
        // Without "***", find returns npos and substr keeps the whole entry; "Re: ***" gives the
        // four characters "Re: ".
        prefix = prefix.substr(0, prefix.find("***"));
        if (startsWithNoCase(subject, prefix))
            return true;
    }
    return false;
}

} // namespace qp::engine
