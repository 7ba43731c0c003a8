// The logon to a WorldClient data file instead of an IMAP server: the file
// (or the one in the language's folder beside it) checked, and the one
// folder it makes put into the folder list with its item count.
#pragma once

#include <optional>
#include <string>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// Item counts for the folder list; 0 when the file does not open.
// Events: lines beginning "</Event>"; tasks: lines beginning "</Task>";
// contacts: the "<group>" lines and the "<contact" lines outside a group
// (leading TABs passed over).
int CountWorldClientEvents(const std::string &path);
int CountWorldClientTasks(const std::string &path);
int CountWorldClientContacts(const std::string &path);

// The file in the language's folder that stands for `path` when `path`
// does not open: the part from "/addrbook.mrk", "/calendar.mrk" or
// "/tasklist.mrk" (any case, by `adrType` 13, 99 or 100) replaced by the
// folder and file of the locale (1031 German, 1036 French, else English).
// Nothing when the path does not name that file.
std::optional<std::string> languageFolderFile(const std::string &path, int adrType, int locale);

// The logon of the reader to a WorldClient file: 0 with the folder list
// holding the file's one folder (contacts, calendar by AdrType 99, tasks
// by AdrType 100), gFileSource and gFileLogon set and, for a calendar
// asked for upcoming events only (`checkValue` 1), gCheckValue; 3 when
// neither the file nor the language folder's file opens.
int logonWorldClientFile(ImapState &state, const std::string &path, int adrType, int checkValue);

} // namespace qp::imap
