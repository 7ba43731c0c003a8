// Detach notices in stored items: an attachment the engine detached during
// the archiving job was replaced by a short notice naming where its copy
// went (docs/formats/detach-notice.md). A text search of attachments
// searches the copy in place of the notice: the built-in notice (".htm",
// its fourth line the link to the copy) and a notice from a ".txt"
// template whose fourth line is the copy's path. The path comes from the
// archive, so only a regular file is followed: never a symbolic link, a
// device or a FIFO, which would let an archive make the search read, or
// wait on, what the user never meant it to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file_handle.h"

namespace qp::trf {

// The copy's path a notice names: `partName` contains ".htm" or ".txt"
// (any case), the first line of `notice` begins with "This attachment,
// originally named", its third line contains "It has been copied to:", and
// its fourth line is a link ("<A HREF=...>PATH</A>", the path taken from
// the link's text, HTML entities decoded) or, in a ".txt" notice, the path
// itself (its line end removed). Nothing for any other text.
std::optional<std::string> detachedCopyPath(std::string_view partName, std::string_view notice);

// Opens the file to search for the part file `partPath` named `partName`:
// the copy its notice names when that is a regular file that opens, else
// the part file itself. Empty when neither opens.
FileHandle openPartForSearch(const std::string &partPath, std::string_view partName);

} // namespace qp::trf
