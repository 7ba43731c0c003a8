// What a FETCH response says about a message besides its text: the flags
// and keywords of its FLAGS list, Gmail's labels, the literal's size, and a
// FirstClass server's ENVELOPE. Pure parsers over response text, shared by
// the reader and its fuzz target.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/imap/imap_settings.h"
#include "qp/message_record.h"

namespace qp::imap {

// The flags of one message (case-insensitive substring tests on the
// response's flags text).
struct MessageFlags {
    bool deleted = false, seen = false, migrationPrivate = false, answered = false, forwarded = false, flagged = false;
};
MessageFlags ReadMessageFlags(std::string_view flagsText);

// The size a line announces for the literal that follows it: the number of
// a "{n}" (or "{n+}") that ends the line; nothing when the line ends
// otherwise or the number is not a plain decimal below 2^31.
std::optional<std::size_t> LiteralSizeAtEnd(std::string_view line);

// FlagsToCategories: the message's keywords joined with ";", at most 255
// characters (a keyword that does not fit ends the list). With ":FLAG" in
// the text, the words ending at each ":FLAG"; otherwise the words of
// "FLAGS (...)" that begin with neither "\" nor "$" and are not
// "MigrationPrivate". On IceWarp each keyword is decoded first.
std::string FlagsToCategories(std::string_view flagsText, const ImapSettings &settings);

// DecodeIceWarpKeyword: "+" as a blank, "'" and two hex digits as that byte;
// at most 1,023 characters.
std::string DecodeIceWarpKeyword(std::string_view keyword);

// Gmail's labels: the text 13 characters after "X-GM-LABELS" up to the next
// ")"; nothing without "X-GM-LABELS".
std::optional<std::string> GmailLabels(std::string_view flagsText);
// Whether a label list holds a label other than "\\Important" and
// "\\Starred".
bool HasOtherGmailLabel(std::string_view labels);

// The text of the quoted INTERNALDATE (at most 250 characters, blanks cut
// on the left); empty without one.
std::string InternalDateText(std::string_view flagsText);

// ParseEnvelopeAddress: the first three quoted strings of `text` (name,
// mailbox, host; each at most 255 characters); the address is
// "mailbox@host".
void ParseEnvelopeAddress(std::string_view text, std::string &name, std::string &address);

// ParseFirstClassEnvelope: Subject, sender and To recipients from a
// FirstClass "ENVELOPE (...)" line; recipients stop at `recipientCap`.
void ParseFirstClassEnvelope(MessageRecord &record, std::string_view line, int recipientCap);

} // namespace qp::imap
