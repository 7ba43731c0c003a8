// The contact/calendar folder map of /CCMAP.
#include "engine/translation/folder_map.h"

#include <fstream>
#include <new>

#include "base/text_buffer.h"
#include "engine/log/job_log.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

// Keeps a short list of rename lines from a text file and answers folder lookups by scanning it in
// file order, so the first matching line wins. Loading frees the old list before it opens the new
// file, so a failed open leaves no earlier entries behind. Lines are stored whole and split at
// their first comma on each lookup.
void freeContactCalendarMap(ContactCalendarMap &map) { std::vector<std::string>().swap(map.lines); }

void loadContactCalendarMap(ContactCalendarMap &map, const std::string &path) {
    freeContactCalendarMap(map);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logLine("QP Warning: Unable to open Contact/Calendar folder map");
        return;
    }
    try {
        std::string line;
        while (map.lines.size() < kMaxContactCalendarMapLines && std::getline(in, line))
            map.lines.push_back(cutUtf8(stripLineEnd(line), kMaxContactCalendarMapLine));
    } catch (const std::bad_alloc &) {
        logLine("QP Warning: Unable to allocate CC Map memory");
    }
    logFormat("Loaded %d entries from contact/calendar map", static_cast<int>(map.lines.size()));
}

std::optional<std::string> mapContactCalendarFolder(const ContactCalendarMap &map, std::string_view folder) {
    for (const std::string &line : map.lines) {
        std::size_t comma = line.find(',');
        if (comma == std::string::npos || std::string_view(line).substr(0, comma) != folder)
            continue;
        std::string_view replacement = std::string_view(line).substr(comma + 1);
        // The new name may be empty: "Old," still counts as a match and gives an empty string, not
        // nothing.
        if (!replacement.empty() && replacement.front() == ' ')
            replacement.remove_prefix(1);
        return std::string(replacement);
    }
    return std::nullopt;
}

} // namespace qp::engine
