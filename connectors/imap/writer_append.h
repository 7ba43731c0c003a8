// The IMAP writer's items: each mail or task record rendered as one
// RFC-822 message into the work file "imapmsg.tmp" and stored with one
// APPEND into the folder of the last InitWrite, with its read and flagged
// state and its date; a keep-alive item answered by a NOOP.
#pragma once

#include <cstdint>
#include <string>

#include "connectors/imap/imap_state.h"
#include "platform/timezone.h"
#include "qp/connector.h"

namespace qp::imap {

// AppendDateText: the APPEND date of a UTC instant (FILETIME ticks):
// "dd-MMM-yyyy hh:mm:ss +hhmm" in the zone `zone` with the offset in
// force at that instant, so the server keeps the instant itself. An
// instant past the year 2100 is taken as `nowTicks`. With `headerStyle`
// (/D42) "ddd, dd MMM yyyy hh:mm:ss".
std::string AppendDateText(const platform::ZoneRules &zone, std::uint64_t utcTicks, std::uint64_t nowTicks,
                           bool headerStyle);

// WriteMsg: 0 only after the server's tagged OK to the APPEND (a keep-alive
// item: after its NOOP); 1234 when the item cannot be stored (its work file
// cannot be made or read, the server answers BAD or NO, no target folder,
// contacts and calendar entries); 1235 when the session is lost and cannot
// be restored (also after a failed renewal by time or bytes). A connection
// lost during the APPEND is reconnected, counted against the reconnect
// limit, and the APPEND sent again under a new tag. When the whole message
// had gone out and only its answer was lost, the target folder is first
// searched for the message's Message-ID on the new session: found, the
// item counts as written (0) and is not sent a second time.
//
// Before each APPEND the message (target, Message-ID, size) is noted in the
// work folder; a later run that finds the note of a killed one looks that
// message up in its folder when it comes again and counts it written when
// the folder holds it.
int WriteMsg(ImapState &state, MessageRecord *record, const std::string &writeText, const std::string &workDir);

// The folder is done: its last message is recorded by the engine, so the
// note of the message in flight is removed.
void EndAppendFolder(ImapState &state);

} // namespace qp::imap
