// The message builder: renders one MessageRecord as an RFC-822/MIME message
// into an open file.
//
// The header lines come first (generated from the record, or the item's
// own header lines with ReuseHeaderPart), then a multipart body: text
// bodies, the HTML body, inline images (in a related part with the bodies
// in an alternative part inside it), embedded messages (written by the
// builder itself as message/rfc822 parts), cloud-link pages and base64
// attachments. The record's part files are removed at the end. Every
// generated header block carries the MigratedMarker header, and the
// writers' boundary seed begins with the MigratedMarker boundary prefix, so
// the parser recognises the message as one the system wrote.
//
// Boundaries: a seed "prefix/number" gives the top-level boundary
// "prefix/<number + 1>"; each nested multipart adds 1. Embedded messages
// use the seed "ABCDEFG/1"; a message embedded in an embedded message uses
// "ABCDEFG/<its parent's top-level number>", so its boundaries never repeat
// one of a multipart that is still open around it.
#pragma once

#include <cstdio>
#include <string>

#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// The seed of embedded messages.
inline constexpr const char *kEmbeddedBoundarySeed = "ABCDEFG/1";
// Where a cloud-link part whose link is only a file id points.
inline constexpr const char *kCloudFileOpenAddress = "https://drive.google.com/open?id=";

// Writes the record as a message into `output`. `seed`: "prefix/number";
// `workDir`: where the record's part files lie (ends in "/"); `pattern`:
// the display-name pattern for com_NameConvert ("" for none). The record's
// names and date are updated as the headers are written (sender with its
// principal, recipients without a name, MessageDate in local time). Removes
// the record's part files, except after a raw copy. Returns 0.
int writeMessage(ToolkitState &state, MessageRecord &record, std::FILE *output, const std::string &seed,
                 const std::string &workDir, const std::string &pattern);

// The entry point: (record, open output file, boundary seed, work folder,
// display-name pattern). Returns 0.
int Write_RFC822_Msg(MessageRecord *record, std::FILE *output, const char *seed, const char *workDir,
                     const char *pattern);

} // namespace qp::toolkit
