// Base64 (RFC 2045 alphabet, optionally the URL-safe output of RFC 4648):
// the group decoder the header decoder and the callers share, whole-text
// encoding and decoding, and the streaming encoder and decoder that part
// files go through in chunks of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64_group.h"

namespace qp::engine {

// The six-bit value of a Base64 character, or -1 for "=" and every
// character outside the alphabet ("-" and "_" included: the URL-safe form is
// only ever written).
int base64Value(unsigned char c);

// Decodes one group of up to four characters into `out` (three bytes,
// always written). The characters fill a 24-bit value from the top; "=" adds
// no bits and is counted, and so is nothing else outside the alphabet, which
// adds no bits either. Returns 3 minus the number of "=" in the group.
int decodeBase64Group(std::string_view group, std::uint8_t out[3]);

// Decodes a Base64 text: line breaks and every other character outside the
// alphabet are skipped, each group of four is decoded, and a last group of
// fewer than four characters is dropped.
std::string decodeBase64Text(std::string_view text);

// Encodes bytes in groups of three without line breaks; a short last group
// is completed with zero bits and "=" padding. With `urlSafe`, "+" and "/"
// are written as "-" and "_" (the padding stays).
std::string encodeBase64(std::string_view bytes, bool urlSafe = false);

// Streaming encoder. With a line length, CR LF follows every full line and
// the text ends with CR LF, so a text whose length is a multiple of the line
// length ends with an empty line.
class Base64Encoder {
public:
    explicit Base64Encoder(std::size_t lineLength = 0, bool urlSafe = false)
        : lineLength_(lineLength), urlSafe_(urlSafe) {}
    // Appends the encoding of `chunk`; up to two bytes wait for the next call.
    void feed(std::string_view chunk, std::string &out);
    // Writes the pending group with its padding (and the last line break) and
    // makes the encoder ready for a new text.
    void finish(std::string &out);

private:
    void put(char c, std::string &out);
    void putGroup(std::string &out);
    std::size_t lineLength_;
    bool urlSafe_;
    std::uint8_t group_[3] = {};
    std::size_t pending_ = 0;
    std::size_t column_ = 0;
};

// Streaming decoder. Characters outside the alphabet (line breaks, blanks,
// anything else) are skipped; up to three characters of a group wait for the
// next chunk.
class Base64Decoder {
public:
    void feed(std::string_view chunk, std::string &out);
    // A last group of one to three characters is decoded from those
    // characters alone (two give one byte, three give two) and the decoder
    // is ready for a new text.
    void finish(std::string &out);

private:
    char group_[4] = {};
    std::size_t pending_ = 0;
};

} // namespace qp::engine
