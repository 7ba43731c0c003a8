// The IMAP connector's folder list: the server's LIST (or LSUB) answer, or
// a folder list file, parsed into FolderEntry records, sorted, counted by
// the inventory, merged with the two state files (the incremental UID file
// and the recovery file) and reported to the runner.
#pragma once

#include <string>
#include <string_view>

#include "connectors/imap/imap_state.h"
#include "qp/connector.h"

namespace qp::imap {

// GetFolderNames: builds the list (unless the logon built it from a file),
// takes the inventory, reads the state files and calls `report` with
// "<FolderPath> {QP:<count>:FCLASS:<class>}" for each entry. 0; 4 when the
// inventory lost the session or met the /D321 limit (nothing reported).
int GetFolderNames(ImapState &state, FolderNameCallback report);

// GetTrueFolder: the FolderPath of entry `folderNumber`, or "" when there
// is no such entry.
std::string GetTrueFolder(const ImapState &state, int folderNumber);

// ParseListLine: adds the folder one LIST line names (a literal name takes
// the next response line). 1 when the line gave an entry (or named
// Zimbra's contacts folder, which is left out), 0 when it was skipped.
int ParseListLine(ImapState &state, std::string_view line);

// DecodeFolderNameUtf7: each "&...-" run of `name` decoded to UTF-8,
// "&-" as "&"; an "&" with no "-" before a blank or the end stays.
void DecodeFolderNameUtf7(std::string &name);

// EscapeLotusBackslashes: on LotusLive servers whose delimiter is "\",
// every backslash doubled; elsewhere the name is left alone.
void EscapeLotusBackslashes(const ImapSettings &settings, std::string &name);

// CompareFolderEntries: SlashPath without regard to ASCII case (<0, 0, >0).
int CompareFolderEntries(const FolderEntry &a, const FolderEntry &b);

// The state files: each line "<MailboxName> TAB <number>", the incremental
// UID file adding " TAB <UIDVALIDITY>". Reading matches each line to the
// entry of that MailboxName; returns how many lines matched (0 when the
// file cannot be opened).
int readIncrementalUidFile(ImapState &state, const std::string &path);
int readRecoveryFile(ImapState &state, const std::string &path);

} // namespace qp::imap
