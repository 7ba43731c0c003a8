// The standard folders of a logon: the Inbox, contacts, calendar and task
// folder names, from the switches or Misc, else from the first open store's
// Inbox, else from the folder table, else the defaults.
#pragma once

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// `GetContactApptFolders`: fills the empty names from the store: the Inbox
// (the receive folder) and the folders its contacts, calendar and task
// entry ids name. 0 found (also with "QP Warning: unable to locate valid
// message store" when store slots 0-2 are empty); 1 to 9 the step that
// failed. Names already set are never replaced.
int GetContactApptFolders(ExhState &state);

// Fills names still empty from the folder table (the folder of that class,
// compared without regard to case, with the most items; the later one on a
// tie), then with "Contacts", "Calendar", "Tasks" and "Inbox".
void fillStandardFolderNames(ExhState &state);

} // namespace qp::exh
