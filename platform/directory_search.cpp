// Directory search with wildcard patterns, through opendir, readdir and statx.
#include "platform/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "platform/filetime.h"

namespace qp::platform {

namespace {

// Case-insensitive glob match of pattern[p..] against name[n..], iterative
// with one back-track point (the last '*'), so it runs in O(p * n) at worst.
bool globMatches(std::string_view pattern, std::string_view name) {
    // Matching "*ab" against "aab": the star first takes nothing and "a" matches, but "b" fails on
    // the second "a". The search goes back to just after the star, lets it take one character, and
    // then "ab" matches the rest.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing, so "a*" accepts "a". Any other leftover pattern
    // character means no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A FILETIME tick is 100 nanoseconds, so the remainder below that is dropped: 250 ns adds 2 ticks.
std::uint64_t ticksOf(const struct statx_timestamp &stamp) {
    return ticksFromUnixSeconds(stamp.tv_sec) + static_cast<std::uint64_t>(stamp.tv_nsec) / 100;
}

Status systemFailure(const std::string &what, const std::string &path, int error, int code) {
    return Status::failure(what + " " + path + ": " + std::strerror(error), code);
}

struct DirectoryCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Fills the times, size and kind of `entry` from statx on `path`; false
// when the entry cannot be looked at (it vanished). `type` is readdir's
// idea of the entry's type (DT_UNKNOWN when the file system gives none).
bool describe(int dirFd, const char *name, unsigned char type, DirectoryEntry &entry) {
    struct statx st;
    // Other types already say that the entry is no link, which saves a statx call for plain files
    // and folders.
    if (type == DT_LNK || type == DT_UNKNOWN) {
        if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0)
            return false;
        entry.isSymbolicLink = S_ISLNK(st.stx_mode);
    }
    // This call follows links. If it fails for a link, the entry is kept and marked broken; if it
    // fails for anything else, the result is false and errno still holds the reason.
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        entry.isBrokenLink = entry.isSymbolicLink;
        return entry.isBrokenLink;
    }
    entry.isDirectory = S_ISDIR(st.stx_mode);
    entry.isSpecial = !entry.isDirectory && !S_ISREG(st.stx_mode);
    // Joins the two halves into one number of the form that stat's st_dev has.
    entry.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    entry.inode = st.stx_ino;
    entry.size = st.stx_size;
    entry.lastWriteTicks = ticksOf(st.stx_mtime);
    // The mask tells whether the file system supplied a birth time; without that bit the field
    // holds nothing usable.
    entry.creationTicks = (st.stx_mask & STATX_BTIME) ? ticksOf(st.stx_btime) : entry.lastWriteTicks;
    return true;
}

} // namespace

bool wildcardMatches(std::string_view pattern, std::string_view name) {
    if (globMatches(pattern, name))
        return true;
    // "name.*" also matches "name": the extension may be empty. And "*."
    // (an empty extension) matches the names without a dot.
    if (pattern.size() >= 2 && name.find('.') == std::string_view::npos) {
        std::string_view tail = pattern.substr(pattern.size() - 2);
        // Cuts both characters: "*.*" becomes "*", which accepts "README", and "read*.*" becomes
        // "read*".
        if (tail == ".*")
            return globMatches(pattern.substr(0, pattern.size() - 2), name);
        // Cuts only the dot, since the star must stay: "*." becomes "*". A name with a dot never
        // gets here.
        if (tail == "*.")
            return globMatches(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

Result<std::vector<DirectoryEntry>> searchDirectory(const std::string &directory, std::string_view pattern) {
    // opendir rejects an empty path, so no folder means the current one.
    std::string folder = directory.empty() ? std::string("./") : directory;
    if (folder.back() != '/')
        folder += '/';
    std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        int error = errno;
        bool missing = error == ENOENT || error == ENOTDIR;
        return systemFailure("cannot search the folder", folder, error,
                             missing ? DirectoryNotFound : DirectoryNotReadable);
    }
    // Entries are looked up relative to the open directory, so they are found even if the folder
    // is renamed meanwhile. The descriptor belongs to `dir` and must not be closed separately.
    const int dirFd = ::dirfd(dir.get());
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It has to be cleared on every pass, because the statx calls of the previous one may have
        // set it.
        errno = 0;
        struct dirent *item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0)
                return systemFailure("cannot read the folder", folder, errno, DirectoryNotReadable);
            break;
        }
        std::string_view name(item->d_name);
        // Filtering by name first spares the statx calls for entries nobody asked for.
        if (!wildcardMatches(pattern, name))
            continue;
        DirectoryEntry entry;
        entry.name = std::string(name);
        bool dots = name == "." || name == "..";
        entry.isHidden = !dots && name.front() == '.';
        if (!describe(dirFd, item->d_name, item->d_type, entry))
            continue;
        entries.push_back(std::move(entry));
    }
    // "A.eml" and "a.eml" are equal without case, so the byte comparison decides and puts "A.eml"
    // first. Names in one directory are unique, which makes the order complete.
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry &a, const DirectoryEntry &b) {
        int order = compareNoCase(a.name, b.name);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

void splitSearchPath(std::string_view searchPath, std::string &folder, std::string &pattern) {
    std::size_t slash = searchPath.rfind('/');
    if (slash == std::string_view::npos) {
        folder.clear();
        pattern = std::string(searchPath);
        return;
    }
    folder = std::string(searchPath.substr(0, slash + 1));
    pattern = std::string(searchPath.substr(slash + 1));
}

Result<std::vector<DirectoryEntry>> searchPath(std::string_view text) {
    std::string folder, pattern;
    splitSearchPath(text, folder, pattern);
    return searchDirectory(folder, pattern);
}

Result<DirectoryEntry> describePath(const std::string &path) {
    DirectoryEntry entry;
    entry.name = path;
    // Passing DT_REG skips the check for a link. The result describes only the target,
    // isSymbolicLink stays false, and a link that leads nowhere is a failure here instead of a
    // broken entry.
    if (!describe(AT_FDCWD, path.c_str(), DT_REG, entry))
        return systemFailure("cannot look at", path, errno, DirectoryNotFound);
    return entry;
}

Result<std::uint64_t> fileCreationTicks(const std::string &path) {
    DirectoryEntry entry;
    if (!describe(AT_FDCWD, path.c_str(), DT_REG, entry) || entry.isBrokenLink)
        return systemFailure("cannot read the times of", path, errno, DirectoryNotFound);
    return entry.creationTicks;
}

} // namespace qp::platform
