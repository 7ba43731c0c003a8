// Finding what is intact in a damaged Transport File. When a folder record
// or an item chain does not read, the reader does not stop at the damage:
// it scans the file from the header on, structure by structure, stepping
// over damaged bytes to the next item header (found by the item signature
// and checked as whole, as every item is) or folder record, and so learns
// which bytes are damaged, which folder records are sound, and which whole
// items no sound folder's chain reaches. Those items go back to where they
// belong:
//  - to the folder whose chain broke, when their chain holds the item that
//    folder's record names as its last (a damaged item or link in the
//    middle of a folder);
//  - to a folder named after a damaged record whose name still reads, when
//    their chain starts right behind that record;
//  - else to a folder "Recovered items" of their class.
// The scan runs only once damage is seen, and once per file and session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/trf/trf_format.h"
#include "platform/exclusive_file.h"

namespace qp::trf {

struct SessionState;

// The folder that takes recovered items whose folder's name is lost.
inline constexpr std::string_view RecoveredItemsFolder = "Recovered items";

// Bytes first..last (inclusive) that are no whole structure, and why.
struct DamagedRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::string what;
};

// A sound folder record that the folder chain does not reach.
struct UnlinkedFolder {
    std::uint64_t position = 0;
    FolderRecord record;
    std::string name;
};

// Items whose folder record is damaged, handed on in a folder of their own.
struct RecoveredFolder {
    std::string name;
    int folderClass = 0;
    std::vector<std::uint64_t> items; // positions, in the order to read them
};

struct FileSalvage {
    std::string path; // the file as scanned
    std::uint64_t size = 0;
    std::vector<DamagedRange> damaged;
    std::vector<UnlinkedFolder> unlinked;
    // Items found behind the break of a sound folder's chain, by the
    // position of that folder's record, in the order to read them.
    std::map<std::uint64_t, std::vector<std::uint64_t>> continuations;
    std::vector<RecoveredFolder> recovered;
    int recoveredItems = 0; // in continuations and recovered folders together
};

// The scan of the session's file (open as `file`), made at the first call
// for the file at its present size and kept for the session; the first
// call logs a "QP Warning:" line for each damaged range and for the items
// recovered. Folder names in these lines are those that read; a name that
// does not read is never shown.
const FileSalvage &salvageOf(SessionState &state, const platform::ExclusiveFile &file);

// Whether the session already holds a scan of `path` at `size` bytes.
bool hasSalvage(const SessionState &state, const std::string &path, std::uint64_t size);

} // namespace qp::trf
