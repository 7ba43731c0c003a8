// The Base64 text of one answer element (a message part, an attachment
// chunk), decoded straight from the stored answer into a file: four
// characters at a time through the engine's group decoder, never more than
// one group and an output block in memory, whatever length the answer
// claims. The text ends at the element's end tag ("<", left for the next
// reader) or at the end of the file; line ends and blanks inside it (Base64
// wrapped over lines) are passed over.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qp::gws {

struct DecodedBase64 {
    std::int64_t decoded = 0; // the bytes of every group (3 less each "="), those the table dropped included
    std::int64_t written = 0; // the bytes written
    bool broken = false;      // characters after the last complete group (dropped)
    bool writeFailed = false;
};

// With `plainTypography` (/D331) every decoded byte passes the table of
// plainTypographyByte before it is written.
DecodedBase64 DecodeBase64Lines(std::FILE *answer, std::FILE *out, bool plainTypography);

// The /D331 table: 145, 146, 156 and 157 an apostrophe; 148 to 151, 183
// and 216 "-"; 174 a blank; 224 ">"; other bytes above 127 nothing (-1);
// bytes up to 127 themselves.
int plainTypographyByte(unsigned char byte);

} // namespace qp::gws
