// The inventory of the folder list: a SELECT of every folder for its
// message, recent and UIDNEXT counts (a SEARCH when the job filters
// messages), with the subscription of a folder the server will not select
// unsubscribed, and the command exchanges the writer shares with it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// Folders holding this many messages or more fail the logon under /D321.
inline constexpr int kFolderMessageLimit = 65000;
// The most bytes of one SEARCH answer kept.
inline constexpr std::size_t kSearchResultsLimit = 5000000;

// TakeFolderInventory: 0; 1 when a folder holds kFolderMessageLimit
// messages or more under /D321; -1 when the server ended the session and
// no reconnection was possible. Search folders are removed afterwards
// (unless /D238).
int TakeFolderInventory(ImapState &state);

// RunImapSearch: "A106 SEARCH <criterion>" in the selected folder; the
// answer is kept in gSearchResults (NUL-terminated). The number of hits;
// -1 when the server ended the session. An answer that grows past
// kSearchResultsLimit is read to its tagged line but kept only up to there.
int RunImapSearch(ImapState &state);

// KeepAliveIfDue: once keepAliveInterval has passed since `last`, calls
// the logon's StatusCallback with `record` (may be null) and "keepalive"
// (not under /QPGUI, nor after a transport failure) and restarts `last`.
void KeepAliveIfDue(ImapState &state, MessageRecord *record, std::chrono::steady_clock::time_point &last);

// SendSelectAsLiteral: a SELECT whose mailbox name (without its outer
// quotes) holds a double quote goes as "<tag> SELECT {n}" and, after the
// server's answer line, the name itself. 1 when it sent the command; 0
// when the caller sends it unchanged (also always on GroupWise).
int SendSelectAsLiteral(ImapState &state, std::string_view command);

// ReadCreateResponse: reads up to the line holding `tag`; `exists` := that
// line says the folder is there already; `lost` := a read failed. 1 when
// the line holds "ok", else 0. `lastLine`, when given, receives that line.
int ReadCreateResponse(ImapState &state, std::string_view tag, int &exists, int &lost, std::string *lastLine = nullptr);

} // namespace qp::imap
