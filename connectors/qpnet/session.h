// Opening and closing the Thunderbird connector: the logon (a probe call,
// then the real call that validates a mail directory or file, lists a
// profile's address books, or prepares an output directory or LDIF file),
// the logon dialog's texts, the console's disk search, InitRead and Logoff.
#pragma once

#include <string>

#include "connectors/qpnet/net_state.h"
#include "qp/message_record.h"

namespace qp::qpnet {

// Bytes of the console's logon text buffers that the connector writes into.
inline constexpr std::size_t kLogonTextSize = 256;

// Extended error codes of failed logons (detail 0, the logged line as the
// text).
enum LogonError {
    LogonErrorNoMailFiles = 801,   // generic mbox or mix source directory cannot be listed
    LogonErrorNoProfile = 802,     // no .snm, .msf, .imh or .sbd entries in the mail root
    LogonErrorNoMailOutput = 803,  // mail output directory cannot be made or written
    LogonErrorNoLdifSource = 804,  // LDIF source file cannot be opened
    LogonErrorBadLdifOutput = 805, // LDIF output path not writable or not a file name
};

// The texts and numbers of one Logon call that the connector reads.
struct LogonRequest {
    std::string database;
    int param = 0;   // 0: probe call
    int reader = 0;  // 1: source, 0: target
    int adrType = 0; // 0 mail, else an address-book kind
    std::string tag; // "NETSCAPE", "MBOX", "LDIF"...
};

// `Logon`. The probe call returns LogonContinue and touches nothing; a
// real call starts from an empty folder table, reads the job's system
// numbers, work folder, Vault mode, zone and switches, clears `logonInfo`
// (may be null) and sets up the source or target. Returns LogonOk, or
// LogonBadDatabase with its log line and extended error.
int Logon(NetState &state, const LogonRequest &request, char *logonInfo);

// `Logoff`: closes an open folder file, finishes LDIF output that
// CloseWrite did not (lists appended, files closed) and empties the folder
// table.
void Logoff(NetState &state);

// The local zone's offset text for the Date lines of built messages:
// "+0100", "-0500", "+0530" (UTC itself "+0000"), in daylight time when
// `now` falls in it.
std::string utcOffsetText(FILETIME now);

// `GetLogonParameters`' texts (the buffers are the console's,
// kLogonTextSize bytes each; any may be null).
struct LogonDialogTexts {
    char *userLabel = nullptr, *passwordLabel = nullptr, *databaseLabel = nullptr, *miscLabel = nullptr,
         *checkLabel = nullptr, *defaultUser = nullptr, *defaultPassword = nullptr, *defaultDatabase = nullptr,
         *defaultMisc = nullptr, *browseFilter = nullptr, *switchList = nullptr;
};
void logonParameters(NetState &state, int dataType, int adrType, const std::string &tag, const LogonDialogTexts &texts);

// `TestFile`: for a file named inbox.snm, inbox.msf or trash.msf (any
// case), puts its folder ("/" at the end) into `dir` (QP_PATH_BUFFER
// bytes) and asks the user whether to use it: 1 yes, 2 cancel, 0 no. 0
// for any other file.
int testFile(const std::string &path, char *dir);

// `InitRead`: the root folder name into the record's GroupFolder, and the
// item limit kept.
void initRead(NetState &state, MessageRecord *record, int itemLimit);

} // namespace qp::qpnet
