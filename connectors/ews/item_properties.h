// One item of a GetItem answer (the line layout of xml_response.h) after
// its MimeContent: its ids and its property text, and the properties the
// mail reader carries into the record (read state, sender, conversation
// index, comment, dates, flags, categories).
//
// The property text runs from the item's ItemId line to the item's own end
// tag ("</t:Message>"), never further: under a GetItem batch the next item
// follows at once, and a window of fixed length would take its read state,
// sender and flags for this item's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Longest ItemId line looked at, longest id kept, most property bytes.
inline constexpr std::size_t kItemLineLimit = 8000;
inline constexpr std::size_t kItemIdTextLimit = 1000;
inline constexpr std::size_t kItemPropertyLimit = 100'000;

struct ItemText {
    std::string id, changeKey;
    bool idFound = false;   // an ItemId line with a quoted Id of at most 1,000 characters
    std::string properties; // from the ItemId line to the item's end tag (at most 100,000 bytes)
};

// Reads on in `file` to the item's "<t:ItemId" line (any case) and then to
// the end tag of `itemElement` ("Message", "MeetingRequest"...; empty: the
// end of the item list), or the end of the response message. False when
// the response message or the answer ended before an ItemId line, or its
// Id was not a quoted text of at most 1,000 characters.
bool readItemText(std::FILE *file, std::string_view itemElement, ItemText &item);

// What the mail reader keeps of an item's properties beside the record.
struct MailProperties {
    int unread = 1;      // 0 when IsRead is true
    FILETIME itemDate{}; // DateTimeReceived, else DateTimeCreated, else DateTimeSent
    bool itemDateFound = false;
    std::string comment; // the 0x3004 comment property (the migrated marker)
};

// Fills Categories, SenderName (0x0C1A, else LastModifiedName),
// SenderAddress (0x0C1F), ConversationIndex (the first 22 bytes of 0x0071),
// FlagStatus (0x1090 "1" or "2"), Replied and Forwarded (0x1080 261, 262)
// from one item's property text, and returns the rest.
MailProperties applyMailProperties(std::string_view properties, MessageRecord &record);

// SenderAddress with every "+" and two hexadecimal digits replaced by
// that character, when it holds "+20" or "+2E" (Exchange's encoding of an
// X.500 address's blanks and dots).
std::string decodedSenderAddress(std::string_view address);

} // namespace qp::ews
