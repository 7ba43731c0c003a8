// Searching a directory for the entries whose names match a wildcard
// pattern, the way the file-based connectors list their folders and message
// files.
//
// The rules follow what these connectors were written against:
//  - '*' matches any run of characters and '?' any one character; letters
//    match without regard to case ("*.EML" finds "note.eml");
//  - a pattern that ends in ".*" also matches names without a dot, so
//    "*.*" matches every name;
//  - a pattern that ends in "*." (an empty extension) also matches names
//    without a dot, so "*." finds the files that have no extension;
//  - a search for a pattern that matches "." and ".." ("*.*", "*") lists them
//    too, as directories, so a search of an existing, empty directory with
//    "*.*" still finds entries, while a missing directory finds nothing;
//  - an entry whose name begins with '.' (other than "." and "..") is hidden;
//  - a symbolic link is described by what it leads to and marked as a
//    link; one that leads nowhere is kept, marked as broken, so that a
//    caller can say why it passes it over;
//  - every entry carries its creation time (statx's birth time where the
//    file system keeps one, else the last-write time) and its last-write
//    time, as FILETIME ticks.
// Entries come back in name order, compared without regard to case (then
// byte for byte), so every run over the same tree sees the same order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qp::platform {

struct DirectoryEntry {
    std::string name;            // the entry's name as the file system has it
    bool isDirectory = false;    // follows symbolic links
    bool isHidden = false;       // the name begins with '.' ("." and ".." are not hidden)
    bool isSymbolicLink = false; // the entry itself is a symbolic link
    bool isBrokenLink = false;   // a symbolic link that leads to nothing (no other field is known)
    bool isSpecial = false;      // leads to a FIFO, a socket or a device: neither file nor directory
    std::uint64_t device = 0;    // device and inode numbers of what the entry leads to
    std::uint64_t inode = 0;
    std::uint64_t size = 0;          // bytes of a file
    std::uint64_t creationTicks = 0; // birth time, else the last-write time
    std::uint64_t lastWriteTicks = 0;
};

// Whether `name` matches the wildcard `pattern` by the rules above.
bool wildcardMatches(std::string_view pattern, std::string_view name);

// How a search failed: the directory is not there (or is no directory), or
// another reason (permissions, I/O), in Status::code() of the failure.
enum DirectorySearchFailure { DirectoryNotFound = 1, DirectoryNotReadable = 2 };

// The entries of `directory` (with or without a trailing "/") whose names
// match `pattern`, in name order. An empty list when the directory exists
// and nothing matches. A failure names the directory and the system's
// reason; its code() is a DirectorySearchFailure. An entry that vanishes
// while the search runs is left out.
Result<std::vector<DirectoryEntry>> searchDirectory(const std::string &directory, std::string_view pattern);

// Splits a search text "folder/pattern" (what the connectors build as
// "%s*.EML") into the folder (ending in "/", or "" for the current folder)
// and the pattern.
void splitSearchPath(std::string_view searchPath, std::string &folder, std::string &pattern);

// searchDirectory on a search text "folder/pattern".
Result<std::vector<DirectoryEntry>> searchPath(std::string_view searchPath);

// The creation time of a file (birth time, else last-write time) in
// FILETIME ticks.
Result<std::uint64_t> fileCreationTicks(const std::string &path);

// What `path` leads to, described as a search describes an entry (a
// symbolic link is followed; the name is the path as given). Fails, naming
// the path and the system's reason, when nothing is there.
Result<DirectoryEntry> describePath(const std::string &path);

} // namespace qp::platform
