// The writer's target containers: InitWrite chooses, before each folder,
// the GroupWise container the folder's items go into (TargetContainerId).
// Contacts, calendar entries and tasks go into one existing address book,
// calendar or task folder chosen by name (/GWCF, /GWCAF, /GWTF), or the
// first of its class with a notice; mail goes into the folder of the same
// path under the mailbox root, whose missing levels are created one by one
// with createItemRequest Folder and appended to the folder table.
//
// A mail folder that can be neither found nor created leaves no target:
// its items fail (1234) rather than land in some other container.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/gws_state.h"
#include "qp/message_record.h"

namespace qp::gws {

// InitWrite of the engine: `folderName` is the reader's path (levels
// joined by "^"), `folderType` the folder's class. Returns 0.
int InitWrite(GwsState &state, const MessageRecord *record, const std::string &folderName, int folderType);

// CloseWrite: the groups the folder noted leave the group note; returns 0.
int CloseWrite(GwsState &state, int folderType);

// The mail path InitWrite looks for: `folderName`, with the record's
// GroupFolder and "^" in front unless it is empty or "root"; "Sent" and
// "Sent Mail" become "Sent Items", "Inbox" becomes "Mailbox" (any case).
std::string mailTargetPath(const std::string &folderName, const std::string &groupFolder);

// The status code of a createItem answer (its "<gwt:code>", 0 when it has
// none; 1 when the answer cannot be opened) and the new item's id
// ("<gwm:id>", "" when absent) into `id`.
int ReadCreateResponse(const std::string &answerPath, std::string &id);

} // namespace qp::gws
