// The RFC-822/MIME parser: fills a MessageRecord from one message file.
//
// Part 0 of the record is always the header block ("Internet Headers.txt",
// PartHeaders: every physical header line as received, each followed by CR
// LF). A top-level call with RawMessageCopy adds "RAWRFC.dat" with the
// message's bytes. Body parts follow in the order in which they appear,
// their data streamed into their part files and then decoded (base64,
// uuencode, quoted-printable, text to UTF-8; see toolkit/part_decoding.h);
// an embedded message becomes a PartEmbedded part whose nested record the
// parser fills by calling itself (one nested deeper than kMaxNestingDepth
// is kept whole as the attachment "Message.eml"). A single-part message
// sent as an attachment ("Content-Disposition: attachment") gives one
// attachment part with its name, whatever its type.
//
// The header lines give the sender, subject, date (with a fallback to the
// mailbox separator line, the last "Received:" date or the current time
// with DateDefaulted), Message-ID, Delivered-To, priority, importance,
// follow-up flag, read/forwarded/replied flags, recipients, the charset and
// CodePage, and the MigratedMarker test (qp/migrated_marker.h). Header
// texts end in UTF-8: encoded words by their charsets, raw 8-bit text as
// UTF-8 when it is well-formed UTF-8 (RFC 6532) and otherwise in the
// message charset (its "charset=", else DefaultCharset, else Latin-1).
// Header names are read with white space before their colon too (RFC
// 5322's obsolete syntax, "Subject :"). Messages that the host's settings
// exclude (deleted, spam, subject list, calendar) are skipped.
//
// The parser streams: the file is read once, front to back, with short
// set-backs; part data goes straight to the part files, so a message of any
// size parses in bounded memory. No header line, boundary or length from
// the message is trusted: header lines are cut at kHeaderLineLimit,
// boundaries longer than kMaxBoundaryLength are not boundaries, nesting is
// limited (kMaxNestingDepth messages, kMaxMultipartDepth multiparts; what
// lies deeper is kept, not parsed), and a "size=" count never reads past
// the end of the file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/message_input.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Parses one message from `input` (positioned at its start) into `record`,
// whose parts are numbered afresh from 0. `enclosingBoundary` is the
// boundary of the multipart that holds a nested message (empty at the top):
// the message's body ends at that multipart's next delimiter. `topLevel`:
// the caller's own message (leading empty lines are skipped and the nesting
// counters reset) rather than a nested one.
//
// Returns 0 when the message was parsed; 1 when it was skipped or has no
// usable content, or the file could not be read or a part file not be
// written (the item is not used; after a message without any header line
// the record's parts are already freed); -101 when the record is missing,
// messages nest too deeply or the MIME walk failed. Unless the record's
// parts were freed, the caller frees them after the item
// (com_Deallocate_All, com_Deallocate).
int parseMessage(ToolkitState &state, MessageInput &input, MessageRecord *record, const std::string &workDir,
                 std::string_view enclosingBoundary, bool topLevel);

// The entry point: the open message file, the record, the work folder
// (ending in "/"), the enclosing boundary ("" for a reader's own message)
// and the top-level flag (1 for a reader's own message). The caller closes
// the file; on return it stands where the parser stopped reading.
int Parse_RFC822_Msg(std::FILE *file, MessageRecord *record, const char *workDir, const char *boundary, int topLevel);

// True when the text names a month in English ("Jan" ... "Dec", any case).
bool lineHasMonthName(std::string_view text);
// The same test on the toolkit's scratch text; 1 or 0.
int LineHasMonthName();

} // namespace qp::toolkit
