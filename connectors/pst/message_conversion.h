// One PST/OST message into the engine's MessageRecord: its header fields,
// its body parts (plain text, HTML, or the compressed RTF body turned into
// HTML), its attachments (embedded messages as nested records, attachments
// that hold a whole MIME message parsed into the record) and its
// recipients. The file library's errors (a damaged node, block or table)
// leave these routines as exceptions: the mail loop's per-item guard turns
// them into a failed item.
#pragma once

#include <string>

#include "connectors/pst/logon_state.h"
#include "connectors/pst/pstfile/attachment.h"
#include "connectors/pst/pstfile/message.h"
#include "connectors/pst/pstfile/recipient.h"
#include "qp/message_record.h"

namespace qp::pst {

// The deepest nesting of embedded messages that is converted: a message
// that holds itself, directly or further down, would otherwise recurse
// without end.
inline constexpr int kMaxEmbeddedDepth = 32;

// The work folder's scratch file.
inline constexpr const char *kRtfAttachmentScratchName = "rtfattach.tmp";

// What one conversion shares: the logon's switches and the work folder
// (ending in "/"), and how deep inside embedded messages it stands.
struct MessageConversion {
    const PstLogonState &state;
    std::string workDir;
    int depth = 0; // 0 for a folder's message, 1 for one embedded in it...
};

// `ConvertMessage`: fills `record` (cleared, or a fresh nested record) from
// the message: Subject, MessageDate, SenderName, SenderAddress; under
// /LSUB logs "OST/PST Subject=..., Sender=... <...>, date=..." and answers 1
// at once when com_ExcludeSubject drops that line. Then MessageId,
// CodePage, MsgUnRead, Priority, FollowUpStatus, the body parts, the
// attachments (ConvertAttachment per row, embedded messages allowed) and
// the recipients. `attachments` receives the count of converted
// attachments. Returns 0, or 1 when the item was skipped by subject.
// Throws the library's errors, and std::runtime_error for an embedded
// message nested deeper than kMaxEmbeddedDepth.
int ConvertMessage(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record,
                   int &attachments);

// Which body parts an item kind takes.
enum class BodyRule {
    Mail,        // the headers, PR_BODY, PR_HTML (with its charset line) or else the RTF body
    Appointment, // PR_BODY, PR_HTML (as stored) or else the RTF body
    TextAndHtml, // PR_BODY and PR_HTML (as stored) only
};

// Adds the item's body parts by `rule`: "Internet Headers.txt" (Kind 11,
// mail only), "Message Text.txt" (Kind 1) from PR_BODY, "HTML Part" (Kind
// 9) from PR_HTML, else from the compressed RTF body converted to HTML
// (which always gets the charset line), else that RTF as the attachment
// "Message.rtf" when there is no text body.
void AddBodyParts(const MessageConversion &conversion, const fairport::const_property_object &object,
                  MessageRecord &record, BodyRule rule);

// `ConvertAttachment`: adds one attachment to `record`: a Kind 14 part with
// a nested record for an embedded message (method 5) when
// `embeddedAllowed`, else its data as a part file (Kind 0 named by its long
// or short file name, "Noname.dat" without either). A "Noname.dat" or
// "smime.p7m" whose data begins with "MIME-Version" or "Content-Type" is
// parsed into the record (ParseMimeAttachment); "Message.rtf" that converts
// to HTML becomes the Kind 9 part "Message Text". Data that cannot be read
// loses the attachment after "QP Warning: unable to read attachment".
// Returns 0 when the record has no room for another part, else 1.
int ConvertAttachment(const MessageConversion &conversion, const fairport::attachment &attachment,
                      MessageRecord &record, bool embeddedAllowed);

// `ConvertRecipient`: adds the recipient of one recipient-table row (name
// PR_DISPLAY_NAME, address PR_SMTP_ADDRESS or else PR_EMAIL_ADDRESS, type
// 1/2/3 as To/Cc/Bcc, else 0) when com_AllocRecip gives room.
void ConvertRecipient(const fairport::recipient &recipient, MessageRecord &record);

} // namespace qp::pst
