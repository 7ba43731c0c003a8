// mapisim export-msg: one message of a folder written as an Outlook message
// file (.msg) through OpenIMsgOnIStg, CopyTo, SaveChanges and Commit.
#pragma once

#include <string>

#include "platform/mapi/mapi_interfaces.h"

namespace qp::mapisim {

// Writes the `number`-th message (from 1, in the contents table's order)
// of the folder at `folderPath` to `file`. Empty on success, else the
// one-line reason; a failed export leaves no file at `file`.
std::string exportMessageFile(qp::mapi::IMsgStore *store, const std::string &folderPath, unsigned long number,
                              const std::string &file);

} // namespace qp::mapisim
