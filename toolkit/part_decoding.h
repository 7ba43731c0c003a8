// The pass over a parsed record that turns its raw part files into their
// final form: base64 and uuencoded data decoded, sizes measured, HTML
// checks, text converted to UTF-8, part kinds made final.
#pragma once

#include "qp/message_record.h"
#include "toolkit/html_part_checks.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/toolkit_state.h"

#include <optional>
#include <string>

namespace qp::toolkit {

// Post-processes every part of the record (not its nested records), in slot
// order:
//  - a text or HTML part of 2 bytes (an empty line) is removed;
//  - the part name's encoded words are decoded (a name without any stays
//    as it is when it is well-formed UTF-8, and is otherwise converted to
//    UTF-8 from the part's charset, else the record's code page, else
//    Latin-1);
//  - base64 parts are decoded (PendingBase64 kinds become attachment, text
//    or HTML), uuencoded ones too; from the first part decoded on, each
//    part's Size is its file's length;
//  - of the text parts the first stays the text body, later ones become
//    attachments;
//  - an HTML part with a "????" line is removed (DropBrokenHtml); an HTML
//    part takes its charset from its first meta tag (HtmlMetaCharset);
//  - an HTML part with a charset gets a META line naming it in front of its
//    text (opening an <html> element only when the text has none, and not
//    again when the text begins with that line already); any other body
//    part with a charset is converted to UTF-8 and its Charset becomes
//    "UTF-8";
//  - the first PartConvertBody part becomes HTML ("<HR><pre>", its lines
//    with "&", "<" and ">" escaped, "</pre>") when the record has an HTML
//    body.
// With FindUuencodedText, FindUuencodedAttachment runs first.
//
// The parser does most of these steps while it reads a body (see
// toolkit/part_body_decoder.h) and leaves in the state what it did for each
// part file it wrote; the pass then only records that in the part. Every
// other part file (a host's own, or one copied over a body) goes through
// the steps here, on the file.
//
// A part whose base64 or uuencoded data cannot be decoded (its work file
// cannot be written, or the data is not what it claims) is kept as it was
// stored, its raw text as an attachment, with a "QP Warning:" line; the
// message goes on. A work file ("TEMPFILE.TMP") that cannot be created is
// logged and the part keeps its text and charset unconverted; every other
// part is still finished. Returns 0.
int decodePartFiles(ToolkitState &state, MessageRecord &record, const std::string &workDir);

// Looks through the first text part with data for a line beginning "begin
// 6": that part becomes a uuencoded attachment (PartUuencoded) named by the
// file name on the line ("noname.dat" when it has none).
void findUuencodedAttachment(MessageRecord &record, const std::string &workDir);

// The search of findUuencodedAttachment over the lines of one text: the
// part's name when a line begins "begin 6", else none.
std::optional<std::string> uuencodedFileName(const LineScan &scan);

// What the parts of `record` so far tell the part that comes next, as this
// pass will find them (state: the part files written while read).
EarlierParts earlierPartsOf(const ToolkitState &state, const MessageRecord &record, const std::string &workDir);

// The entry points on the toolkit's own state.
int DecodePartFiles(MessageRecord *record, const char *workDir);
void FindUuencodedAttachment(MessageRecord *record, const char *workDir);

} // namespace qp::toolkit
