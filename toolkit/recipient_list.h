// Recipient lists of header lines ("To:", "CC:", "BCC:"...) into the
// record's recipients, and the cleaning of address texts.
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Most characters of a cleaned address text.
inline constexpr std::size_t kCleanAddressLimit = 511;

// Cleans an address text: when it holds "@" and begins with a double quote
// it is cut right after the first double quote that a "." follows; bytes
// above "~" that are not part of a well-formed UTF-8 character are dropped
// (UTF-8 addresses stay as they are); at most 511 bytes remain, never
// ending inside a UTF-8 character.
std::string cleanAddressText(std::string_view text);
// The same in place on a NUL-terminated text.
void CleanAddressText(char *text);

// Appends the recipients of a header value, one per address of the list
// ("," or ";" between them), with the given RecipientType: each is decoded,
// unescaped and split into display name and address (each at most 255
// bytes), the address cleaned. Addresses on the host's exclusion list and
// empty ones are passed over; the list ends at an entry with neither name
// nor address. No recipient is added once RecipientCount equals the host's
// RecipientLimit. The first code page that decoding reports becomes the
// record's CodePage when that is still 0.
void parseRecipientList(ToolkitState &state, MessageRecord &record, std::string_view value, int recipientType);

// The entry point on the toolkit's own state.
void ParseRecipientList(MessageRecord *record, const char *value, int recipientType);

} // namespace qp::toolkit
