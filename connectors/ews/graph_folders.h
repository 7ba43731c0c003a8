// Folder discovery through Microsoft Graph: the mail folder tree (the
// Inbox's parent, the top-level folders, their children level by level),
// the contact folders, calendars and To Do lists, each with the number of
// items its FolderTag reports, into the folder table. Every listing and
// count follows its "@odata.nextLink" pages to the end; a child listing
// that fails is named in a "QP Warning:" and the walk goes on with the
// other folders.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// FolderType values of the table.
enum GraphFolderClass { kGraphMail = 0, kGraphContacts = 1, kGraphCalendar = 2, kGraphTasks = 3 };

// Fills the folder table from Graph (host gGraphHost, user gGraphUser).
// Without /KQL and with a mail date range, first sets gKqlQuery to the
// "received:" range (URL-escaped) that every mail count and the mail reader
// search with. Returns 0 when the table is built, 1 when the Inbox cannot
// be read ("QP Error: unable to retrieve Graph folders, error %d").
int DiscoverGraphFolders(EwsState &state);

// Adds the folders of one class (the top-level mail folders, contact
// folders, calendars or To Do lists) over all pages. Returns 0 when the
// last page was read, 1 when a page failed (the entries already added
// stay).
int ListGraphFolders(EwsState &state, int FolderType);

// The number of items the listing URL gives over all its pages; `name`
// names the debug copies, `folderPath` the folder in the warning of a count
// cut short (the pages counted so far are returned then).
int CountGraphItems(EwsState &state, const std::string &url, const std::string &name, const std::string &folderPath);

} // namespace qp::ews
