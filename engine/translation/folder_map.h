// Folder-name maps the readers consult per folder: the folder-map lookup
// (com_FMLookup), which gives every name back as it is, and the
// contact/calendar folder map of /CCMAP (com_ConCalMap).
//
// A map line is "old name,new name" (one blank after the comma is skipped);
// lines without a comma are kept but never match.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::engine {

// The most lines read from a /CCMAP file, and the longest line kept.
inline constexpr std::size_t kMaxContactCalendarMapLines = 100;
inline constexpr std::size_t kMaxContactCalendarMapLine = 511;

struct ContactCalendarMap {
    std::vector<std::string> lines; // in file order, line ends removed
};

// Empties the map and gives its memory back.
void freeContactCalendarMap(ContactCalendarMap &map);

// Loads the map file at job start: its first 100 lines, each cut to 511
// bytes, replacing what the map held. Logs "Loaded %d entries from
// contact/calendar map", or "QP Warning: Unable to open Contact/Calendar
// folder map" when the file cannot be opened (the map stays empty).
void loadContactCalendarMap(ContactCalendarMap &map, const std::string &path);

// The new name of the first line whose old name equals `folder` exactly
// (case counts), or nothing.
std::optional<std::string> mapContactCalendarFolder(const ContactCalendarMap &map, std::string_view folder);

} // namespace qp::engine
