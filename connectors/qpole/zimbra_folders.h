// The /ZFOLDERS file: the folders of a web mail server (Zimbra) that a
// contact, calendar or task source reads one by one. After a line that is
// exactly "Folders:", each line "name^...=count...=class" names a folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

// Longest line of the file, without its line end.
inline constexpr std::size_t kZimbraLineLimit = 249;

// The folder one list line gives: the name before its first '^', the item
// count after the next '=' and the class after the '=' that follows it;
// false unless both '=' are there and the class is 1, 2 or 3.
bool parseZimbraFolderLine(const std::string &line, ZimbraFolder &folder);

// Reads the folder lines of `file` (named `name` in log lines) into
// `folders`, up to kMaxZimbraFolders entries. Lines before the "Folders:"
// line are passed over. A line longer than kZimbraLineLimit bytes is
// skipped whole with a "QP Warning:" line naming the file and the line:
// read in pieces, its tail would pass for a line of its own.
void readZimbraFolders(std::FILE *file, const std::string &name, std::vector<ZimbraFolder> &folders);

// Opens the file and reads it; a file that cannot be opened leaves the
// list empty.
void loadZimbraFolders(const std::string &path, std::vector<ZimbraFolder> &folders);

} // namespace qp::qpole
