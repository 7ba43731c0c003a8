// Notes the writers keep in the job's folder against storing an item
// twice: where a note lives, and its lines read back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/google/google_state.h"

namespace qp::google {

// The note `name` in the job's log folder (the work folder when there is
// none).
std::string jobNotePath(const GoogleState &state, const char *name);

// The tab-separated fields of every whole line of the note at `path`, each
// line at most `lineLimit` bytes: a line without its line end (a kill may
// have cut the last) is left out. Nothing when the note is missing.
std::vector<std::vector<std::string>> readWholeNoteLines(const std::string &path, std::size_t lineLimit);

// The note at `path` opened empty for writing a new version. The old one
// is removed first rather than truncated: on ext4 truncating a file whose
// data are not yet on disk writes them out, and its later removal waits for
// that write; a note is rewritten for every item.
FileHandle createNoteFile(const std::string &path);

} // namespace qp::google
