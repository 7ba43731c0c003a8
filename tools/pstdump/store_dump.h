// pstdump's views of the store objects, as JSON: the tree of normal
// folders with their message counts, and every message of those folders
// with its attachments (embedded messages nested) and recipients.
#pragma once

#include <memory>

#include "connectors/pst/pstfile/database.h"

namespace pstdump {

// Prints one JSON object: the root folder {"id", "name", "messages",
// "folders": [...]}, each normal subfolder nested in hierarchy-table order;
// a folder the library cannot read carries "error" with its text instead,
// one whose hierarchy table fails "folders_error".
// Returns 1 when any folder failed, else 0.
int print_folder_tree(const std::shared_ptr<fairport::db_context> &db);

// Prints one JSON object a line for every message of every normal folder
// (depth first, each folder's messages in contents-table order):
// {"folder", "id", "class", "subject", "sender", "submit", "delivery",
// "creation", "modification", "flags", "body", "html", "attachments":
// [{"id", "name", "method", "size", "sha1" | "message": {...}}],
// "recipients": [{"name", "address_type", "address", "type"}]}; a property
// the message lacks is left out, times are FILETIME ticks, the HTML body's
// bytes are one character each. A message, attachment or folder the library
// cannot read carries "error" with its text ("attachments_error" and
// "recipients_error" for a table that fails, a line {"folder", "error"} for
// a contents table). Returns 1 when any failed.
int print_messages(const std::shared_ptr<fairport::db_context> &db);

} // namespace pstdump
