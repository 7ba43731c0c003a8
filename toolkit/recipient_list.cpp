// ParseRecipientList and CleanAddressText.
#include "toolkit/recipient_list.h"

#include <cstring>
#include <vector>

#include "base/text_buffer.h"
#include "qp/com_encoding.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// Room for one decoded mailbox text (com_Decode_iso's limit and its NUL).
constexpr std::size_t kMailboxBuffer = 4800;

// The length of the well-formed UTF-8 character at text[i] (2 to 4), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    // Plain char may be signed, so bytes are compared as unsigned; otherwise 0xC2 could read as a
    // negative number.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // The ranges leave out C0 and C1, which could only start overlong forms, and F5 and above,
    // which lie past U+10FFFF. Narrower bounds for the second byte exclude overlong forms after E0
    // and F0, surrogates after ED and values past U+10FFFF after F4. So E2 82 AC gives 3, but ED
    // A0 80 gives 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as malformed; this test also keeps the
    // reads below in range.
    if (i + length > text.size())
        return 0;
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return length;
}

// An entry matches only as a whole, apart from case; a part of an address does not count.
bool isExcluded(const RecipientExclusion &exclusion, std::string_view address) {
    if (!exclusion.on)
        return false;
    for (const std::string &entry : exclusion.addresses)
        if (equalsNoCase(entry, address))
            return true;
    return false;
}

} // namespace

std::string cleanAddressText(std::string_view text) {
    if (text.find('@') != std::string_view::npos && !text.empty() && text.front() == '"') {
        std::size_t quote = text.find("\".");
        if (quote != std::string_view::npos)
            text = text.substr(0, quote + 1);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size() && out.size() < kCleanAddressLimit;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= '~') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            // Only one byte is skipped, so a valid character right after a broken one survives: E2
            // 82 41 loses two bytes and keeps the "A".
            ++i; // not UTF-8: dropped
            continue;
        }
        // Stops rather than splitting a character: with 510 bytes written, a 2-byte character
        // would make 512, so the result stays at 510.
        if (out.size() + length > kCleanAddressLimit)
            break;
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

void CleanAddressText(char *text) {
    if (!text)
        return;
    std::string cleaned = cleanAddressText(text);
    std::memcpy(text, cleaned.c_str(), cleaned.size() + 1); // never longer than the input
}

void parseRecipientList(ToolkitState &state, MessageRecord &record, std::string_view value, int recipientType) {
    // com_Extract_Adr works through a writable cursor, so it gets a private copy of the value. The
    // cursor points into this string, which must not be changed or resized during the loop.
    std::string list(cText(value));
    char *cursor = list.data();
    std::vector<char> address(QP_ADDRESS_BUFFER, '\0');
    std::vector<char> mailbox(kMailboxBuffer, '\0');
    char name[QP_MAILBOX_PART_BUFFER];
    char mailAddress[QP_MAILBOX_PART_BUFFER];
    while (*cursor != '\0') {
        int more = com_Extract_Adr(&cursor, address.data());
        std::string_view raw(address.data());
        // The test sees the entry as extracted, before decoding and splitting, so an excluded
        // entry also has no effect on the record's CodePage.
        if (isExcluded(state.settings.RecipientExclusionList, raw)) {
            if (!more)
                break;
            continue;
        }
        // An empty entry between separators is skipped here; an empty last one falls through and
        // ends the loop below.
        if (raw.empty() && more)
            continue;

        copyToBuffer(mailbox.data(), mailbox.size(), raw);
        // Decoding and unescaping come before the split, so that com_ExtractMIMEAddr sees the
        // final text. The code page is kept until the recipient has been stored.
        int codePage = com_Decode_iso(mailbox.data(), 0);
        com_Unescape(mailbox.data());
        name[0] = mailAddress[0] = '\0';
        com_ExtractMIMEAddr(mailbox.data(), name, mailAddress);
        // A bare "()" counts as no address. With a display name the entry still becomes a
        // recipient; without one it ends the list.
        if (std::strcmp(mailAddress, "()") == 0)
            mailAddress[0] = '\0';
        if (name[0] == '\0' && mailAddress[0] == '\0')
            break;
        std::string cleaned = cleanAddressText(mailAddress);
        std::vector<char> cleanedBuffer(cleaned.begin(), cleaned.end());
        cleanedBuffer.push_back('\0');
        com_Remove_Quotes(cleanedBuffer.data());

        int recipients = qp::record::get(record.Fields.RecipientCount);
        // Both limits are tested before com_AllocRecip, so a full list allocates nothing. The loop
        // still runs on past the limit, and later entries can supply the code page.
        if (recipients != state.settings.RecipientLimit && recipients < RecordRecipientSlots &&
            com_AllocRecip(&record) == 1 && record.Recipients[recipients]) {
            RecipientRecord &recipient = *record.Recipients[recipients];
            recipient.Type = recipientType;
            qp::record::setText(recipient.Name, utf8Head(name, 255));
            qp::record::setText(recipient.Address, utf8Head(cleanedBuffer.data(), 255));
            // The count rises only after the slot is filled, so a failed allocation leaves it as
            // it was.
            record.Fields.RecipientCount = recipients + 1;
        }
        // The first code page found wins. It also matters later: finishCharset in the message
        // parser converts names and subject from the message charset only while CodePage is 0.
        if (codePage != 0 && qp::record::get(record.Fields.CodePage) == 0)
            record.Fields.CodePage = codePage;
        if (!more)
            break;
    }
}

void ParseRecipientList(MessageRecord *record, const char *value, int recipientType) {
    if (record && value)
        parseRecipientList(toolkitState(), *record, value, recipientType);
}

} // namespace qp::toolkit
