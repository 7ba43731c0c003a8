// The recipient and attendee readers.
#include "connectors/mapi/recipients.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "connectors/mapi/gal.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_encoding.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Reads a message's recipient table into the record, either as mail recipients or as meeting
// attendees. Both readers fetch the rows with a fixed column list, work out a name and an address
// for a row, and append them through addRecipient, which alone raises the record's count. The mail
// reader tries several sources for a missing address and can split one row into several people.
// The attendee reader adds role and response and tells whether the organizer is the user named by
// a switch.
constexpr ULONG kObjectType = 0x0FFE0003;
constexpr ULONG kDisplayType = 0x39000003;
constexpr ULONG kUnreadTime = 0x00320040;
// An organisation's e-mail address property some servers fill instead of
// PR_SMTP_ADDRESS.
constexpr ULONG kOrganizationAddress = 0x403E001E;
constexpr ULONG kRecipientOrganizer = 0x0002;
// An attendee's response (PR_RECIPIENT_TRACKSTATUS).
constexpr ULONG kTrackStatus = 0x5FFF0003;
// Flags Exchange may set beside an attendee's recipient type (MAPI_P1,
// MAPI_SUBMITTED).
constexpr ULONG kRecipientTypeFlags = 0x90000000;

constexpr std::size_t kNameLimit = 512; // UTF-8 name bytes
constexpr std::size_t kEightBitNameLimit = 1000;
constexpr std::size_t kAddressLimit = 2000;
constexpr std::size_t kRecipientTextLimit = 254;
constexpr std::size_t kSplitTextLimit = 256;
constexpr std::size_t kOrganizerNameLimit = 128;
// com_Decode_iso decodes in place in a buffer of this size.
constexpr std::size_t kDecodeBuffer = 4800;
constexpr std::size_t kConversionBuffer = 64000;
constexpr int kUtf8CodePage = 65001;
constexpr int kDefaultCodePage = 1252;

// Shortens to at most `limit` bytes without splitting a UTF-8 character, by stepping back while
// the first byte to be dropped is a continuation byte (top bits 10). With limit 4 and a three-byte
// character at bytes 2 to 4, n goes from 4 to 2 and the character is dropped whole.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

// Works on a copy, because the decoder changes its buffer. At most 4799 bytes are taken, which
// leaves a zero at the end of the text; anything longer is cut.
std::string decoded(const std::string &text) {
    std::vector<char> buffer(std::max(kDecodeBuffer, text.size() + 1), '\0');
    text.copy(buffer.data(), std::min(text.size(), kDecodeBuffer - 1));
    (void)com_Decode_iso(buffer.data(), 0);
    return std::string(buffer.data());
}

// The copy has room for the text and its closing zero only, so this relies on the removal not
// making the text longer.
std::string withoutQuotes(const std::string &text) {
    std::vector<char> buffer(text.size() + 1, '\0');
    text.copy(buffer.data(), text.size());
    (void)com_Remove_Quotes(buffer.data());
    return std::string(buffer.data());
}

// The name in the record's 8-bit code page, for the tests on its bytes.
std::string eightBitName(const std::string &utf8, int codePage) {
    std::string text = cut(utf8, kEightBitNameLimit);
    // A record without a code page counts as 1252.
    if (codePage == 0)
        codePage = kDefaultCodePage;
    if (codePage == kUtf8CodePage)
        return text;
    std::vector<char> buffer(kConversionBuffer, '\0');
    text.copy(buffer.data(), text.size());
    // When the conversion gives 0, the UTF-8 text is used instead. The callers' tests look for
    // '@', ',' and '"', which are the same bytes in UTF-8.
    if (com_CodepageToWindows(buffer.data(), kUtf8CodePage, codePage) == 0)
        return text;
    return cut(std::string(buffer.data()), kEightBitNameLimit);
}

std::string columnText(const mapi::SRow &row, ULONG tag) {
    const mapi::SPropValue *value = valueIn(row, tag);
    return value ? textOf(*value) : std::string();
}

// Room is asked for before the slot is looked up, and the count goes up only once the slot is
// filled, so a failure leaves the count as it was. False tells the readers to stop; entries added
// earlier stay.
bool addRecipient(MessageRecord &record, int type, const std::string &name, const std::string &address) {
    if (com_AllocRecip(&record) == 0)
        return false;
    const int index = record.Fields.RecipientCount;
    RecipientRecord *recipient = record.Recipients[index];
    if (!recipient)
        return false;
    (void)record::setText(recipient->Name, withoutQuotes(cut(name, kSplitTextLimit)));
    (void)record::setText(recipient->Address, cut(address, kSplitTextLimit));
    recipient->Type = type;
    record.Fields.RecipientCount = index + 1;
    return true;
}

// Other values, such as 0 for the originator, give -1, and readRecipients leaves the row out.
int recipientType(LONG mapiType) {
    switch (mapiType) {
    case 1: return RecipTo;
    case 2: return RecipCc;
    case 3: return RecipBcc;
    default: return -1;
    }
}

// An attendee's kind from its recipient type: To required, Cc optional,
// Bcc a resource (room or equipment); To where the type is missing.
int attendeeType(const mapi::SPropValue *typeValue) {
    if (!typeValue)
        return RecipTo;
    // The flags are masked off first, so 0x80000002 is read as 2, an optional attendee.
    switch (ULONG(typeValue->Value.l) & ~kRecipientTypeFlags) {
    case 2: return RecipCc;
    case 3: return RecipResource;
    default: return RecipTo;
    }
}

// An attendee's response from its track status: 1 accepted, 2 declined,
// 3 tentative, 0 none (not responded, organized or missing).
int attendeeStatus(const mapi::SPropValue *statusValue) {
    if (!statusValue)
        return 0;
    switch (statusValue->Value.l) {
    case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    default: return 0;
    }
}

// The text after the second "CN=" up to the next "/", or nullopt.
std::optional<std::string> secondCommonName(const std::string &address) {
    // In an Exchange address the last common name usually identifies the mailbox:
    // "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN" gives "ANN". An address with one "CN=" gives nullopt.
    const std::size_t first = findNoCase(address, "CN=");
    if (first == std::string::npos)
        return std::nullopt;
    const std::size_t second = findNoCase(address, "CN=", first + 3);
    if (second == std::string::npos)
        return std::nullopt;
    std::string name = address.substr(second + 3);
    name = name.substr(0, name.find('/'));
    return name.substr(0, kOrganizerNameLimit);
}

} // namespace

void readRecipients(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &writeText) {
    if (!message)
        return;
    ComPtr<mapi::IMAPITable> table;
    if (message->GetRecipientTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())) != com::S_OK || !table)
        return;
    const TagList columns{mapi::PR_DISPLAY_NAME_W,
                          mapi::PR_RECIPIENT_TYPE,
                          mapi::PR_EMAIL_ADDRESS_A,
                          mapi::PR_ADDRTYPE_A,
                          kObjectType,
                          kDisplayType,
                          kUnreadTime,
                          mapi::PR_SMTP_ADDRESS_A,
                          kOrganizationAddress};
    HeldRows rows(state.mapi);
    // Only S_OK is accepted, so a warning also leaves the record without recipients from this
    // table.
    if (state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()) != com::S_OK)
        return;
    // The record's code page must be set before this call, since the 8-bit names are made with it.
    const int codePage = record.Fields.CodePage;
    for (ULONG i = 0; i < rows.count(); ++i) {
        const mapi::SRow &row = rows.row(i);
        std::string name, name8;
        if (const mapi::SPropValue *value = valueIn(row, mapi::PR_DISPLAY_NAME_W)) {
            const std::string raw = textOf(*value);
            name = cut(raw, kNameLimit);
            // A leading '=' may start an encoded word such as "=?utf-8?Q?Ann?=", so the name is
            // decoded and cut again, as its length can change.
            if (!name.empty() && name[0] == '=')
                name = cut(decoded(name), kNameLimit);
            // Made from the name as the table gave it, so the tests on name8 see it before
            // decoding.
            name8 = eightBitName(raw, codePage);
        }
        // Line breaks become spaces so that the name stays on one line.
        std::replace(name.begin(), name.end(), '\r', ' ');
        std::replace(name.begin(), name.end(), '\n', ' ');

        std::string address = cut(columnText(row, mapi::PR_EMAIL_ADDRESS_A), kAddressLimit);
        std::string exchangeAddress;
        // An "EX" address is a directory path and not an Internet address. It is set aside so that
        // the sources below are tried first, and serves as the last resort.
        if (columnText(row, mapi::PR_ADDRTYPE_A) == "EX") {
            exchangeAddress = address;
            address.clear();
        }
        // An SMTP address replaces the plain one even when that is already filled.
        if (const mapi::SPropValue *smtp = valueIn(row, mapi::PR_SMTP_ADDRESS_A))
            address = cut(textOf(*smtp), kAddressLimit);
        if (address.empty())
            address = cut(columnText(row, kOrganizationAddress), kAddressLimit);

        // A row without a type is left out here, whereas readAttendees takes it as a required
        // attendee.
        const mapi::SPropValue *typeValue = valueIn(row, mapi::PR_RECIPIENT_TYPE);
        const int type = typeValue ? recipientType(typeValue->Value.l) : -1;
        if (type < 0)
            continue;
        if (address.empty() && name8.find('@') != std::string::npos)
            address = name;
        // Comes before the tests for an empty address below, so an address found here keeps the
        // row from being split or given a built one.
        if (state.switches.d51 && !name.empty())
            (void)LookupGalAddress(state, eightBitText(name), address);

        if (rows.count() == 1 && address.empty() && name8.find(',') != std::string::npos && !state.switches.d93) {
            // One row naming several people ("Ann <a@x>, Bob <b@y>"). The
            // UTF-8 name is split, so that every piece stays in the
            // record's encoding.
            std::string list = name;
            // Without this the first piece would begin with a quote and be dropped by the test on
            // '"' below.
            if (!name8.empty() && name8[0] == '"')
                list = name.substr(1);
            std::size_t from = 0;
            // `from` may equal the size: for "Ann," it becomes 4, substr gives an empty piece, and
            // the missing comma ends the loop.
            while (from <= list.size()) {
                std::size_t comma = list.find(',', from);
                std::string piece = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                // For a piece of blanks only, the search gives npos, so erase empties it and the
                // piece is passed over.
                piece.erase(0, piece.find_first_not_of(" \t"));
                if (!piece.empty() && piece[0] != '"') {
                    // A piece with '<' is passed whole as both name and address; one without it,
                    // as in "Ann, Bob", gets an empty address.
                    const std::string pieceAddress = piece.find('<') != std::string::npos ? piece : std::string();
                    if (!addRecipient(record, type, piece, pieceAddress))
                        return;
                }
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
            continue;
        }

        // The job's pattern builds an address from the name only if no earlier source gave one.
        if (address.empty() && !writeText.empty()) {
            char first[QP_NAME_BUFFER] = "", last[QP_NAME_BUFFER] = "", built[QP_NAME_BUFFER] = "";
            (void)com_NameConvert(name.c_str(), writeText.c_str(), first, last, built, nullptr);
            address = built;
        }
        name = cut(name, kRecipientTextLimit);
        address = cut(address, kRecipientTextLimit);
        // The directory path is used only now, because filling it in earlier would have kept the
        // list split and the pattern from running.
        if (address.empty())
            address = cut(exchangeAddress, kRecipientTextLimit);
        name = withoutQuotes(name);
        address = withoutQuotes(address);
        // Taking off quotes can bring an encoded word to the front that the earlier test for '='
        // could not see, so both texts are tested again.
        if (name.rfind("=?", 0) == 0)
            name = decoded(name);
        if (address.rfind("=?", 0) == 0)
            address = decoded(address);
        if (!addRecipient(record, type, name, address))
            return;
    }
}

// Appends the table's rows as attendees and returns 1 when an organizer row matches the user in
// the /D222 switch. The result is 0 when none matches, the switch is empty or the table cannot be
// read.
int readAttendees(ExhState &state, mapi::IMessage *message, MessageRecord &record) {
    if (!message)
        return 0;
    ComPtr<mapi::IMAPITable> table;
    if (message->GetRecipientTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())) != com::S_OK || !table)
        return 0;
    const TagList columns{mapi::PR_DISPLAY_NAME_W,
                          mapi::PR_RECIPIENT_FLAGS,
                          mapi::PR_EMAIL_ADDRESS_A,
                          mapi::PR_ADDRTYPE_A,
                          kObjectType,
                          kDisplayType,
                          kUnreadTime,
                          mapi::PR_SMTP_ADDRESS_A,
                          mapi::PR_RECIPIENT_TYPE,
                          kTrackStatus};
    HeldRows rows(state.mapi);
    if (state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()) != com::S_OK)
        return 0;
    const std::string &user = state.switches.d222;
    int organizerIsUser = 0;
    for (ULONG i = 0; i < rows.count(); ++i) {
        const mapi::SRow &row = rows.row(i);
        const std::string name = cut(columnText(row, mapi::PR_DISPLAY_NAME_W), kNameLimit);
        const mapi::SPropValue *flags = valueIn(row, mapi::PR_RECIPIENT_FLAGS);
        // The flags are a bit set: a value of 3 also has bit 2 and marks the organizer.
        const bool organizer = flags && (ULONG(flags->Value.l) & kRecipientOrganizer);
        // Falls back from SMTP address to plain address to name. An Exchange path is kept as it is
        // here, which the common name test below depends on.
        std::string address = columnText(row, mapi::PR_SMTP_ADDRESS_A);
        if (address.empty())
            address = columnText(row, mapi::PR_EMAIL_ADDRESS_A);
        if (address.empty())
            address = name;
        // Taken before the append raises the count, so it is the index of the new entry when the
        // status is set.
        const int index = record.Fields.RecipientCount;
        if (!addRecipient(record, organizer ? RecipOrganizer : attendeeType(valueIn(row, mapi::PR_RECIPIENT_TYPE)),
                          name, address))
            break;
        record.Recipients[index]->Status = attendeeStatus(valueIn(row, kTrackStatus));
        if (organizer && !user.empty()) {
            // Compares the full address, not the shortened copy in the record. If that differs,
            // the second "CN=" part is tried, so a switch value of "ann" matches a path ending in
            // "/CN=RECIPIENTS/CN=ANN".
            if (equalsNoCase(address, user))
                organizerIsUser = 1;
            else if (std::optional<std::string> commonName = secondCommonName(address);
                     commonName && equalsNoCase(*commonName, user))
                organizerIsUser = 1;
        }
    }
    return organizerIsUser;
}

} // namespace qp::exh
