// The message file an interrupted run wrote but did not record.
#include "connectors/qppop/interrupted_write.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/directory_search.h"

namespace qp::qppop {

// Picks the most recently written message file of a folder and compares two files byte for byte,
// so that a caller can tell whether a file is already there. A directory that cannot be searched
// gives the same empty path as one without message files.
std::string newestMessageFile(const std::string &directory) {
    auto entries = platform::searchDirectory(directory, "*");
    if (!entries.ok())
        return {};
    const platform::DirectoryEntry *newest = nullptr;
    for (const platform::DirectoryEntry &entry : *entries) {
        if (entry.isDirectory || entry.isHidden || entry.isSpecial || entry.isBrokenLink || entry.name == "." ||
            entry.name == "..")
            continue;
        // Strictly later, so among entries with equal times the first one listed stays.
        if (!newest || entry.lastWriteTicks > newest->lastWriteTicks)
            newest = &entry;
    }
    return newest ? directory + newest->name : std::string();
}

bool sameFileBytes(const std::string &a, const std::string &b) {
    std::FILE *first = std::fopen(a.c_str(), "rbe");
    std::FILE *second = first ? std::fopen(b.c_str(), "rbe") : nullptr;
    bool same = first && second;
    std::vector<char> left(1 << 16), right(1 << 16);
    while (same) {
        const std::size_t got = std::fread(left.data(), 1, left.size(), first);
        const std::size_t other = std::fread(right.data(), 1, right.size(), second);
        same = got == other && std::memcmp(left.data(), right.data(), got) == 0 && !std::ferror(first) &&
               !std::ferror(second);
        // Both counts matched here, so a short read ends both files; two equal files of 65,536
        // bytes need a second round that reads 0 from each.
        if (got < left.size())
            break;
    }
    if (first)
        std::fclose(first);
    if (second)
        std::fclose(second);
    return same;
}

} // namespace qp::qppop
