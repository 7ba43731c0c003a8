// Free file names for files the engine and the connectors write from items:
// names from the time of day and a counter, names from an item's subject
// (or its UID, date, time and sender), and the move of a detached part file
// into the detach folder under its attachment's name.
//
// Names taken from items are cleaned by the file-name rule, so they never
// hold a "/" and never begin with ".": they cannot leave their folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp::engine {

// Longest path these functions hand back (the boundary's path buffers hold
// one more byte for the NUL).
inline constexpr std::size_t kMaxNamedPath = 511;

struct TimeName {
    std::string path;
    std::string name;
    bool free = false; // false: every candidate was taken (the last one is given)
};
// name := hour, minute and second of the local time, a counter 0..998
// (each without leading zeros) and the suffix; path := folder + name (a "/"
// is added to a folder that lacks one). The first path where nothing stands.
TimeName makeTimeName(std::string_view folder, std::string_view suffix);

// What an item's file name is made from.
struct ItemNameFields {
    std::string subject;
    std::string uid;
    std::string senderName;
    std::uint64_t messageDateTicks = 0; // UTC; 0 when the item has no date
};
struct ItemNameRules {
    bool useUid = false;       // /D205
    bool chooseParts = false;  // /D75
    std::string parts = "DNS"; // /D75 value: D date, T time, N sender, S subject
};
// The name of an item whose name parts are empty or blank.
inline constexpr const char *kNoSubjectName = "(no subject)";

// The path "<folder>/<name>.<extension>" for an item written as a file, with
// "(2)", "(3)"... before the extension while something stands at the path;
// an empty or blank name is kNoSubjectName.
// Nothing when no name fits (the folder leaves no room within 240 bytes
// under /D75, or the path would exceed kMaxNamedPath).
std::optional<std::string> uniqueItemPath(const ItemNameFields &item, const ItemNameRules &rules,
                                          std::string_view folder, std::string_view extension);

struct MovedPart {
    bool moved = false;
    std::string path; // the new file when moved, else the part file (kept)
};
// Copies the part file folder + shortName into newFolder under a free name
// made from partName (cleaned; "<base>.<ext>", then "<base>2.<ext>" ... up to
// 14,999), never overwriting anything, and removes the part file once the
// copy is complete. When no copy could be made, the part file is kept.
MovedPart movePartFile(std::string_view partName, std::string_view folder, std::string_view newFolder,
                       std::string_view shortName);

} // namespace qp::engine
