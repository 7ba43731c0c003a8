// The thread map and its file.
#include "connectors/google/thread_map.h"

#include <cstdio>

#include "base/file_handle.h"
#include "connectors/google/text_helpers.h"

namespace qp::google {

namespace {
// Longer than any line that can be stored: two fields of 255 and the semicolon make 511
// characters.
constexpr std::size_t kThreadLineLimit = 999;

// One line of at most kThreadLineLimit characters (the rest of a longer
// line is read and dropped). False at the end of the file.
bool readLine(std::FILE *file, std::string &line, bool &tooLong) {
    line.clear();
    tooLong = false;
    // Only an end of file before the first character ends the reading. An empty line returns true
    // with `line` empty, and a last line without a line feed is still delivered.
    int c = std::getc(file);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        if (line.size() < kThreadLineLimit)
            line += static_cast<char>(c);
        else
            tooLong = true;
        c = std::getc(file);
    }
    return true;
}
} // namespace

// The pointer leads into entries_, so it holds only until the next append() or clear(); copy the
// id to keep it longer.
const std::string *ThreadMap::find(std::string_view key) const {
    const auto found = firstEntry_.find(std::string(key));
    return found == firstEntry_.end() ? nullptr : &entries_[found->second].second;
}

bool ThreadMap::append(std::string_view key, std::string_view threadId, std::size_t limit) {
    if (entries_.size() >= limit || key.empty() || threadId.empty() || key.size() > kThreadFieldLimit ||
        threadId.size() > kThreadFieldLimit)
        return false;
    // A repeated key is stored as a further entry, but emplace leaves the index at the first one:
    // after k→A and k→B, size() is 2 and find(k) gives A. The index holds positions, not pointers,
    // so it stays right when the vector moves its entries.
    entries_.emplace_back(std::string(key), std::string(threadId));
    (void)firstEntry_.emplace(entries_.back().first, entries_.size() - 1);
    return true;
}

// Both go together, since positions left in the index would point past the emptied vector.
void ThreadMap::clear() {
    entries_.clear();
    firstEntry_.clear();
}

int readThreadFile(ThreadMap &map, const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return -1;
    int read = 0;
    std::string line;
    bool tooLong = false;
    // Entries the map already held count towards the limit, but not towards the returned number.
    while (map.size() < kThreadFileEntries && readLine(file.get(), line, tooLong)) {
        TrimLineEnd(line);
        const std::size_t semicolon = line.find(';');
        if (tooLong || semicolon == std::string::npos)
            continue;
        // Only the first semicolon splits, so "a;b;c" gives key "a" and id "b;c". The limit is
        // passed because the default, 249,999, would refuse the last entry the file may give.
        if (map.append(std::string_view(line).substr(0, semicolon), std::string_view(line).substr(semicolon + 1),
                       kThreadFileEntries))
            ++read;
    }
    return read;
}

bool writeThreadFile(const ThreadMap &map, const std::string &path) {
    // In the same folder as `path`, so the rename stays within one file system and can replace the
    // old file in one step.
    const std::string temporary = path + ".new";
    FileHandle file = openFile(temporary, "wb");
    if (!file)
        return false;
    for (const auto &[key, threadId] : map.entries())
        std::fprintf(file.get(), "%s;%s\n", key.c_str(), threadId.c_str());
    // The close comes first: if it reports failure the rename is skipped and the old file stays in
    // place.
    if (!closeWritten(file) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace qp::google
