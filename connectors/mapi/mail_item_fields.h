// The header fields of a mail item as its folder's contents table gives
// them: the 39 columns the mail reader asks for, the record's fields filled
// from one row, the message class with its report kinds, and the report
// text of a delivery or read report.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mapi_values.h"
#include "qp/message_record.h"

namespace qp::exh {

// The contents-table columns, by position in the row.
enum MailColumn {
    ColEntryId,
    ColSubjectW,
    ColDisplayTo,
    ColDisplayCc,
    ColSenderNameW,
    ColImportance,
    ColDeliveryTime,
    ColHasAttach,
    ColSenderAddress,
    ColSenderAddrType,
    ColRepresentingW,
    ColStreetAddress,
    ColCreationTime,
    ColMessageClass,
    ColReportTime,
    ColOriginalSubmitTime,
    ColOriginalSubject,
    ColOriginalDisplayTo,
    ColReportText,
    ColOriginalDisplayCc,
    ColEmailAddress,
    ColMessageFlags1,
    ColSubmitTime,
    ColMessageId,
    ColMessageFlags2,
    ColMessageFlags3,
    ColReceivedRepresenting,
    ColInternetCodePage,
    ColSubjectA,
    ColSenderNameA,
    ColFlagStatus,
    ColFollowUpIcon,
    ColMessageCodePage,
    ColPriority,
    ColComment,
    ColSensitivity,
    ColRepresentingA,
    ColIconIndex,
    ColSenderSmtp,
    MailColumnCount
};

// The columns as a tag list for SetColumns.
const TagList &mailColumns();

// The kinds of report items.
enum class ReportKind { None, Delivered, NotDelivered, Read, NotRead, Unknown };

// What the row tells beyond the record's fields.
struct MailRowFacts {
    bool ownItem = false;  // PR_COMMENT is the system's own-item marker
    bool hasClass = false; // the row has a message class
    std::string upperClass;
    bool meetingRequest = false;
    ReportKind report = ReportKind::None;
    bool hasAttachments = true; // PR_HASATTACH absent or true
    std::string entryId;
};

// The row's value in `column`, or nullptr when the row lacks it.
const mapi::SPropValue *columnValue(const mapi::SRow &row, MailColumn column);

// Step 2 of an item: UID, CodePage, FlagStatus and FollowUpStatus, Subject,
// the sender, the own-item flag and MessageDate.
MailRowFacts fillHeaderFields(const ExhState &state, const mapi::SRow &row, MessageRecord &record);

// Step 4: MsgUnRead, Replied, Forwarded, MessageId, and the /D71 and
// /D218 copies of the received-representing name.
void fillStateFields(const ExhState &state, const mapi::SRow &row, MessageRecord &record);

// The class of the row, upper-cased and classified; logs an unknown report
// kind.
void classify(const mapi::SRow &row, MailRowFacts &facts);

// Importance, Priority and Private from the row.
void fillImportance(const mapi::SRow &row, MessageRecord &record);

// Writes the report text of a report item (CR LF line ends). False when a
// write failed.
bool writeReportText(std::FILE *file, const mapi::SRow &row, ReportKind kind);

} // namespace qp::exh
