// The connector's calendar (class 2) and task (class 3) folders: a
// calendar text file or a pattern of them, a Kerio directory of message
// files, or a web address downloaded first; a downloaded CalDAV listing
// page is read item by item, each item fetched on one connection. The
// files are read by the calendar and task readers the toolkit shares with
// the mail-file store connector, with this connector's log texts.
#pragma once

#include <string>

#include "connectors/qpole/mail_folder_reader.h"
#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

// `CountCalendarEntries` with the listing-page test: a file whose first
// 500 bytes hold "doctype html" is a CalDAV listing page; its item names go
// to the work folder's list file, CalDavListMode is set and their number
// returned. Otherwise the entries of `component` in the file or pattern.
int CountSourceEntries(OleState &state, const std::string &path, const std::string &component);

// `ReadCalendarFolder` and `ReadTaskFolder` for the folder `entry`.
ConvertResult readCalendarFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry);
ConvertResult readTaskFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry);

} // namespace qp::qpole
