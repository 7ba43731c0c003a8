// Contacts, distribution lists, calendar entries and tasks of a PST/OST
// store into the engine's MessageRecord, field by field from the item's
// properties (named properties resolved through the store's map). Like the
// mail conversion they let the file library's errors leave as exceptions:
// the folder loops' per-item guard turns them into a failed item.
#pragma once

#include "connectors/pst/message_conversion.h"
#include "connectors/pst/pstfile/attachment.h"
#include "connectors/pst/pstfile/message.h"
#include "qp/message_record.h"

namespace qp::pst {

// `ConvertPstContact`: a message of class exactly "IPM.DistList" becomes a
// list (EntryType 1, Title from PR_SUBJECT, one To recipient per one-off
// member of PidLidDistributionListOneOffMembers; an unreadable member is
// skipped with a "QP Warning:"); any other class a contact (the contact
// field table, PR_BODY and PR_HTML, the attachments and recipients). With
// /LSUB logs "OST/PST Distribution List=..." or "OST/PST Contact Name=...".
void ConvertPstContact(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record);

// `ConvertPstAppointment`: the calendar fields (RecurType stays 0: a
// recurring item logs a "QP Warning:" that it is written as one entry), the
// body parts as a mail item has them but without headers, the attachments
// and recipients; ApptType 3 when the record has a recipient.
void ConvertPstAppointment(const MessageConversion &conversion, const fairport::message &message,
                           MessageRecord &record);

// `ConvertPstTask`: the task fields, PR_BODY and PR_HTML, the attachments
// and recipients.
void ConvertPstTask(const MessageConversion &conversion, const fairport::message &message, MessageRecord &record);

// Whether the attachment is an embedded message that holds a changed
// instance of a recurring appointment (PR_ATTACHMENT_FLAGS with
// afException, or hidden).
bool IsExceptionAttachment(const fairport::attachment &attachment);

// The attachments (embedded messages as nested records, as a mail item's;
// with `skipEmbedded` the exception messages of an appointment are passed
// over, as its recurrence reads them) until the record has no room, then
// the recipients.
void ConvertPimAttachmentsAndRecipients(const MessageConversion &conversion, const fairport::message &message,
                                        MessageRecord &record, bool skipEmbedded = false);

} // namespace qp::pst
