// The logon's folders of the non-mail data types: the contacts folder, the
// task lists, the calendars, or a resource calendar's own folders.
#pragma once

#include "connectors/google/google_state.h"

namespace qp::google {

// Adds the folders of `adrType`: 1 to 98 the folder "Contacts" (class 1)
// with the contacts count, 100 the task lists, 99 the calendars; with a
// resource calendar the resource's calendars whatever the type; 0 (mail)
// nothing. A producer that is not built yet says so. Returns 0.
int CreateFolderList(GoogleState &state, int adrType);

} // namespace qp::google
