// The per-folder counts of a drive migration.
#include "runner/folder_tally.h"

#include "base/text_buffer.h"

namespace qp::runner {

// Cuts the name just as findOrAdd does; otherwise an over-long name would never be found again.
FolderTallyEntry *FolderTally::find(std::string_view name) {
    auto found = index_.find(name.substr(0, utf8CutLength(name, kMaxNameLength)));
    return found == index_.end() ? nullptr : found->second;
}

FolderTallyEntry *FolderTally::findOrAdd(std::string_view name, bool &added) {
    added = false;
    std::string_view key = name.substr(0, utf8CutLength(name, kMaxNameLength));
    auto found = index_.find(key);
    if (found != index_.end())
        return found->second;
    // Checked after the lookup, so known folders are still found when the tally is full.
    if (entries_.size() >= maxEntries_)
        return nullptr;
    FolderTallyEntry &entry = entries_.emplace_back();
    entry.name = std::string(key);
    // The key must view entry.name, since `key` views the caller's text.
    index_.emplace(entry.name, &entry);
    added = true;
    return &entry;
}

void FolderTally::clear() {
    index_.clear();
    entries_.clear();
}

} // namespace qp::runner
