// One item of a GetItem answer after its MimeContent.
#include "connectors/ews/item_properties.h"

#include <vector>

#include "base/ascii.h"
#include "connectors/ews/attendee_lists.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_encoding.h"
#include "qp/com_time.h"

namespace qp::ews {
namespace {

// Reads one item of a stored answer in two steps: readItemText walks the file and gathers the
// item's ids and property lines, then applyMailProperties searches that text and fills the mail
// record. The second step takes the first match it finds, so it relies on the text ending with the
// item. Values without a place in the record come back in MailProperties. decodedSenderAddress
// stands apart from both and works on an address text alone.
constexpr std::size_t kSenderLimit = 250;
constexpr std::size_t kConversationIndexBytes = 22;

bool quotedAfter(std::string_view line, std::string_view marker, std::string &value) {
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos)
        return false;
    const std::size_t start = at + marker.size();
    if (start >= line.size() || line[start] != '"')
        return false;
    const std::size_t end = line.find('"', start + 1);
    if (end == std::string_view::npos || end - start - 1 > kItemIdTextLimit)
        return false;
    value.assign(line.substr(start + 1, end - start - 1));
    return true;
}

// `date` is written once the text has parsed to a date that is not null. A failed try therefore
// leaves it as it was, and the caller can go on to the next element name.
bool usableDate(std::string_view properties, std::string_view name, FILETIME &date) {
    std::string text;
    if (!ReadElementValue(properties, name, text, 64) || text.empty())
        return false;
    FILETIME parsed{};
    if (!ParseXmlDate(text, parsed, false) || com_DateIsNull(&parsed))
        return false;
    date = parsed;
    return true;
}

} // namespace

bool readItemText(std::FILE *file, std::string_view itemElement, ItemText &item) {
    item = ItemText{};
    std::string line;
    bool cut = false;
    while (readResponseLine(file, kItemLineLimit, line, &cut)) {
        // Stopping at the end of the response message, such as "</m:GetItemResponseMessage>",
        // keeps the ids of the next item from being taken for this one.
        if (line.rfind("</m:", 0) == 0 && line.find("ResponseMessage>") != std::string::npos)
            return false;
        if (startsWithNoCase(line, "<t:ItemId"))
            break;
    }
    // The loop also ends when the file does; this test tells that case from a found ItemId line.
    if (!startsWithNoCase(line, "<t:ItemId"))
        return false;
    std::string changeKey;
    // An id from a line reported as cut is refused, since it might be incomplete. The property
    // lines are still read, and the result is false at the end.
    item.idFound = !cut && quotedAfter(line, "Id=", item.id);
    if (item.idFound && quotedAfter(line, "ChangeKey=", changeKey))
        item.changeKey = changeKey;
    const std::string endTag = itemElement.empty() ? "</m:Items>" : "</t:" + std::string(itemElement) + ">";
    item.properties = line + "\r\n";
    bool ended = false;
    while (readResponseLine(file, kItemLineLimit, line)) {
        if (line.rfind("</m:", 0) == 0 && line.find("ResponseMessage>") != std::string::npos)
            break; // the next item's response message follows
        // Once the end tag or the size limit is reached, lines are read but no longer kept. This
        // moves the file past the rest of the response message, so the next call starts at the
        // next item.
        if (ended || item.properties.size() >= kItemPropertyLimit)
            continue;
        item.properties += line;
        item.properties += "\r\n";
        ended = line == endTag || line == "</m:Items>";
    }
    // The limit is tested before a line is added, so the last line can pass it: 99,990 bytes and a
    // line of 50 with its line end make 100,042, cut here to 100,000.
    if (item.properties.size() > kItemPropertyLimit)
        item.properties.resize(kItemPropertyLimit);
    return item.idFound;
}

MailProperties applyMailProperties(std::string_view properties, MessageRecord &record) {
    MailProperties found;
    (void)ReadCategories(properties, record);

    const std::size_t isRead = properties.find("<t:IsRead>");
    if (isRead != std::string_view::npos) {
        TextLines lines(properties, isRead);
        std::string_view line;
        // The first line is the rest of the start tag's own line, the second is the value.
        // Anything but a value beginning with "true" leaves the item unread.
        if (lines.next(line) && lines.next(line) && startsWithNoCase(line, "TRUE"))
            found.unread = 0;
    }

    std::string value;
    if (ReadExtendedProperty(properties, "c1a", value))
        (void)record::setText(record.Fields.SenderName, value.substr(0, kSenderLimit));
    // The test looks at the record, not at the property just read, so a name the record already
    // held also keeps LastModifiedName out.
    if (record::text(record.Fields.SenderName).empty() &&
        ReadElementValue(properties, "LastModifiedName", value, kSenderLimit))
        (void)record::setText(record.Fields.SenderName, value);
    if (ReadExtendedProperty(properties, "c1f", value))
        (void)record::setText(record.Fields.SenderAddress, value.substr(0, kSenderLimit));
    if (ReadExtendedProperty(properties, "71", value) && !value.empty()) {
        // The decoder works in place and needs a terminated buffer it may write to, hence the
        // copy.
        std::vector<char> bytes(value.begin(), value.end());
        bytes.push_back('\0');
        const int length = com_Decode_MimeLine(bytes.data());
        // A longer index is cut to its first 22 bytes, which encode to 32 Base64 characters and
        // fit `encoded`. A length of zero or less leaves the record's index alone.
        const int kept = std::min<int>(length, static_cast<int>(kConversationIndexBytes));
        if (kept > 0) {
            char encoded[64] = "";
            (void)com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), kept, encoded, 0);
            (void)record::setText(record.Fields.ConversationIndex, encoded);
        }
    }
    if (ReadExtendedProperty(properties, "3004", value))
        found.comment = value.substr(0, 250);

    // The first usable date wins, because the chain stops there; a missing, unreadable or null
    // date passes the turn to the next name.
    found.itemDateFound = usableDate(properties, "DateTimeReceived", found.itemDate) ||
                          usableDate(properties, "DateTimeCreated", found.itemDate) ||
                          usableDate(properties, "DateTimeSent", found.itemDate);

    if (ReadExtendedProperty(properties, "1090", value) && (value == "2" || value == "1"))
        record.Fields.FlagStatus = 1;
    if (ReadExtendedProperty(properties, "1080", value)) {
        if (value == "261")
            record.Fields.Replied = 1;
        else if (value == "262")
            record.Fields.Forwarded = 1;
    }
    return found;
}

std::string decodedSenderAddress(std::string_view address) {
    if (address.find("+20") == std::string_view::npos && address.find("+2E") == std::string_view::npos)
        return std::string(address);
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] == '+' && i + 2 < address.size() && hexDigitValue(address[i + 1]) >= 0 &&
            hexDigitValue(address[i + 2]) >= 0) {
            // For "+2E" this gives 2 * 16 + 14 = 46, the dot. Adding 2 to `i`, with the loop's own
            // step, passes the three characters.
            out += static_cast<char>(hexDigitValue(address[i + 1]) * 16 + hexDigitValue(address[i + 2]));
            i += 2;
        } else {
            out += address[i];
        }
    }
    return out;
}

} // namespace qp::ews
