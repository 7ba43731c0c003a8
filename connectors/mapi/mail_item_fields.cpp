// The header fields of a mail item from its contents-table row.
#include "connectors/mapi/mail_item_fields.h"

#include <vector>

#include "base/ascii.h"
#include "connectors/mapi/date_texts.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

// Turns one row of a mail folder's contents table into the header, state and importance fields of
// a message record, and into facts about the item. The table below fixes which property stands at
// which position. mailColumns offers it as a tag list and columnValue checks each row cell against
// it, so the two must keep the same order as MailColumn. fillHeaderFields reads the record's
// ConvertFrom and ConvertTo, so these must be set first. It returns fresh facts, which classify
// then completes, and the report kind found there selects the wording in writeReportText.
constexpr ULONG kColumnTags[MailColumnCount] = {
    0x0FFF0102, 0x0037001F, 0x0E04001E, 0x0E03001E, 0x0C1A001F, 0x00170003, 0x0E060040, 0x0E1B000B,
    0x0C1F001E, 0x0C1E001E, 0x0042001F, 0x3A29001E, 0x30070040, 0x001A001E, 0x00320040, 0x004E0040,
    0x0049001E, 0x0074001E, 0x1001001E, 0x0073001E, 0x3003001E, 0x0E070003, 0x00390040, 0x1035001E,
    0x0E070003, 0x0E070003, 0x0044001E, 0x3FDE0003, 0x0037001E, 0x0C1A001E, 0x10900003, 0x10950003,
    0x3FFD0003, 0x00260003, 0x3004001E, 0x00360003, 0x0042001E, 0x10800003, 0x5D01001E};

constexpr int kLatin1CodePage = 28591;
constexpr int kUtf8CodePage = 65001;
constexpr std::size_t kEightBitLimit = 256;
constexpr std::size_t kRepresentingLimit = 250;
constexpr std::size_t kSenderNameField = 511;
constexpr std::size_t kMessageIdLimit = 127;
// Room for 256 bytes and a terminator, each growing to four bytes: 4 * 257 = 1028.
constexpr std::size_t kConversionBuffer = 4 * (kEightBitLimit + 1);
constexpr LONG kIconReplied = 261, kIconForwarded = 262;
constexpr LONG kFlagComplete = 1, kFlagMarked = 2, kIconMarked = 6;

// The limit counts bytes, not characters, and is applied after textOf has built the whole string.
std::string eightBit(const mapi::SPropValue &value, std::size_t limit) {
    std::string text = textOf(value);
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// Code page 0 and UTF-8 itself need no conversion and return the text as it came. A conversion
// that returns 0 also gives back the input unchanged, so a subject is not lost.
std::string toUtf8(const std::string &text, int codePage) {
    if (codePage == 0 || codePage == kUtf8CodePage)
        return text;
    // The conversion works in place, so the buffer must be larger than the input. Its zero fill
    // also ends the string, because copy writes no terminator.
    std::vector<char> buffer(kConversionBuffer, '\0');
    text.copy(buffer.data(), std::min(text.size(), kEightBitLimit));
    if (com_CodepageToWindows(buffer.data(), codePage, kUtf8CodePage) == 0)
        return text;
    return std::string(buffer.data());
}

// The fallback covers a short row and a property the message lacks, since columnValue returns null
// for both.
LONG longOr(const mapi::SRow &row, MailColumn column, LONG fallback) {
    const mapi::SPropValue *value = columnValue(row, column);
    return value ? value->Value.l : fallback;
}

constexpr int kOutlookSystem = 6, kOutlookTwinSystem = 35;
bool isThisSystem(int system) { return system == kOutlookSystem || system == kOutlookTwinSystem; }

bool isNull(FILETIME value) { return value.dwLowDateTime == 0 && value.dwHighDateTime == 0; }

std::string upperHex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte such as 0xAF would be negative as a signed char, and its
    // shift would index outside the digits. Here it gives "AF".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string longDate(const mapi::SPropValue *value) {
    return value ? dateText(nullptr, value->Value.ft, DateForm::Long) : std::string("(No date found)");
}

} // namespace

const TagList &mailColumns() {
    // Built once, on the first call. A column added to the table must be added here at the same
    // position too, or rows would no longer line up with MailColumn.
    static const TagList columns{kColumnTags[0],  kColumnTags[1],  kColumnTags[2],  kColumnTags[3],  kColumnTags[4],
                                 kColumnTags[5],  kColumnTags[6],  kColumnTags[7],  kColumnTags[8],  kColumnTags[9],
                                 kColumnTags[10], kColumnTags[11], kColumnTags[12], kColumnTags[13], kColumnTags[14],
                                 kColumnTags[15], kColumnTags[16], kColumnTags[17], kColumnTags[18], kColumnTags[19],
                                 kColumnTags[20], kColumnTags[21], kColumnTags[22], kColumnTags[23], kColumnTags[24],
                                 kColumnTags[25], kColumnTags[26], kColumnTags[27], kColumnTags[28], kColumnTags[29],
                                 kColumnTags[30], kColumnTags[31], kColumnTags[32], kColumnTags[33], kColumnTags[34],
                                 kColumnTags[35], kColumnTags[36], kColumnTags[37], kColumnTags[38]};
    return columns;
}

// The returned pointer points into the row and lives no longer than the row does.
const mapi::SPropValue *columnValue(const mapi::SRow &row, MailColumn column) {
    if (!row.lpProps || ULONG(column) >= row.cValues)
        return nullptr;
    const mapi::SPropValue &value = row.lpProps[column];
    // MAPI keeps the position of a property it can't supply but returns it with the error type, so
    // 0x0037001F comes back as 0x0037000A. Comparing the full tag turns such a cell into null, and
    // no caller reads an error code as a value.
    return value.ulPropTag == kColumnTags[column] ? &value : nullptr;
}

MailRowFacts fillHeaderFields(const ExhState &state, const mapi::SRow &row, MessageRecord &record) {
    const ExhSwitches &sw = state.switches;
    MailRowFacts facts;
    auto column = [&](MailColumn c) { return columnValue(row, c); };

    if (const mapi::SPropValue *id = column(ColEntryId)) {
        facts.entryId = bytesOf(*id);
        (void)record::setText(record.Fields.UID, upperHex(facts.entryId));
    }

    // The internet code page wins over the message code page, and Latin-1 stands in when the row
    // has neither. A non-zero d231 overrides them all.
    int codePage = kLatin1CodePage;
    if (const mapi::SPropValue *cp = column(ColInternetCodePage))
        codePage = cp->Value.l;
    else if (const mapi::SPropValue *cp2 = column(ColMessageCodePage))
        codePage = cp2->Value.l;
    if (sw.d231 != 0)
        codePage = sw.d231;
    record.Fields.CodePage = codePage;

    const LONG flag = longOr(row, ColFlagStatus, 0);
    const LONG icon = longOr(row, ColFollowUpIcon, 0);
    record.Fields.FlagStatus = flag;
    // The engine loads the second instance of an Outlook-to-Outlook job as
    // system 35, so that pair counts as one system too.
    const int from = record.Fields.ConvertFrom, to = record.Fields.ConvertTo;
    const bool sameSystem = from == to || (isThisSystem(from) && isThisSystem(to));
    // Within one system both numbers are kept, flag in the high half and icon in the low: flag 2
    // with icon 6 gives 0x20006. Otherwise they are reduced to 1 for marked with icon 6, 3 for
    // complete, and 2 for everything else, including a row with neither column.
    if (sameSystem || state.readers.sameFormat)
        record.Fields.FollowUpStatus = static_cast<std::int32_t>((ULONG(flag) << 16) | ULONG(icon));
    else
        record.Fields.FollowUpStatus = flag == kFlagMarked && icon == kIconMarked ? 1 : flag == kFlagComplete ? 3 : 2;

    // With noUnicode set the wide subject is not used, even when the 8-bit one is missing. Only in
    // that mode is the 8-bit subject converted with the code page chosen above.
    const mapi::SPropValue *subjectW = column(ColSubjectW);
    const mapi::SPropValue *subjectA = column(ColSubjectA);
    if (!sw.noUnicode && subjectW)
        (void)record::setText(record.Fields.Subject, textOf(*subjectW));
    else if (subjectA)
        (void)record::setText(record.Fields.Subject, sw.noUnicode
                                                         ? toUtf8(eightBit(*subjectA, kEightBitLimit), codePage)
                                                         : eightBit(*subjectA, kEightBitLimit));
    else
        (void)record::setText(record.Fields.Subject, "(no subject found)");

    std::string sender;
    if (const mapi::SPropValue *name = column(ColSenderNameW))
        sender = textOf(*name);
    else if (const mapi::SPropValue *nameA = column(ColSenderNameA))
        sender = eightBit(*nameA, kEightBitLimit);
    else if (const mapi::SPropValue *representing = column(ColRepresentingW))
        sender = textOf(*representing);
    std::string representing;
    if (const mapi::SPropValue *r = column(ColRepresentingW))
        representing = textOf(*r);
    else if (const mapi::SPropValue *rA = column(ColRepresentingA))
        representing = eightBit(*rA, kRepresentingLimit);
    // Two different names give "A (on behalf of B)". With d224 set, or with no sender name, the
    // represented name alone remains.
    if (!representing.empty() && representing != sender) {
        if (sw.d224 || sender.empty())
            sender = representing;
        else
            sender = sender + " (on behalf of " + representing + ")";
    }
    // The cut comes after the names are joined, so a long pair can lose the end of its "on behalf
    // of" part.
    if (sender.size() > kSenderNameField)
        sender.resize(kSenderNameField);
    (void)record::setText(record.Fields.SenderName, sender);

    std::string address;
    if (const mapi::SPropValue *a = column(ColSenderAddress))
        address = eightBit(*a, kEightBitLimit);
    if (const mapi::SPropValue *smtp = column(ColSenderSmtp)) {
        const std::string text = textOf(*smtp);
        // The SMTP column replaces the address only if it holds an "@"; otherwise the plain sender
        // address stays, or an empty text if that is missing too.
        if (text.find('@') != std::string::npos)
            address = text;
    }
    (void)record::setText(record.Fields.SenderAddress, address);

    if (const mapi::SPropValue *comment = column(ColComment))
        facts.ownItem = equalsNoCase(textOf(*comment), MigratedMarkerComment);
    (void)com_Remove_Quotes(record.Fields.SenderName);

    // The first non-zero time wins, in the order delivery, creation, submit. A zero time counts as
    // missing, and if none is found the record gets a zero date.
    FILETIME date{};
    for (MailColumn c : {ColDeliveryTime, ColCreationTime, ColSubmitTime})
        if (const mapi::SPropValue *value = column(c); value && isNull(date))
            date = value->Value.ft;
    record.Fields.MessageDate = date;

    // A MAPI boolean is 16 bits wide, so only the low half of the value is tested.
    if (const mapi::SPropValue *has = column(ColHasAttach))
        facts.hasAttachments = (ULONG(has->Value.b) & 0xFFFF) != 0;
    return facts;
}

void fillStateFields(const ExhState &state, const mapi::SRow &row, MessageRecord &record) {
    // Bit 0 of the message flags means read. A row without the column counts as 0, so the message
    // is taken as unread.
    record.Fields.MsgUnRead = (ULONG(longOr(row, ColMessageFlags3, 0)) & 1) != 0 ? 0 : 1;
    // Other icon values leave Replied and Forwarded as the record already had them; nothing is
    // reset here.
    const LONG icon = longOr(row, ColIconIndex, 0);
    if (icon == kIconReplied)
        record.Fields.Replied = 1;
    if (icon == kIconForwarded)
        record.Fields.Forwarded = 1;
    std::string id = "No Message ID";
    if (const mapi::SPropValue *value = columnValue(row, ColMessageId)) {
        id = textOf(*value);
        // Keeps the part before the first space: "<a@b> x" becomes "<a@b>". Without a space, find
        // returns npos and the whole text stays. The default text has spaces but doesn't pass
        // through here.
        id = id.substr(0, id.find(' '));
    }
    if (id.size() > kMessageIdLimit)
        id.resize(kMessageIdLimit);
    (void)record::setText(record.Fields.MessageId, id);
    if (const mapi::SPropValue *name = columnValue(row, ColReceivedRepresenting)) {
        // This runs after the message id is stored, so d71 replaces it, and the 127-byte cut above
        // doesn't apply to the replacement.
        if (state.switches.d71)
            (void)record::setText(record.Fields.MessageId, textOf(*name));
        if (state.switches.d218)
            (void)record::setText(record.Fields.ItemFileName, textOf(*name));
    }
}

// Without a class column only hasClass changes; the other facts keep the values they came with.
void classify(const mapi::SRow &row, MailRowFacts &facts) {
    const mapi::SPropValue *value = columnValue(row, ColMessageClass);
    facts.hasClass = value != nullptr;
    if (!value)
        return;
    // Matching uses the upper-cased first 63 bytes, so anything later in a long class name has no
    // effect.
    const std::string upper = upperAscii(textOf(*value).substr(0, 63));
    facts.upperClass = upper;
    facts.meetingRequest = upper.find("MEETING.REQUEST") != std::string::npos;
    // A position of 0 makes rfind a prefix test. Classes without the prefix leave the report kind
    // untouched, while the meeting test above has already been made for them.
    if (upper.rfind("REPORT.", 0) != 0)
        return;
    // The leading dot keeps the kinds apart: "REPORT.IPM.NOTE.NDR" contains "DR" but not ".DR", so
    // it falls through to the next test.
    if (upper.find(".DR") != std::string::npos)
        facts.report = ReportKind::Delivered;
    else if (upper.find(".NDR") != std::string::npos)
        facts.report = ReportKind::NotDelivered;
    else if (upper.find(".IPNRN") != std::string::npos)
        facts.report = ReportKind::Read;
    else if (upper.find(".IPNNRN") != std::string::npos)
        facts.report = ReportKind::NotRead;
    else {
        facts.report = ReportKind::Unknown;
        com_Log("QP Warning: Unknown message class: %s", upper.c_str());
    }
}

void fillImportance(const mapi::SRow &row, MessageRecord &record) {
    // Normal importance is the default, and only 0 and 2 change it, so a missing or unexpected
    // value stays 1.
    record.Fields.Importance = 1;
    if (const mapi::SPropValue *value = columnValue(row, ColImportance)) {
        if (value->Value.l == 0)
            record.Fields.Importance = 0;
        else if (value->Value.l == 2)
            record.Fields.Importance = 2;
    }
    // Only priority 1 becomes 2; 0, -1 and a missing column all become 1. Any sensitivity above 0
    // marks the item private.
    record.Fields.Priority = longOr(row, ColPriority, 0) == 1 ? 2 : 1;
    record.Fields.Private = longOr(row, ColSensitivity, 0) > 0 ? 1 : 0;
}

bool writeReportText(std::FILE *file, const mapi::SRow &row, ReportKind kind) {
    std::string text = "The following message was ";
    // The report's own time is preferred and the submit time stands in for it. If both are
    // missing, longDate writes "(No date found)". Only the two read kinds print this time.
    const mapi::SPropValue *reported = columnValue(row, ColReportTime);
    if (!reported)
        reported = columnValue(row, ColSubmitTime);
    switch (kind) {
    case ReportKind::Delivered: text += "delivered:"; break;
    case ReportKind::NotDelivered: text += "NOT delivered:"; break;
    case ReportKind::Read: text += "read at " + longDate(reported) + ":"; break;
    case ReportKind::NotRead: text += "NOT read at " + longDate(reported) + ":"; break;
    default: break;
    }
    text += "\r\n\r\n";
    if (const mapi::SPropValue *sent = columnValue(row, ColOriginalSubmitTime))
        text += "Date: " + longDate(sent) + "\r\n";
    // The subject line is written even when the row has none, unlike the date and address lines,
    // which are left out.
    const mapi::SPropValue *subject = columnValue(row, ColOriginalSubject);
    text += "Subject: " + (subject ? textOf(*subject) : std::string("<Unknown>")) + "\r\n";
    if (std::fputs(text.c_str(), file) < 0)
        return false;
    if (const mapi::SPropValue *to = columnValue(row, ColOriginalDisplayTo))
        writeDisplayList(file, textOf(*to), "To:");
    if (const mapi::SPropValue *cc = columnValue(row, ColOriginalDisplayCc))
        writeDisplayList(file, textOf(*cc), "cc:");
    // The results of the two address lists are not looked at, but a stream's error mark stays set,
    // so ferror also catches an earlier failed write.
    return std::fputs("\r\n", file) >= 0 && std::ferror(file) == 0;
}

} // namespace qp::exh
