// Notes the writers keep in the job's folder against storing an item
// twice: where a note lives, and its lines read back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "connectors/google/google_state.h"

namespace qp::google {

// The note `name` in the job's log folder (the work folder when there is
// none).
std::string jobNotePath(const GoogleState &state, const char *name);

// Replaces the note at `path` with `text` (whole lines): written over the
// start of the file, which is then cut to the text's length. The file is
// never emptied first: emptying a file and writing it again makes the file
// system put it on disk at each close, milliseconds per item. A kill
// between the write and the cut leaves the new lines first, the rest of the
// old after them; the readers take the first whole line. False when the
// note cannot be written.
bool replaceNote(const std::string &path, std::string_view text);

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
