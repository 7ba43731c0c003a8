// The contact writer.
#include "connectors/mapi/contact_writer.h"

#include <cctype>
#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

#include "base/ascii.h"
#include "base/one_off_entry_id.h"
#include "base/text_buffer.h"
#include "connectors/mapi/categories_writer.h"
#include "connectors/mapi/file_attachments.h"
#include "connectors/mapi/gal.h"
#include "connectors/mapi/list_member_writer.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_string_property.h"
#include "connectors/mapi/rtf_body_writer.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

constexpr std::size_t kListNameLimit = 255;
constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
// The 369 years from 1601 to 1970 hold 89 leap days: 369 * 365 + 89 = 134774.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
constexpr LONG kFileUnderIdNone = -1;
constexpr LONG kListSideEffects = 16;
constexpr LONG kListCodePage = 1250;

// Makes a failure code unsigned, as the %lu of the log lines expects.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// Copies a field, given by its member name, into a string of its own, so callers can trim or cut
// the text without changing the record.
#define CONTACT_FIELD(rec, name) std::string(record::text((rec).Fields.name))

std::string trimmedEnd(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// The line break is added only together with a second line, so a one-line street does not end in
// an empty line.
std::string withLine(const std::string &first, const std::string &second) {
    return second.empty() ? first : first + "\r\n" + second;
}

// Without a street the whole address is empty, even when a city is known; standardProps relies on
// that to fall back from the business to the home address. With a street, missing parts still
// leave their blanks and line breaks: "1 Main St", "Springfield", "IL", "62701" and "USA" become
// the three lines "1 Main St", "Springfield IL 62701" and "USA".
std::string postalAddress(const std::string &street, const std::string &city, const std::string &stateName,
                          const std::string &code, const std::string &country) {
    if (street.empty())
        return std::string();
    return street + "\r\n" + city + " " + stateName + " " + code + "\r\n" + country;
}

// UTF-8 as UTF-16, at most `units` units, never half a surrogate pair;
// "N/A" for a text that is not UTF-8.
std::u16string wideText(std::string_view utf8, std::size_t units) {
    std::u16string wide = com::Utf8ToWide(utf8);
    if (wide.size() > units) {
        // A high surrogate in the last kept place would lose its partner. With a limit of 255 and
        // a pair at 254 and 255, wide[254] is the high half, so only 254 units stay.
        std::size_t cut = units;
        if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

// Property values and the texts they point into.
class Props {
public:
    explicit Props(bool eightBit) : eightBit_(eightBit) {}
    // Stores the text in the form the job asks for: UTF-16 cut to units, or in 8-bit mode the
    // bytes as they are, where units has no effect.
    void text(ULONG id, const std::string &utf8, std::size_t units = kContactTextUnits) {
        if (eightBit_) {
            text8(id, utf8);
            return;
        }
        wides_.push_back(wideText(utf8, units));
        add(mapi::PROP_TAG(mapi::PT_UNICODE, id)).Value.lpszW = wides_.back().data();
    }
    // Stores 8-bit text in either mode; writeAddr and standardProps use it directly for values
    // that must not become UTF-16, such as the message class.
    void text8(ULONG id, std::string value) {
        texts_.push_back(std::move(value));
        add(mapi::PROP_TAG(mapi::PT_STRING8, id)).Value.lpszA = texts_.back().data();
    }
    void number(ULONG id, LONG value) { add(mapi::PROP_TAG(mapi::PT_LONG, id)).Value.l = value; }
    void boolean(ULONG id, bool value) { add(mapi::PROP_TAG(mapi::PT_BOOLEAN, id)).Value.b = value ? 1 : 0; }
    void time(ULONG id, std::uint64_t ticks) {
        add(mapi::PROP_TAG(mapi::PT_SYSTIME, id)).Value.ft = record::fileTime(ticks);
    }
    ULONG count() const { return static_cast<ULONG>(values_.size()); }
    // The array and the texts behind it belong to this object, so it must stay alive until
    // SetProps returns, and a later add may move the array.
    mapi::SPropValue *data() { return values_.data(); }

private:
    // The returned reference holds only until the next add, which may move the vector; each caller
    // therefore fills the value at once.
    mapi::SPropValue &add(ULONG tag) {
        values_.push_back(mapi::SPropValue{});
        values_.back().ulPropTag = tag;
        return values_.back();
    }
    bool eightBit_;
    std::vector<mapi::SPropValue> values_;
    // Deques, because the property values point into these strings: adding at the end of a deque
    // leaves the existing elements in place, while a growing vector would move them and break the
    // pointers of short strings.
    std::deque<std::string> texts_;
    std::deque<std::u16string> wides_;
};

// A set number other than NamedSetCommon selects the address set; there is no error for an unknown
// one.
const com::GUID &setGuid(int set) { return set == NamedSetCommon ? mapi::PSETID_Common : mapi::PSETID_Address; }

// Resolves the numeric id to a property tag of the given type, lets fill put in the value and sets
// that one property at once. A failure is logged and goes no further, so one refused named
// property does not stop the rest of the contact. Whatever fill points to must live until this
// returns.
void setNamedValue(ExhState &state, mapi::IMAPIProp *object, const com::GUID &set, long id, ULONG type,
                   const std::function<void(mapi::SPropValue &)> &fill) {
    mapi::MAPINAMEID name{};
    name.lpguid = const_cast<com::GUID *>(&set);
    name.ulKind = mapi::MNID_ID;
    name.Kind.lID = static_cast<LONG>(id);
    const ULONG tag = createdNamedTag(state, object, name, type);
    if (tag == 0) {
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for propID %lu", static_cast<unsigned long>(id));
        return;
    }
    mapi::SPropValue prop{};
    prop.ulPropTag = tag;
    fill(prop);
    const HRESULT result = object->SetProps(1, &prop, nullptr);
    if (com::FAILED(result))
        com_Log("QP Warning: SetProps (1) failed for propID %lu, error=%lu", static_cast<unsigned long>(id),
                bitsOf(result));
}

// A named text of the contact: UTF-16, or 8-bit in 8-bit mode.
void setNamedText(ExhState &state, mapi::IMAPIProp *object, long id, const std::string &utf8, bool eightBit) {
    (void)SetNamedProp(state, NamedSetAddress, object, id, utf8, 0, eightBit ? NamedKindText8 : NamedKindUnicode);
}

// Writes two lower-case digits a byte, high half first, so 0xA4 becomes "a4". The unsigned cast
// keeps bytes from 0x80 up from giving a negative index.
std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// The reverse of hexOf: "0110" gives the bytes 0x01 and 0x10. An odd last digit is dropped, and
// the first pair that sscanf cannot read ends the result with the bytes found so far.
std::string bytesOfHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%02x", &value) != 1)
            break;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The e-mail address as the writer stores it, and its address type.
void emailAndType(std::string &address, std::string &type) {
    address = trimmedEnd(address);
    // Only Internet addresses lose their blanks; a Notes name may contain them and has to keep
    // them.
    if (address.find('@') != std::string::npos && address.find("NOTES:") == std::string::npos) {
        const std::size_t from = address.find('<') == std::string::npos ? 0 : address.find('<');
        std::string kept = address.substr(0, from);
        for (std::size_t i = from; i < address.size(); ++i)
            if (address[i] != ' ')
                kept += address[i];
        address = kept;
    }
    // A text without "@" gets an empty type, unless the prefix test below finds a Notes address.
    type = address.find('@') != std::string::npos ? "SMTP" : "";
    // Comes after the "@" test because a Notes address may contain "@" too: "NOTES:Ann
    // Lee/Org@Org" is first typed SMTP, then NOTES, and is stored without its six-character
    // prefix.
    if (address.rfind("NOTES:", 0) == 0) {
        type = "NOTES";
        address.erase(0, 6);
    }
}

// The children text as its entries: ";" ends one, one blank after it is
// skipped.
std::vector<std::string> childrenOf(const std::string &text) {
    std::vector<std::string> entries;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ';') {
            current += text[i];
            continue;
        }
        // An entry is kept even when empty, unlike in SetCategories: "Tom;;Ann" gives "Tom", ""
        // and "Ann". Only an empty rest after the last ";" is left out, so "Tom; Ann;" gives two
        // entries.
        entries.push_back(current);
        current.clear();
        if (i + 1 < text.size() && text[i + 1] == ' ')
            ++i;
    }
    if (!current.empty())
        entries.push_back(current);
    return entries;
}

// Sets the children in a SetProps call of their own, as 8-bit texts whatever the Unicode mode. A
// failure is only logged and the contact is still written. No entries means that the property is
// not touched.
void setChildren(mapi::IMessage *message, const std::string &text) {
    std::vector<std::string> entries = childrenOf(text);
    if (entries.empty())
        return;
    std::vector<char *> pointers;
    // The pointers lead into entries, which no longer changes here and outlives the SetProps call.
    for (std::string &entry : entries)
        pointers.push_back(entry.data());
    mapi::SPropValue prop{};
    prop.ulPropTag = mapi::PROP_TAG(mapi::PT_MV_STRING8, 0x3A58);
    prop.Value.MVszA.cValues = static_cast<ULONG>(pointers.size());
    prop.Value.MVszA.lppszA = pointers.data();
    if (com::FAILED(message->SetProps(1, &prop, nullptr)))
        com_Log("QP Warning: SetProps failed for multivalue");
}

// The derived texts of one record, in UTF-8.
struct ContactTexts {
    std::string fileAs, businessStreet, homeStreet, businessAddress, homeAddress;
    // For a list, listName is replaced by what uniqueListName returns, while unnumberedListName
    // keeps the title from the record, cut to the limit. The addressType stays empty until
    // emailAndType runs.
    std::string listName, unnumberedListName, email, addressType;
};

ContactTexts derivedTexts(const ExhState &state, const MessageRecord &r) {
    ContactTexts t;
    // The /FAS switch value decides whether the first name leads; writeAddr later replaces this
    // text for a list.
    t.fileAs = fileAsText(r, state.switches.fas);
    t.businessStreet = withLine(CONTACT_FIELD(r, BusinessStreet), CONTACT_FIELD(r, BusinessStreet2));
    t.homeStreet = withLine(CONTACT_FIELD(r, HomeStreet), CONTACT_FIELD(r, HomeStreet2));
    t.businessAddress = postalAddress(t.businessStreet, CONTACT_FIELD(r, BusinessCity), CONTACT_FIELD(r, BusinessState),
                                      CONTACT_FIELD(r, BusinessPostalCode), CONTACT_FIELD(r, BusinessCountry));
    t.homeAddress = postalAddress(t.homeStreet, CONTACT_FIELD(r, HomeCity), CONTACT_FIELD(r, HomeState),
                                  CONTACT_FIELD(r, HomePostalCode), CONTACT_FIELD(r, HomeCountry));
    t.listName = cutUtf8(CONTACT_FIELD(r, Title), kListNameLimit);
    t.unnumberedListName = t.listName;
    t.email = CONTACT_FIELD(r, EmailAddress);
    return t;
}

// The 41 standard properties.
void standardProps(Props &p, const MessageRecord &r, const ContactTexts &t, bool list, const std::string &notes) {
    // The file-as text fills four properties here, and for a list it is already the unique list
    // name, so writeAddr must settle t.fileAs before this call.
    p.text(0x0037, t.fileAs);
    p.text(0x3A06, CONTACT_FIELD(r, FirstName));
    p.text(0x3A11, CONTACT_FIELD(r, LastName));
    p.text(0x3001, t.fileAs);
    p.text(0x0070, t.fileAs);
    p.text(0x0E1D, t.fileAs);
    p.text8(0x001A, list ? "IPM.DistList" : "IPM.Contact");
    p.text(0x3A08, CONTACT_FIELD(r, BusinessPhone));
    p.text(0x3A24, CONTACT_FIELD(r, BusinessFax));
    // A list keeps its name in Title, so its last name takes this place instead.
    p.text(0x3A17, list ? CONTACT_FIELD(r, LastName) : CONTACT_FIELD(r, Title));
    // The business street wins and the home street is the fallback, as with the full address
    // further down. For a list both were cleared, so the value is empty.
    p.text(0x3A29, t.businessStreet.empty() ? t.homeStreet : t.businessStreet);
    p.text(0x3A16, CONTACT_FIELD(r, Company));
    p.text(0x3A27, CONTACT_FIELD(r, HomeCity));
    p.text(0x3A28, CONTACT_FIELD(r, HomeState));
    p.text(0x3A2A, CONTACT_FIELD(r, HomePostalCode));
    p.text(0x3A26, CONTACT_FIELD(r, HomeCountry));
    p.text(0x3A18, CONTACT_FIELD(r, Department));
    p.text(0x3A19, CONTACT_FIELD(r, Location));
    p.text(0x3A1C, CONTACT_FIELD(r, MobilePhone));
    p.text(0x3A48, CONTACT_FIELD(r, Spouse));
    p.text(0x3A4E, CONTACT_FIELD(r, ManagerName));
    // The notes have a limit of their own, kContactBodyUnits, in place of the one for ordinary
    // texts.
    p.text(0x1000, notes, kContactBodyUnits);
    p.text(0x3A30, CONTACT_FIELD(r, AssistantName));
    p.text(0x3A09, CONTACT_FIELD(r, HomePhone));
    p.text8(0x3A51, CONTACT_FIELD(r, WebPage));
    p.text(0x3A25, CONTACT_FIELD(r, HomeFax));
    p.text(0x3A21, CONTACT_FIELD(r, Pager));
    p.text(0x3A5D, t.homeStreet);
    p.text(0x3A45, CONTACT_FIELD(r, NamePrefix));
    p.text(0x3A05, CONTACT_FIELD(r, Suffix));
    p.text(0x3A44, CONTACT_FIELD(r, MiddleName));
    p.text(0x3A59, CONTACT_FIELD(r, HomeCity));
    p.text(0x3A5C, CONTACT_FIELD(r, HomeState));
    p.text(0x3A5B, CONTACT_FIELD(r, HomePostalCode));
    p.text(0x3A5A, CONTACT_FIELD(r, HomeCountry));
    p.text(0x3A15, t.businessAddress.empty() ? t.homeAddress : t.businessAddress);
    p.text(0x3A1F, CONTACT_FIELD(r, OtherPhone));
    p.text(0x3A4F, CONTACT_FIELD(r, NickName));
    p.text(0x3A2E, CONTACT_FIELD(r, AssistantPhone));
    p.text(0x3A1B, CONTACT_FIELD(r, BusinessPhone2));
    p.text(0x3A2F, CONTACT_FIELD(r, HomePhone2));
}

// An empty date is left out silently and an unreadable one with a warning; in both cases the
// property is missing rather than set to zero, and the contact is still written. The contact text
// serves only the warning.
void dateProp(Props &p, ULONG id, const std::string &text, const char *what, const std::string &contact) {
    if (text.empty())
        return;
    if (std::optional<std::uint64_t> ticks = contactDateTicks(text)) {
        p.time(id, *ticks);
        return;
    }
    com_Log("QP Warning: the %s \"%s\" of contact %s is not month/day/year, left out", what, text.c_str(),
            contact.c_str());
}

// The 18 list properties.
void listProps(Props &p) {
    // These are appended to the same Props as the standard properties, so they reach the message
    // in the one SetProps call near the end of writeAddr.
    for (ULONG id : {0x3A00u, 0x3A0Bu, 0x3A0Cu, 0x3A0Du, 0x0C1Eu, 0x0C1Fu, 0x0C1Au, 0x0064u, 0x0065u, 0x0042u})
        p.text8(id, "");
    p.boolean(0x0002, true);
    p.boolean(0x0E01, false);
    p.boolean(0x0029, false);
    p.number(0x1080, 0);
    p.number(0x0017, 1);
    p.number(0x3FDE, kListCodePage);
    p.number(0x0026, 0);
    p.number(0x0036, 0);
}

void listNamedProps(ExhState &state, mapi::IMessage *message, const std::string &title, bool eightBit) {
    // Takes the title as it stands in the record, while 0x8005, set later in writeAddr, takes the
    // name from uniqueListName.
    setNamedText(state, message, 0x8053, title, eightBit);
    for (long id : {0x850EL, 0x8506L, 0x8503L})
        (void)SetNamedProp(state, NamedSetCommon, message, id, "", 0, NamedKindBoolean);
    (void)SetNamedProp(state, NamedSetCommon, message, 0x8501, "", 0, NamedKindLong);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8025, "", 0, NamedKindBoolean);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x804C, "", 0, NamedKindLong);
    (void)SetNamedProp(state, NamedSetCommon, message, 0x8510, "", kListSideEffects, NamedKindLong);
    (void)SetNamedProp(state, NamedSetCommon, message, 0x8518, "", 0, NamedKindLong);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8006, "", kFileUnderIdNone, NamedKindLong);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8029, "", 0, NamedKindLong);
    for (long id : {0x800EL, 0x8010L, 0x80DDL})
        (void)SetNamedProp(state, NamedSetAddress, message, id, "", 0, NamedKindText8);
}

// The e-mail 1 one-off id as a text of hexadecimal pairs: 8-bit texts,
// the flag bytes 0x01 0x10.
std::string emailOneOffHex(const std::string &address, const std::string &type) {
    // In a one-off entry id, 4 flag bytes, 16 identifier bytes and 2 version bytes come before the
    // two flag bytes at 22 and 23; 23 is the second of them.
    constexpr std::size_t kFlagsHighByte = 23;
    constexpr char kFlagsHigh = 0x10;
    std::string id = oneOffEntryIdEightBit(address, type, address);
    id[kFlagsHighByte] = kFlagsHigh;
    // SetNamedProp takes its value as text, so the binary id travels as hexadecimal and
    // NamedKindHexBytes turns it back into bytes.
    return hexOf(id);
}

void contactNamedProps(ExhState &state, mapi::IMessage *message, const MessageRecord &r, const ContactTexts &t,
                       bool eightBit) {
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8029, "", 1, NamedKindLong);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8028, "", 0, NamedKindMultiLong);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8085, emailOneOffHex(t.email, t.addressType), 0,
                       NamedKindHexBytes);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8082, t.addressType, 0, NamedKindText8);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8083, t.email, 0, NamedKindText8);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x8084, t.email, 0, NamedKindText8);
    const std::string second = CONTACT_FIELD(r, EmailAddress2), third = CONTACT_FIELD(r, EmailAddress3);
    // The second and third addresses are written only when they contain "@", and then always as
    // SMTP. They do not pass through emailAndType, so they are stored exactly as the record has
    // them; the first address is written even when it is empty.
    if (second.find('@') != std::string::npos) {
        (void)SetNamedProp(state, NamedSetAddress, message, 0x8093, second, 0, NamedKindText8);
        (void)SetNamedProp(state, NamedSetAddress, message, 0x8094, second, 0, NamedKindText8);
        (void)SetNamedProp(state, NamedSetAddress, message, 0x8092, "SMTP", 0, NamedKindText8);
    }
    if (third.find('@') != std::string::npos) {
        (void)SetNamedProp(state, NamedSetAddress, message, 0x80A3, third, 0, NamedKindText8);
        (void)SetNamedProp(state, NamedSetAddress, message, 0x80A4, third, 0, NamedKindText8);
        (void)SetNamedProp(state, NamedSetAddress, message, 0x80A2, "SMTP", 0, NamedKindText8);
    }
    // Both full addresses come from postalAddress, so each one is empty when its street is; the
    // single business parts below are written regardless.
    setNamedText(state, message, 0x801A, t.homeAddress, eightBit);
    setNamedText(state, message, 0x801B, t.businessAddress, eightBit);
    (void)SetNamedProp(state, NamedSetAddress, message, 0x801C, "", 0, NamedKindText8);
    setNamedText(state, message, 0x8045, t.businessStreet, eightBit);
    setNamedText(state, message, 0x8046, CONTACT_FIELD(r, BusinessCity), eightBit);
    setNamedText(state, message, 0x8047, CONTACT_FIELD(r, BusinessState), eightBit);
    setNamedText(state, message, 0x8048, CONTACT_FIELD(r, BusinessPostalCode), eightBit);
    setNamedText(state, message, 0x8049, CONTACT_FIELD(r, BusinessCountry), eightBit);
}

com::ComPtr<mapi::IMessage> newMessage(ExhState &state) {
    com::ComPtr<mapi::IMessage> message;
    mapi::IMAPIFolder *folder = state.session.writer.target.get();
    // Stays in force when the session has no target folder, so that case takes the same logged
    // failure path as a refused CreateMessage.
    HRESULT result = mapi::MAPI_E_NOT_FOUND;
    if (folder)
        result = folder->CreateMessage(nullptr, 0, reinterpret_cast<mapi::IMessage **>(message.receive()));
    // A call that reports success but delivers no message counts as failed too and is logged as
    // E_FAIL; callers need to test only the pointer.
    if (com::FAILED(result) || !message) {
        com_Log("QP Warning: Unable to create AB entry, error=%lu", bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        message.reset();
    }
    return message;
}

// The attachments, then the RTF body from its part file, then the
// attachment part files removed: the RTF body's file is one of them, so it
// is read before they go.
void attachmentsAndRtf(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir) {
    std::string rtfPath;
    (void)AddAttachments(state, record, message, rtfPath, workDir);
    // An empty path means there is no RTF body to write. The file is removed here only after a
    // successful write and when temporary files need not be kept.
    if (!rtfPath.empty()) {
        if (writeRtfBody(state, message, rtfPath) != 1)
            com_Log("QP Warning: Set RTF failed");
        else if (!state.switches.noDeleteTemp)
            std::remove(rtfPath.c_str());
    }
    (void)com_DeleteAttachments(workDir.c_str());
}

} // namespace

int SetNamedProp(ExhState &state, int set, mapi::IMAPIProp *object, long id, std::string_view text, long integer,
                 int kind) {
    const com::GUID &guid = setGuid(set);
    // Copied because the property takes a writable, zero-terminated pointer, and a string_view
    // promises neither. These locals live to the end of the function and so outlast the SetProps
    // call made inside setNamedValue.
    std::string value(text);
    std::u16string wide;
    std::string bytes;
    LONG one = static_cast<LONG>(integer);
    // The kind selects the property type and which argument counts: text for the 8-bit, Unicode
    // and hexadecimal kinds, integer for the others. An unknown kind sets nothing. The result is 0
    // even when the property is refused, which is why callers discard it.
    switch (kind) {
    case NamedKindText8:
        setNamedValue(state, object, guid, id, mapi::PT_STRING8,
                      [&](mapi::SPropValue &p) { p.Value.lpszA = value.data(); });
        break;
    case NamedKindLong:
        setNamedValue(state, object, guid, id, mapi::PT_LONG, [&](mapi::SPropValue &p) { p.Value.l = one; });
        break;
    case NamedKindHexBytes:
        // Decoded outside the lambda because the property points into these bytes after the lambda
        // has returned.
        bytes = bytesOfHex(value);
        setNamedValue(state, object, guid, id, mapi::PT_BINARY, [&](mapi::SPropValue &p) {
            p.Value.bin.cb = static_cast<ULONG>(bytes.size());
            p.Value.bin.lpb = reinterpret_cast<unsigned char *>(bytes.data());
        });
        break;
    case NamedKindMultiLong:
        setNamedValue(state, object, guid, id, mapi::PT_MV_LONG, [&](mapi::SPropValue &p) {
            // An array of one element, pointing at the local copy of the integer.
            p.Value.MVl.cValues = 1;
            p.Value.MVl.lpl = &one;
        });
        break;
    case NamedKindBoolean:
        setNamedValue(state, object, guid, id, mapi::PT_BOOLEAN,
                      [&](mapi::SPropValue &p) { p.Value.b = integer != 0 ? 1 : 0; });
        break;
    case NamedKindUnicode:
        wide = wideText(value, kContactTextUnits);
        setNamedValue(state, object, guid, id, mapi::PT_UNICODE,
                      [&](mapi::SPropValue &p) { p.Value.lpszW = wide.data(); });
        break;
    default: break;
    }
    return 0;
}

// With both names, "Ann", "M." and "Lee" give "Lee, Ann M.", or "Ann M. Lee" when the first name
// leads. A middle name counts only when both others are present.
std::string fileAsText(const MessageRecord &r, bool firstNameFirst) {
    const std::string first = CONTACT_FIELD(r, FirstName), last = CONTACT_FIELD(r, LastName);
    const std::string middle = CONTACT_FIELD(r, MiddleName);
    std::string text;
    if (!first.empty() && !last.empty()) {
        if (!firstNameFirst)
            text = last + ", " + first + " " + middle;
        else if (!middle.empty())
            text = first + " " + middle + " " + last;
        else
            text = first + " " + last;
    } else if (!first.empty()) {
        text = first;
    } else if (!last.empty()) {
        text = last;
    } else {
        // Without a first or last name the company stands in, then the e-mail address; with none
        // of them the result is empty.
        text = CONTACT_FIELD(r, Company);
        if (text.empty())
            text = CONTACT_FIELD(r, EmailAddress);
    }
    // The last-name-first form adds a blank before the middle name even when there is none, and
    // "Lee, Ann " loses it here.
    return trimmedEnd(text);
}

// Reads month/day/year with one or more digits each, with no blanks around the numbers. Text after
// the year is ignored, so "3/5/1980 0:00" gives the same ticks as "3/5/1980".
std::optional<std::uint64_t> contactDateTicks(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '/')
                return std::nullopt;
            ++at;
        }
        // At most nine digits are read for a number, so the value stays below 1,000,000,000 and
        // cannot overflow an int. A longer month or day then fails at the missing "/", a longer
        // year at the range test.
        const std::size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - from < 9)
            parts[i] = parts[i] * 10 + (text[at++] - '0');
        if (at == from)
            return std::nullopt;
    }
    const int month = parts[0], day = parts[1], year = parts[2];
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // FILETIME ticks start in 1601, so an earlier year would give a negative count. The month is
    // tested before it is used as an index, and the table allows 29 days in February until the
    // leap test below.
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1])
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return std::nullopt;
    // Days since 1970-01-01 of the civil date.
    const int y = month <= 2 ? year - 1 : year;
    // The calendar repeats every 400 years, or 146097 days. Years run from March here, so the leap
    // day comes last; plain division is enough because the year is at least 1600.
    const int era = y / 400;
    const int yoe = y - era * 400;
    // Days since 1 March: the factor 153 / 5 spreads the 31- and 30-day months, so March starts at
    // 0 and April at (153 + 2) / 5 = 31.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 3/5/1980 the era is 4, yoe 380, doy 4 and doe 138796, so the result is 4 * 146097 +
    // 138796 - 719468 = 3716 days after 1970-01-01.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    // The time is set to noon, so a shift by less than twelve hours for a time zone leaves the
    // date unchanged.
    const std::int64_t seconds = (days + kDaysFrom1601To1970) * 86400 + 12 * 3600;
    return static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

// Writes one contact or distribution list into the session's target folder. Returns 0 when it was
// saved or skipped, 1 when the message could not be created, filled or saved. Named properties go
// to the message one by one while the standard ones gather in Props; the new message enters the
// folder only with SaveChanges at the end, so everything has to be set before that.
int writeAddr(ExhState &state, MessageRecord &record, const std::string &workDir, int memberStart) {
    const ExhSwitches &sw = state.switches;
    const bool list = record::get(record.Fields.EntryType) >= 1;
    // A skipped list counts as success and leaves before a message is created or an attachment is
    // touched.
    if (list && sw.d17)
        return 0;
    const bool eightBit = sw.noUnicode || sw.oldPst;
    ContactTexts t = derivedTexts(state, record);
    if (list) {
        // With the streets and addresses empty, the fallbacks in standardProps give a list no
        // postal address. This and the new file-as name must be in place before standardProps
        // copies the texts.
        t.businessStreet.clear();
        t.homeStreet.clear();
        t.businessAddress.clear();
        t.homeAddress.clear();
        t.listName = uniqueListName(state, t.unnumberedListName);
        t.fileAs = t.listName;
    }
    com::ComPtr<mapi::IMessage> message = newMessage(state);
    if (!message)
        return 1;
    attachmentsAndRtf(state, record, message.get(), workDir);

    // Filled with zeros, so the buffer reads as an empty text if com_ReadNotes writes nothing into
    // it.
    std::vector<char> notes(NotesBufferSize, '\0');
    (void)com_ReadNotes(&record, notes.data(), workDir.c_str());
    Props props(eightBit);
    standardProps(props, record, t, list, notes.data());
    const std::string contact = t.fileAs;
    dateProp(props, 0x3A42, CONTACT_FIELD(record, Birthday), "birthday", contact);
    dateProp(props, 0x3A41, CONTACT_FIELD(record, Anniversary), "anniversary", contact);
    props.text8(0x3004, MigratedMarkerComment);
    if (list) {
        listProps(props);
        // The member writer and rememberWrittenList at the end receive the same unnumbered name,
        // so both refer to the list by the same text whatever uniqueListName returned.
        storeListMembers(state, record, message.get(), t.unnumberedListName, memberStart);
        listNamedProps(state, message.get(), CONTACT_FIELD(record, Title), eightBit);
        (void)SetCategories(state, message.get(), record::text(record.Fields.Categories));
    }
    if (!list)
        setNamedText(state, message.get(), 0x8080, t.fileAs, eightBit);
    setNamedText(state, message.get(), 0x8005, t.fileAs, eightBit);
    (void)SetNamedProp(state, NamedSetAddress, message.get(), 0x8006, "", kFileUnderIdNone, NamedKindLong);
    (void)SetNamedProp(state, NamedSetCommon, message.get(), 0x8552, "", kContactCurrentVersion, NamedKindLong);
    (void)SetNamedProp(state, NamedSetCommon, message.get(), 0x8554, kContactCurrentVersionName, 0, NamedKindText8);
    // Runs only under /D51 for a contact without an address. It has to come before emailAndType,
    // so that a found address is tidied and typed like one from the record, and before
    // contactNamedProps, which writes both.
    if (!list && t.email.empty() && sw.d51)
        (void)LookupGalAddress(state, t.fileAs, t.email);
    emailAndType(t.email, t.addressType);
    if (!list) {
        contactNamedProps(state, message.get(), record, t, eightBit);
        (void)SetCategories(state, message.get(), record::text(record.Fields.Categories));
        setChildren(message.get(), CONTACT_FIELD(record, Children));
    }

    // The standard properties, dates, marker and list values go in one call; props must still be
    // alive here because the values point into it.
    HRESULT result = message->SetProps(props.count(), props.data(), nullptr);
    int error = 0;
    if (com::FAILED(result)) {
        // The numbers 6 for SetProps and 7 for SaveChanges only tell the two failures apart in the
        // log; the caller gets 1 for both.
        error = 6;
    } else {
        // The message stays open for reading, because the list steps below still read its entry
        // id, which a new message may not have before its first save.
        result = message->SaveChanges(mapi::KEEP_OPEN_READONLY | mapi::FORCE_SAVE);
        if (com::FAILED(result))
            error = 7;
    }
    if (error != 0) {
        com_Log("QP Warning: fatal error in writeAddr: %d", error);
        return 1;
    }
    // Only a saved list is recorded; the failure return above keeps an unsaved one out of the
    // session's lists.
    if (list) {
        noteWrittenList(state, message.get());
        rememberWrittenList(state, t.unnumberedListName, oneBinary(state.mapi, message.get(), mapi::PR_ENTRYID));
    }
    return 0;
}

} // namespace qp::exh
