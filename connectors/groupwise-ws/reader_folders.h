// The reader's folder entry points on the folder table: GetFolderNames
// (sorts the table by name, then reports each folder with its FolderTag),
// GetTrueFolder (a folder number, an index into the sorted table, gives
// the folder's path) and InitRead (the root name /GN into the record, the
// item limit kept for the readers).
#pragma once

#include <string>

#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

int GetFolderNames(GwsState &state, FolderNameCallback callback);

// The path of folder `number` into `path`, and `number`; a number outside
// the table gives "" and -1.
int GetTrueFolder(const GwsState &state, int number, std::string &path);

int InitRead(GwsState &state, MessageRecord *record, int itemLimit);

} // namespace qp::gws
