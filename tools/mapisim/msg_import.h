// mapisim import-msg: message files (.msg) read through OpenIMsgOnIStg and
// copied into a folder of a store, each in one save.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/mapi_interfaces.h"

namespace qp::mapisim {

// Imports each file into the folder at `folderPath` ("Inbox^Q1", made when
// missing). A file that cannot be read is named on one line of stderr and
// the next is taken; false when any failed.
bool importMessageFiles(qp::mapi::IMsgStore *store, const std::string &folderPath,
                        const std::vector<std::string> &files);

} // namespace qp::mapisim
