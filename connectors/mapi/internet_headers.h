// The "Internet Headers.txt" part of a mail item: the transport headers
// read whole from their stream, and the rewrite that keeps the header
// block without its Content-Type lines (the writers make their own) and,
// for an Exchange-internal sender, finds the sender's internet address.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/stream.h"

namespace qp::exh {

// The size of one read of the headers stream.
inline constexpr std::size_t kHeaderChunkSize = 16384;
// The longest header line the rewrite reads as one line; longer lines go
// on as further lines.
inline constexpr std::size_t kHeaderLineLimit = 2000;

// Reads `stream` whole into `headers`: one read of kHeaderChunkSize bytes
// into `buffer`, and further reads only while a read filled it (so
// ordinary headers cost one call). False when the first read failed.
bool readHeaders(com::IStream *stream, std::vector<char> &buffer, std::string &headers);

struct HeaderRewrite {
    std::uint64_t total = 0;   // each kept line's length plus 2
    std::string senderAddress; // from the "From: " line, when asked for and found
};

// Writes the header block of `headers` to `out`, each kept line followed by
// CR LF: lines end at the first empty line; "Content-Type" lines (any
// case) are dropped, with the line after them when they hold ";". With
// `findSender` a "From: " line gives the sender's address: the text
// between "<" and ">", or the whole value without quotes when it holds
// "@". `wrote` tells whether every write succeeded.
HeaderRewrite rewriteHeaders(std::string_view headers, bool findSender, std::FILE *out, bool &wrote);

} // namespace qp::exh
