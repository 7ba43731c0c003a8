// The thread map of /D320: which Gmail thread each source conversation went
// to, so that later messages of a conversation join the same Gmail thread,
// in this run and, through the thread file, in later ones.
//
// The map keeps its entries in the order they came and a hash index on the
// conversation key that points at a key's first entry, so that a look-up
// costs the same however many conversations the job holds. The thread file
// holds one "key;thread id" line per entry; the logon reads it, the logoff
// writes it anew.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qp::google {

// The most entries the thread file gives the map, and the most the map
// holds before the writer stops adding conversations.
inline constexpr std::size_t kThreadFileEntries = 250'000;
inline constexpr std::size_t kThreadAppendLimit = 249'999;
// The longest conversation key and thread id of an entry.
inline constexpr std::size_t kThreadFieldLimit = 255;

class ThreadMap {
public:
    // The Gmail thread id of the first entry whose key is `key`; null when
    // none has it.
    const std::string *find(std::string_view key) const;
    // Appends an entry while fewer than `limit` are held; false otherwise
    // or when a field is empty or over kThreadFieldLimit.
    bool append(std::string_view key, std::string_view threadId, std::size_t limit = kThreadAppendLimit);
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, std::string>> &entries() const { return entries_; }
    void clear();

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> firstEntry_;
};

// Reads the thread file into `map` (lines of at most 999 characters, the
// line end trimmed, split at the first ";"; a line without one, or with a
// field over kThreadFieldLimit, is passed over) until it holds
// kThreadFileEntries. Returns the number of entries read; -1 when the file
// cannot be opened.
int readThreadFile(ThreadMap &map, const std::string &path);

// Writes every entry as "key;thread id\n" into a new file beside `path`
// and moves it over `path`, so that a stopped logoff leaves the old file
// whole. False, with the new file removed, when it cannot be written.
bool writeThreadFile(const ThreadMap &map, const std::string &path);

} // namespace qp::google
