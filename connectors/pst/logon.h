// Logging on to a PST or OST file and off again, the console's logon
// dialog, and the start of reading: the work of the PST connector's entry
// points other than the folder table's (folder_table.h).
#pragma once

#include <string>

#include "connectors/pst/logon_state.h"
#include "qp/connector.h"

namespace qp::pst {

// What Logon reads of its arguments.
struct LogonRequest {
    std::string database; // the file, UTF-8
    char *misc = nullptr; // in/out: rewritten in '^' form
    char *logonInfo = nullptr;
    int checkValue = 0;
    int param = 0; // 0 probe call, 1 real call
    int adrType = 0;
};

// `Logon`: logs "Running qpost.so, compile time ..." and the logon's
// arguments; a probe call (Param 0) then returns 1 (LogonContinue) and
// opens nothing. A real call starts from a fresh state, reads the
// switches, clears LogonInfo, converts Database to /CHARSET's code page
// when that is set, opens the store (OpenStore), builds the folder table
// (BuildFolderTable), stores Misc in '^' form as the folder setting of the
// data type (14 contacts, 99 calendar, 100 tasks), gives empty settings
// their defaults under "Top of Personal Folders", logs the three settings
// and returns 0. A file that cannot be opened: "QP Error: Unable to open
// pst/ost file <Database>" and 3 (LogonBadDatabase), with no folder listed.
int Logon(PstLogonState &state, const LogonRequest &request);

// `OpenStore`: opens the file `path` (its bytes, each widened on its own)
// as a PST/OST database and builds its named-property map, which the
// property readers then resolve named ids through. False when the file
// cannot be opened as a database. A map that cannot be read through (a cut
// or damaged file) leaves the store open without named properties, after
// "QP Warning: unable to load name ID map; the store is read without
// named properties". The library's reason is logged as a "QP Info:" line.
bool OpenStore(PstLogonState &state, const std::string &path);

// `Logoff`: frees the folder table and closes the store.
void Logoff(PstLogonState &state);

// `InitRead`: RootName into the record's GroupFolder, and the item limit.
void InitRead(PstLogonState &state, MessageRecord *record, int itemLimit);

// The console's logon dialog (GetLogonParameters), after ReadSwitches. The
// out texts are buffers of the console (256 bytes each); those the dialog
// does not set are left as they are.
struct LogonDialogTexts {
    char *userLabel, *passwordLabel, *databaseLabel, *miscLabel, *checkLabel;
    char *defaultDatabase, *browseFilter, *switchList;
};
void LogonParameters(PstLogonState &state, int dataType, int adrType, const LogonDialogTexts &texts);

} // namespace qp::pst
