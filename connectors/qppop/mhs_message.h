// MHS message files: one plain-text message per file, read under /MHS in
// place of the RFC-822 parser. A file begins with the byte 03; header lines
// follow ("To:", "From:", "Subject:", "Date:", "Importance:", "Attachment:",
// "Attachment-name"), lines that begin with 03 among them are passed over,
// then an empty line and the body text to the end of the file. Attachment
// files lie in the AttachmentDirectory (by default the "IPARCEL" directory
// beside the mail directory), named by the message.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/qppop/store_state.h"
#include "qp/message_record.h"

namespace qp::qppop {

// The display name of an attachment that no "Attachment-name" line names.
inline constexpr const char *kMhsUnnamedAttachment = "No attachment name found.dat";
// Most bytes kept of an attachment's file name and of its display name.
inline constexpr std::size_t kMhsNameLimit = 250;
// Most bytes of a header line that are looked at; the rest of a longer line
// is passed over (the fields such a line fills are far shorter).
inline constexpr std::size_t kMhsHeaderLineLimit = 1 << 20;

// An address-and-name header value ("To:", "From:" and the lines that go on
// a "To:" list): the address is the text after the line's first blank up to
// the next blank, the name the rest of the line; a name in parentheses
// loses them (the text after "(" up to the first ")"). A line with a single
// word after its first blank has an empty name.
struct MhsAddress {
    std::string address;
    std::string name;
};
MhsAddress ReadMhsAddress(std::string_view line);

// Where ReadMhsMessage puts a message's parts and finds its attachments.
struct MhsReading {
    std::string workDir;             // the part files' folder; ends in "/"
    std::string attachmentDirectory; // the attachment files' folder; ends in "/"
    int recipientCap = kDefaultRecipientCap;
    std::string messagePath; // the message file, for log lines
};

// Reads the MHS message of `stream` (positioned at its start) into the
// cleared `record`: Importance (1, or 2 and 0 from "Importance: High" and
// "Importance: Low"), recipients of type To up to recipientCap,
// sender, Subject, MessageDate (com_Parse_Mime_Date), a text body part
// "Message Text" holding every line after the first empty line, each whole
// and ended by CR LF (none without an empty line), then one attachment part
// per "Attachment:" entry, named by the "Attachment-name" entry in the same
// position (names beyond the entries are dropped), whose data is a copy of
// the file of that name in attachmentDirectory. Only the file-name
// part of an entry is used, inside that directory; an entry that names no
// file there, or whose file is missing, gets a part without data and a
// "QP Warning:" line naming it (with messagePath), and entries beyond the
// record's part limit are left out with a "QP Warning:" line.
// Returns 0 when the message was read; 1 when the file is not an MHS
// message (its first byte is not 03) or its body part cannot be added or
// its file created in workDir.
int ReadMhsMessage(std::FILE *stream, MessageRecord &record, const MhsReading &reading);

} // namespace qp::qppop
