// The GroupWise folder list (the getFolderListRequest answer) read into the
// folder table: which folders are listed (not the root, query and proxy
// folders, nor the contacts folders, whose books come from the address-book
// list; shared folders by the sharing mask /D70), their class, their paths,
// and the counts of the folders the server gave none for (calendars, task
// lists) through item id lists.
#pragma once

#include <string>

namespace qp::gws {

struct GwsState;

// Reads the answer at `path` into the state's folder table, makes the
// paths and counts what needs counting. False when the answer cannot be
// opened (the table keeps no folders then).
bool ParseGWFolders(GwsState &state, const std::string &path);

// Only the reading (no paths, no counts): for tests and the benchmark.
bool readFolderList(GwsState &state, const std::string &path);

} // namespace qp::gws
