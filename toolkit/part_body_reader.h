// ReadPartBody: the body of one MIME part, from its first line up to the
// delimiter line that ends it, into the part's file, decoding
// quoted-printable on the way.
//
// Delimiters. With boundary B the delimiter is "--B" and the closing
// delimiter "--B--". A line that begins with the delimiter (letter case
// ignored) ends the part; it is the closing one when it equals "--B--"
// exactly, blanks and tabs after it allowed. With a parent boundary P, a
// line that begins with "--P" (and not with the part's own delimiter) shows
// that the part's own multipart ended without its closing line: that line
// ends the part as if it were the closing delimiter, and the state records
// that the parent's line was taken (and whether it was "--P--").
//
// Body lines are copied whole: tabs stay tabs and a line of any length
// arrives intact, read in pieces so that memory stays bounded. A text body
// has each line written followed by CR LF, except a quoted-printable line
// that ends in a soft line break. Any other part (keepLineEnds) comes out
// byte for byte: each line keeps the line end it has in the file, and the
// one before the delimiter line that ends the part is left out, as it
// belongs to the delimiter (RFC 2046 section 5.1.1). An "=" followed by two
// characters that are not hexadecimal digits is kept as it stands.
//
// Byte-count mode (a count above 0, for parts that give their "size="): the
// next `byteCount` bytes are copied as they are, boundary texts included,
// then the rest of that line (and the next one when that was empty) is
// compared with the delimiters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "toolkit/message_input.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

class PartBodyDecoder;

struct PartBodyRequest {
    std::FILE *output = nullptr;        // the part file; none: the text is only counted
    PartBodyDecoder *decoder = nullptr; // when given, the body goes through it instead
                                        // (it writes the part file; the caller finishes it)
    std::string_view boundary;          // of the enclosing multipart; empty: to the end
    std::string_view parentBoundary;    // of the multipart around that one; may be empty
    int kind = 1;                       // the part's current kind (transient kinds included)
    bool quotedPrintable = false;
    std::string *charset = nullptr; // the part's charset; QpUmlautLatin1 may change it
    std::uint64_t byteCount = 0;    // above 0: byte-count mode
    bool keepLineEnds = false;      // an attachment: line ends as in the file, none before
                                    // the delimiter; off: a text body, lines end in CR LF
};

// Reads the part body. Returns PartEndDelimiter (0), PartEndClosingDelimiter
// (3) or PartEndInputEnd (2); `size` receives the bytes of the body as read
// (counted; what a decoder makes of them may be more or fewer).
// Sets state.lastReadEndedAtParent (and state.parentEnd) when a line of the
// parent boundary ended it.
int readPartBody(ToolkitState &state, MessageInput &input, const PartBodyRequest &request, std::uint64_t &size);

// The entry point on the caller's FILEs: `charset` is a buffer of at least
// 128 bytes that the routine may change; *size receives the byte count.
int ReadPartBody(std::FILE *input, std::FILE *output, const char *boundary, const char *parentBoundary, int kind,
                 int quotedPrintable, char *charset, std::int64_t *size, std::int64_t byteCount);

// Decodes quoted-printable text (soft line breaks already taken off):
// "=" and two hexadecimal digits become that byte, anything else stays.
// Returns true when a decoded byte is one of the German letters that
// QpUmlautLatin1 looks for (FC DF E4 C4 F6 D6 DC).
bool decodeQuotedPrintable(std::string_view text, std::string &out);

} // namespace qp::toolkit
