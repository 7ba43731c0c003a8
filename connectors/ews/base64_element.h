// The Base64 decoders of EWS answers: one group, a short text in place,
// and a whole element (MimeContent of a mail item, Content of an
// attachment) streamed from a stored answer (the line layout of
// xml_response.h) into a file, however long its text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qp::ews {

// Longest answer line looked at while the element is searched.
inline constexpr std::size_t kBase64ElementLineLimit = 2000;
// Bytes Base64DecodeInPlace decodes at most (its texts are short values).
inline constexpr std::size_t kInPlaceDecodeLimit = 63'999;

// Decodes the four characters of `group` into `out` (bits 23-16, 15-8,
// 7-0) and returns how many bytes they carry: 3 less one for each "=".
// Characters outside the alphabet are not refused (isBase64Text tells).
int Base64DecodeQuad(const char *group, unsigned char out[3]);

// Whether every character of `text` is of the Base64 alphabet, with "="
// only at the end.
bool isBase64Text(std::string_view text);

// Decodes `text` four characters at a time in place (characters after
// the last full group are ignored, as is everything past 63,999 decoded
// bytes) and returns the decoded length.
std::size_t Base64DecodeInPlace(std::string &text);

// What ExtractBase64Element saw of the item it read.
struct Base64ElementReport {
    bool meeting = false;     // a MeetingRequest, MeetingResponse or MeetingCancellation
    bool unavailable = false; // ErrorMailboxStoreUnavailable
    bool error = false;       // the response message has ResponseClass="Error"
    bool malformed = false;   // the element's text is not Base64
    bool truncated = false;   // the answer ends inside the element's text
    bool writeFailed = false; // the output file could not be written
    std::string itemElement;  // the item's element ("Message", "MeetingRequest"...), or ""
    std::string responseCode; // the response message's ResponseCode, when it came first
};

// Reads on in `file` from its position to the element "<t:name" (any
// case) of the current response message and decodes its text into a new
// file `outputPath` (binary). The search ends with the response message
// ("</m:...ResponseMessage>"), so an item without the element never takes
// the next item's. Returns 1 when the element was found in a successful
// response message and its text decoded whole (`report` flags say what
// else was seen); 0 when it was not there, the message reported an error,
// its text was not Base64 or ended with the answer, or the output file
// could not be created or written.
int ExtractBase64Element(std::FILE *file, const std::string &outputPath, std::string_view name,
                         Base64ElementReport &report);

} // namespace qp::ews
