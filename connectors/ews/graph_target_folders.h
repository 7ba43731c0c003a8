// The Graph writer's target: a mail folder, contact folder or task list
// found in the folder table by its path, in any case (a task folder of any name
// goes to the first task list), or created level by level under the
// mailbox's top folder; a calendar found by its name or created.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// `name` is InitWrite's cleaned name; `groupFolder` (when given and not
// "root") goes in front of it, except for a calendar, whose name is the
// whole of its path. Returns 1 with gGraphTargetFolderId set; 0 after
// "QP Warning:" when the folder cannot be written to or created.
int FindOrCreateGraphFolder(EwsState &state, const std::string *groupFolder, const std::string &name, int folderType);

} // namespace qp::ews
