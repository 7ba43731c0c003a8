// A folder's display name from its Thunderbird summary file (".msf", a Mork
// text database). The folder-information row of a summary holds the name
// in its "folderName" column, usually as a reference to a value atom of a
// dictionary, sometimes with the value written in the cell itself. Only
// those few constructs are read, by text search line by line; this is no
// Mork parser. The file name of a folder can differ from its name (special
// folders, names a file system cannot hold), so the name found here
// replaces the file name in the folder list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qp::qpnet {

// Most characters of a folder name (the width of a folder entry's Name).
inline constexpr std::size_t kFolderNameLimit = 511;
// Size of the summary reader's line buffer: a line holds at most two
// characters fewer, and a longer one continues as the next line.
inline constexpr std::size_t kSummaryLineBufferSize = 512;
// Bytes at the start of a summary that decide its line ends.
inline constexpr std::size_t kLineEndProbeSize = 2000;

// `ReadTextLine` as a reader over an open summary file: when any of the
// first kLineEndProbeSize bytes of the file is a line feed, lines end at a
// line feed and every carriage return is dropped; otherwise they end at a
// carriage return. A line holds at most kSummaryLineBufferSize - 2
// characters; the rest continues as the next line. A last line without a
// line end is not returned.
class SummaryLineReader {
public:
    // `file` stays the caller's; it is read from its start.
    explicit SummaryLineReader(std::FILE *file);
    // The next line into `line`; false at the end of the file.
    bool next(std::string &line);
    // The file position of the next line, and going back to one.
    std::int64_t tell() const { return position_; }
    bool seek(std::int64_t position);

private:
    std::FILE *file_;
    char lineEnd_ = '\n';
    std::int64_t position_ = 0;
};

// `FindFoldername`: the display name in the summary at `path`. The name is
// never empty: a path without ".msf", a file that cannot be read, or a
// summary without a folder-name cell gives the file name without its
// ".msf" (or ".snm"). Every "^" of the name becomes "<" (the level
// separator of folder paths). `trace` writes the /TRACEPATH "debug:" lines.
std::string FindFoldername(const std::string &path, bool trace);

} // namespace qp::qpnet
