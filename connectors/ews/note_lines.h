// The lines of the EWS and Graph writers' notes in the job's folder (the
// items in flight of contact_journal.h, task_journal.h and
// graph_message_journal.h, the bundle index of bundle_journal.h): one item
// a line, its fields tab-separated, the line ended by "\n". A kill may cut
// the last line short; a note is written whole through a new file renamed
// over it, so that a kill leaves the old note or the new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp::ews {

// `text` as a field: tabs and line ends (which would end it early) made
// blanks.
std::string noteField(std::string_view text);

// The tab-separated fields of `line` (at least one, "" for an empty line).
std::vector<std::string> noteFields(const std::string &line);

// The fields of each whole line of the file at `path`; a last line
// without its line end was cut by a kill and is left out. Nothing when
// the file cannot be read.
std::vector<std::vector<std::string>> readNoteLines(const std::string &path);

// Writes `lines` (without their line ends) as the whole file at `path`.
// False (with a "QP Warning:") when it cannot be written.
bool writeNoteLines(const std::string &path, const std::vector<std::string> &lines);

} // namespace qp::ews
