// The per-folder counts of a drive migration: one entry per source folder
// that the file-sync program's log named, with the files seen, copied,
// skipped and already up to date. Entries are found through a hash index by
// the exact folder name (letter case counts) and kept in the order they
// were made, which is the order of the report lines.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qp::runner {

struct FolderTallyEntry {
    std::string name; // at most FolderTally::kMaxNameLength bytes
    int total = 0;    // files seen in the folder, each once
    int copied = 0;
    int skipped = 0;
    int upToDate = 0;
    // Files announced as needing a transfer and not yet reported copied:
    // their copy must not count them in `total` a second time.
    int awaitingCopy = 0;
};

class FolderTally {
public:
    static constexpr std::size_t kMaxEntries = 1'000'000;
    static constexpr std::size_t kMaxNameLength = 1023;

    FolderTally() = default;
    // `maxEntries`: the most folders tallied (tests choose a small one).
    explicit FolderTally(std::size_t maxEntries) : maxEntries_(maxEntries) {}
    FolderTally(const FolderTally &) = delete;
    FolderTally &operator=(const FolderTally &) = delete;
    // A move keeps the entries where they are, so the index stays valid.
    FolderTally(FolderTally &&) = default;
    FolderTally &operator=(FolderTally &&) = default;

    // The entry of the folder (its name cut to kMaxNameLength bytes, never
    // inside a UTF-8 character), or nullptr when there is none.
    FolderTallyEntry *find(std::string_view name);
    // The entry of the folder, made with every count 0 when there is none
    // yet; nullptr when the folder is new and the tally is full. `added`
    // tells whether the entry was made now.
    FolderTallyEntry *findOrAdd(std::string_view name, bool &added);

    // Every entry, in the order they were made (references stay valid until
    // clear()).
    const std::deque<FolderTallyEntry> &entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    std::size_t maxEntries_ = kMaxEntries;
    std::deque<FolderTallyEntry> entries_;
    // Keys view the names held by entries_, which never move.
    std::unordered_map<std::string_view, FolderTallyEntry *> index_;
};

} // namespace qp::runner
