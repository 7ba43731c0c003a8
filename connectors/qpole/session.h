// Opening and closing the Outlook Express connector: the logon (a probe,
// then the real call that sets up an Outlook Express store, a contact,
// calendar or task source, or an output file), Logoff, the logon dialog's
// texts and the console's disk search.
#pragma once

#include <string>

#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

// Bytes of the console's logon text buffers that the connector writes into.
inline constexpr std::size_t kLogonTextSize = 256;

// The texts and numbers of one Logon call that the connector reads.
struct LogonRequest {
    std::string database;
    int checkValue = 0;
    int param = 0;   // 0: probe call
    int reader = 0;  // 1: source, 0: target
    int adrType = 0; // 0 mail, 1..98 contacts, 99 calendar, 100 tasks
    std::string tag; // "CSVZ", "VCSK", "VCSZ", "VCSG"...
};

// `Logon`. The probe call returns LogonContinue and changes no state; a
// real call reads the zone, the switches and the job's values, clears
// `logonInfo` (may be null) and sets up the source or target. Returns
// LogonOk, LogonBadDatabase or LogonNoConnection, each failure with a
// line that names its cause.
int Logon(OleState &state, const LogonRequest &request, char *logonInfo);

// `Logoff`: frees the folder lists and releases the Outlook Express store.
void Logoff(OleState &state);

// The Database text as this connector logs it: a web source's
// "|user|password" tail (and any password in the address) as "*****".
std::string loggedDatabaseText(const std::string &database);

// The UTC offset text of a moment in a zone of `bias` minutes (UTC = local
// + bias, the daylight bias already added): "+0530", "-0330", "-0500".
std::string utcOffsetTextFor(int bias);

// `GetLogonParameters`' texts (the buffers are the console's,
// kLogonTextSize bytes each; any may be null). DefaultUser,
// DefaultPassword and DefaultMisc are never written.
struct LogonDialogTexts {
    char *userLabel = nullptr, *passwordLabel = nullptr, *databaseLabel = nullptr, *miscLabel = nullptr,
         *checkLabel = nullptr, *defaultDatabase = nullptr, *browseFilter = nullptr, *switchList = nullptr;
};
void logonParameters(OleState &state, int dataType, int adrType, const std::string &tag, const LogonDialogTexts &texts);

// `TestFile`: for a file named folders.nch or inbox.dbx (any case), puts
// its folder ("/" at the end) into `dir` (QP_PATH_BUFFER bytes) and asks
// the user whether to use it: 1 yes, 2 cancel, 0 no. 0 for any other file.
int testFile(const std::string &path, char *dir);

} // namespace qp::qpole
