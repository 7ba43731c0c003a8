// The message builder's bodies: line copies of text, HTML and header-text
// part files, the short header block a host may put in front of them, and
// the charset of an HTML part.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Where a body's bytes go, piece by piece.
using BodyOutput = std::function<void(std::string_view)>;

// Copies a part file into `output` as lines ended by CR LF. A CR or an LF
// ends a line; an LF right after a CR belongs to that line end, any other
// character after a CR starts the next line. A line that begins with the
// host's MessageSeparator (letter case ignored) gets ">" in front, so that
// a mailbox reader does not take it for the start of a message. The last
// line is written with its line end, an empty one when the file ends with a
// line end. No line is broken: a long line goes on as it is (a body whose
// lines are too long for 7-bit data goes out encoded, writeBodyPart). The
// first `skipBytes` bytes of the file are left out. Returns false (nothing
// written) when the file cannot be opened. Into a C stream the text goes
// out unencoded, so there lines over 998 characters are broken where that
// is safe (BodyLineBreaker).
bool copyBodyLines(const ToolkitSettings &settings, const std::string &path, std::FILE *output,
                   std::size_t skipBytes = 0);
bool copyBodyLines(const ToolkitSettings &settings, const std::string &path, const BodyOutput &output,
                   std::size_t skipBytes = 0);
// The same copy from an open file, from where it stands to its end.
void copyBodyLines(const ToolkitSettings &settings, std::FILE *input, const BodyOutput &output);

// The body copy with the short header block in front when `headerBlock` is
// set or the host's HeaderBlockMode is on (HTML form with `html`; names in
// `charset`). An HTML body whose first line is a META line that opens an
// <html> element, in front of a document with an <html> element of its own
// (as the parser wrote it for a while), is copied without that first
// "<html>": a document gets one <html> element. Returns false when the part
// file cannot be opened (then nothing is written). Into a C stream the body
// goes out unencoded: lines over 998 characters are broken where that is
// safe (BodyLineBreaker).
bool writeBodyWithHeaderBlock(ToolkitState &state, std::FILE *output, const MessageRecord &record,
                              const std::string &path, bool headerBlock, bool html, const std::string &charset);
bool writeBodyWithHeaderBlock(ToolkitState &state, const BodyOutput &output, const MessageRecord &record,
                              const std::string &path, bool headerBlock, bool html, const std::string &charset);
// The same from the part file open in `input` (nullptr: it could not be
// opened), read from its start, where it must stand; the file is read once
// for a text body, twice for an HTML body (the META line check, then the
// copy).
bool writeBodyWithHeaderBlock(ToolkitState &state, const BodyOutput &output, const MessageRecord &record,
                              std::FILE *input, bool headerBlock, bool html, const std::string &charset);

// The end of a body part's header lines and its body, which `render` writes
// into the output it is given (returning false when it wrote nothing because
// its part file is missing: then the body is empty). A body of
// 7-bit text (RFC 2045 section 2.7: no NUL, no 8-bit byte, no line over 998
// bytes) is written as it stands after an empty line; any other body gets
// "Content-Transfer-Encoding: base64" and is written in base64, as a part
// must never hold data that its (default) 7bit encoding does not allow.
// The body is rendered into memory, a body over 1 MiB through the work file
// "bodypart.tmp" in `workDir`; when that cannot be made, it is written as it
// stands, unencoded, its lines over 998 characters broken where that is
// safe (BodyLineBreaker). An encoded body keeps its lines byte for byte.
// Returns whether a body was written.
bool writeBodyPart(ToolkitState &state, std::FILE *output, const std::string &workDir,
                   const std::function<bool(const BodyOutput &)> &render);

// The charset of an HTML part: its Charset; else the value after the first
// "charset=" in its file (lines read up to 9,000 characters, a leading
// double quote dropped, cut at a double quote, apostrophe or ";", at most
// 30 characters), which is stored into the part's Charset; "unicode" counts
// as none; else the charset of the record's CodePage.
std::string htmlPartCharset(const MessageRecord &record, PartRecord &part, const std::string &path);
// The same with the part file open in `input` (nullptr: it could not be
// opened); a file it reads is put back at its start.
std::string htmlPartCharset(const MessageRecord &record, PartRecord &part, std::FILE *input);

// The entry point on this connector's toolkit state: (output, record, part
// file path, header-block flag, HTML flag, charset). Returns 0, or 1 when
// the part file cannot be opened.
int WriteBodyWithHeaderBlock(std::FILE *output, MessageRecord *record, const char *path, int headerBlock, int html,
                             const char *charset);

} // namespace qp::toolkit
