// ParseVCard: one card of a vCard file into the record.
#include "toolkit/vcard_parser.h"

#include <iterator>
#include <vector>

#include "base/text_buffer.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "toolkit/text_scan.h"
#include "toolkit/vcard_lines.h"

namespace qp::toolkit {

namespace {

using Field = char[512];

// What one call keeps while it reads a card.
struct CardState {
    bool group = false;        // a group card (its members become recipients)
    bool list = false;         // an X-DL distribution list
    // Filled by FN, NAME, a bracketed EMAIL or a MEMBER's CN=, so it means the card's own name or
    // a member's name depending on the last line read.
    std::string currentName;   // the display name, or the member being read
    // While this is not empty, END:X-DL-ITEM takes it and does not look at listAddresses.
    std::string memberAddress; // the member address of the X-DL entry being read
    std::string listAddresses; // the X-DL entry's blank-separated addresses
};

constexpr std::size_t kNameLimit = 250;
constexpr std::size_t kRecipientTextLimit = 255;
constexpr std::size_t kAddressPartLimit = 125;
constexpr std::size_t kSecondStreetLimit = 250;

// The cut goes through utf8Head rather than a plain substr because these texts are UTF-8; the
// limits count bytes, not characters.
std::string limited(std::string_view text, std::size_t limit) { return std::string(utf8Head(text, limit)); }

// The text after the first ":", or "" without one.
std::string_view afterColon(std::string_view line) {
    std::size_t colon = line.find(':');
    // Without a colon the start is line.size(), which substr accepts and answers with an empty
    // view; npos there would throw.
    return line.substr(colon == std::string_view::npos ? line.size() : colon + 1);
}

// A grouped line ("item3.TEL:...") without its "itemN." prefix.
std::string_view withoutItemPrefix(std::string_view line) {
    if (!startsWithNoCase(line, "item"))
        return line;
    // Scanning starts after the four letters of "item". In "item3.TEL:1" i stops at 5, on the ".",
    // and "TEL:1" is returned. "item.TEL:1" has no digit, so i stays 4 and the line is returned
    // unchanged.
    std::size_t i = 4;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    return i > 4 && i < line.size() && line[i] == '.' ? line.substr(i + 1) : line;
}

// Compares case exactly, unlike startsWithAny below, which ignores case.
bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

bool startsWithAny(std::string_view line, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes)
        if (startsWithNoCase(line, prefix))
            return true;
    return false;
}

// Whether a line names UTF-8 as its charset ("charset=utf-8", quoted or not).
bool namesUtf8(std::string_view line) {
    // Every "charset=" in the line is tried, so one that names another charset does not hide a
    // later UTF-8 one. The 8 is the length of "charset=", and each round moves past the match, so
    // the loop ends.
    for (std::size_t from = 0;;) {
        std::size_t at = findNoCase(line.substr(from), "charset=");
        if (at == std::string_view::npos)
            return false;
        std::string_view rest = line.substr(from + at + 8);
        if (!rest.empty() && rest[0] == '"')
            rest.remove_prefix(1);
        if (startsWithNoCase(rest, "utf-8") || startsWithNoCase(rest, "utf8"))
            return true;
        from += at + 8;
    }
}

std::string removeQuotes(std::string_view text) {
    // com_Remove_Quotes gets a writable, NUL-terminated copy, because a string_view offers
    // neither. The result ends at the first NUL left in the buffer.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    com_Remove_Quotes(buffer.data());
    return std::string(buffer.data());
}

// Appends one recipient, or does nothing when the cap is reached or no slot can be had. Equal
// addresses are not compared, so a duplicate takes a slot of its own.
void addMember(ToolkitState &state, MessageRecord &record, std::string_view name, std::string_view address) {
    int count = qp::record::get(record.Fields.RecipientCount);
    // A host limit of zero or below means no limit of its own, and kVCardMemberLimit applies
    // alone; a larger host limit is lowered to it.
    int cap = state.settings.RecipientLimit > 0 ? std::min(state.settings.RecipientLimit, kVCardMemberLimit)
                                                : kVCardMemberLimit;
    if (count >= cap || com_AllocRecip(&record) != 1 || !record.Recipients[count])
        return;
    RecipientRecord &recipient = *record.Recipients[count];
    recipient.Type = RecipTo;
    qp::record::setText(recipient.Name, utf8Head(name, kRecipientTextLimit));
    qp::record::setText(recipient.Address, utf8Head(address, kRecipientTextLimit));
    // The count is raised only after the slot is filled, so it covers finished recipients only.
    // Until then `count` is the index of the new slot.
    record.Fields.RecipientCount = count + 1;
}

void logDropped(const char *what, std::string_view value) {
    // The view need not end in a NUL, which "%s" relies on, so the value is copied first.
    std::string text(value);
    com_Log("QP Info: vCard: %s dropped: %s", what, text.c_str());
}

// BDAY: "YYYYMMDD" or "YYYY-MM-DD" (a time after it is ignored) as
// "month/day/year" without leading zeros; "" when the date is not there.
std::string birthdayText(std::string_view value) {
    // "1980-05-07T10:00" is cut to "1980-05-07", the dashes are skipped and "19800507" gives
    // "5/7/1980". Any other character ends the scan, so "--05-07" yields four digits and the
    // result is empty.
    std::string digits;
    for (char c : value.substr(0, 10)) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != '-')
            break;
    }
    if (digits.size() < 8)
        return {};
    // std::stoi throws on text without digits; the length test above and the digits-only filter
    // guarantee 4, 2 and 2 digits here. Going through int also removes the leading zeros.
    int year = std::stoi(digits.substr(0, 4)), month = std::stoi(digits.substr(4, 2)),
        day = std::stoi(digits.substr(6, 2));
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
}

// The phone field a TEL line's types choose, with its name for the log.
struct PhoneField {
    // Points into the record itself, so a write through it fills the field.
    char *text;
    std::size_t size;
    const char *name;
};

// The tests run from the most telling type to the least: WORK wins over HOME, and both win over
// CELL or PAGER, so "TEL;WORK;CELL:" is a business phone. The field returned may be filled
// already; readTelephone must test it before writing.
PhoneField phoneField(ItemFields &f, std::string_view line) {
    // The type tests look at the parameters only (up to the first ":"), so
    // that a number with letters in it ("1-800-GO-HOME") chooses nothing.
    std::size_t colon = line.find(':');
    // The ":" is kept at the end so that the test for ";FAX:" below can match "TEL;FAX:".
    std::string params = upperAscii(line.substr(0, colon == std::string_view::npos ? line.size() : colon + 1));
    auto has = [&](std::string_view word) { return params.find(word) != std::string::npos; };
    // Taking the array by reference makes `sizeof text` the full 512 bytes; as a plain pointer
    // parameter it would be the size of a pointer.
    auto field = [](Field &text, const char *name) { return PhoneField{text, sizeof text, name}; };
    bool fax = has("FAX");
    if (has("WORK"))
        return fax                  ? field(f.BusinessFax, "BusinessFax")
               : f.BusinessPhone[0] ? field(f.BusinessPhone2, "BusinessPhone2")
                                    : field(f.BusinessPhone, "BusinessPhone");
    if (has("HOME")) {
        if (fax)
            return field(f.HomeFax, "HomeFax");
        // A second home pager finds Pager filled and falls through to the home phone fields.
        if (has("PAGER") && !f.Pager[0])
            return field(f.Pager, "Pager");
        return f.HomePhone[0] ? field(f.HomePhone2, "HomePhone2") : field(f.HomePhone, "HomePhone");
    }
    if (has(";FAX:") || has("=FAX"))
        return field(f.BusinessFax, "BusinessFax");
    if (has("CELL"))
        return field(f.MobilePhone, "MobilePhone");
    if (has("PAGER"))
        return field(f.Pager, "Pager");
    if (has("AGENT"))
        return field(f.AssistantPhone, "AssistantPhone");
    // A number with no known type goes to the first free field of business and home, and to
    // OtherPhone after that.
    if (!f.BusinessPhone[0])
        return field(f.BusinessPhone, "BusinessPhone");
    if (!f.HomePhone[0])
        return field(f.HomePhone, "HomePhone");
    return field(f.OtherPhone, "OtherPhone");
}

// Stores the address in the first empty field of five. `put` returns true once it has written, and
// the || chain then stops, so later fields are not touched.
void storeEmail(ItemFields &f, std::string_view address) {
    auto put = [&](auto &field) {
        if (field[0])
            return false;
        qp::record::setText(field, address);
        return true;
    };
    if (put(f.EmailAddress) || put(f.EmailAddress2) || put(f.EmailAddress3) || put(f.EmailAddress4) ||
        put(f.EmailAddress5))
        return;
    logDropped("e-mail address (five kept already)", address);
}

void storeAddress(ItemFields &f, std::string_view line, std::string_view value) {
    // The three groups refer to the record's own fields in one common order, so the test and the
    // write below are the same code for whichever group is chosen.
    AddressFields home{f.HomeStreet, f.HomeStreet2, f.HomeCity, f.HomeState, f.HomePostalCode, f.HomeCountry};
    AddressFields work{f.BusinessStreet, f.BusinessStreet2,    f.BusinessCity,
                       f.BusinessState,  f.BusinessPostalCode, f.BusinessCountry};
    AddressFields other{f.OtherStreet, f.OtherStreet2, f.OtherCity, f.OtherState, f.OtherPostalCode, f.OtherCountry};
    const char *name = "other";
    AddressFields *group = &other;
    // Only the first parameter is looked at: "ADR;TYPE=HOME;PREF:" is a home address, while
    // "ADR;PREF;TYPE=HOME:" goes to the other group.
    if (startsWithAny(line, {"ADR;HOME", "ADR;TYPE=HOME"})) {
        group = &home;
        name = "home";
    } else if (startsWithAny(line, {"ADR;WORK", "ADR;TYPE=WORK"})) {
        group = &work;
        name = "business";
    }
    // Every other ADR (OTHER, PREF, no type or a type of the client's own)
    // fills the other address.
    if (group->street[0] || group->street2[0] || group->city[0] || group->state[0] || group->postalCode[0] ||
        group->country[0]) {
        // A second address of a kind is dropped whole, even where the first left parts empty, so
        // that two addresses are not mixed in one group.
        logDropped((std::string(name) + " address (filled already)").c_str(), value);
        return;
    }
    ReadVCardAddress(value, *group);
}

// Step 3 of a card: a card without first and last name takes them from its
// display name.
void namesFromDisplayName(ItemFields &f, const std::string &currentName) {
    // One of the two names is enough to leave both alone; an N line takes precedence over a guess
    // from the display name.
    if (f.FirstName[0] || f.LastName[0] || currentName.empty())
        return;
    char first[QP_NAME_BUFFER] = "", last[QP_NAME_BUFFER] = "", converted[QP_NAME_BUFFER] = "";
    com_NameConvert(currentName.c_str(), "/fn/ln", first, last, converted, nullptr);
    qp::record::setText(f.FirstName, first);
    // When no separate last name comes out, the whole converted text goes into LastName, so the
    // card does not end up with a first name only.
    qp::record::setText(f.LastName, last[0] ? last : converted);
}

// One property line of step 2.9 and what it is read with.
struct CardLine {
    ToolkitState &state;
    VCardLineReader &reader;
    MessageRecord &record;
    CardState &card;
    ItemFields &f;
    // A view into the VCardLine that parseVCard owns. ReadVCardValue reads ahead into the reader's
    // spare line instead, so this view stays valid while a handler runs.
    std::string_view line;
    bool semicolonCut;
};

// Splits the value at ";" into last, first, middle, prefix and suffix. "Doe;Jane;;Dr." sets
// LastName "Doe", FirstName "Jane", an empty MiddleName and NamePrefix "Dr.", then stops, so
// Suffix is not written. A group card stores none of them.
void readName(CardLine &c) {
    std::string value = ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut);
    if (c.card.group)
        return;
    ItemFields &f = c.f;
    Field *parts[] = {&f.LastName, &f.FirstName, &f.MiddleName, &f.NamePrefix, &f.Suffix};
    std::string_view rest = value;
    for (Field *part : parts) {
        std::string_view piece = cutAt(rest, ';');
        qp::record::setText(*part, utf8Head(piece, kNameLimit));
        // A piece as long as the rest means no ";" was left. The test also keeps remove_prefix
        // below within the text, since it skips one character past the piece.
        if (piece.size() == rest.size())
            break;
        rest.remove_prefix(piece.size() + 1);
    }
}

void readCategories(CardLine &c) {
    std::string value = ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut);
    // The record separates categories with ";", so "red,blue" is stored as "red;blue".
    for (char &ch : value)
        if (ch == ',')
            ch = ';';
    qp::record::setText(c.f.Categories, value);
}

// These five take the text after the colon straight from the line, which parseVCard has already
// unfolded. Without ReadVCardValue, backslash pairs other than those ReadVCardLine resolves stay
// in the stored text.
void readManager(CardLine &c) { qp::record::setText(c.f.ManagerName, afterColon(c.line)); }
void readAssistant(CardLine &c) { qp::record::setText(c.f.AssistantName, afterColon(c.line)); }
void readSpouse(CardLine &c) { qp::record::setText(c.f.Spouse, afterColon(c.line)); }
void readUid(CardLine &c) { qp::record::setText(c.f.MessageId, afterColon(c.line)); }
void readUrl(CardLine &c) { qp::record::setText(c.f.WebPage, afterColon(c.line)); }

void readBirthday(CardLine &c) {
    std::string birthday = birthdayText(afterColon(c.line));
    // A date that cannot be read leaves the field as it was instead of emptying it.
    if (!birthday.empty())
        qp::record::setText(c.f.Birthday, birthday);
}

// The property is recognised but its value is read and discarded.
void readData(CardLine &c) { (void)ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut); }

void readEmail(CardLine &c) {
    std::string value = ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut);
    if (c.card.list) {
        // In a distribution list the value is a blank-separated list of addresses, kept until
        // END:X-DL-ITEM turns it into members. A further EMAIL in the same entry replaces it.
        c.card.listAddresses = value;
        return;
    }
    NameAndAddress split = SplitNameAddress(value);
    // Only the bracketed form carries a name; a bare address must not wipe the display name an FN
    // line gave.
    if (split.hadBrackets)
        c.card.currentName = limited(split.name, kNameLimit);
    if (split.address.find('@') != std::string::npos)
        storeEmail(c.f, split.address);
}

// Of three "TEL;WORK" lines the first fills BusinessPhone and the second BusinessPhone2; the third
// is offered BusinessPhone2 again, finds it filled and is logged as dropped. The length is cut to
// size - 1 to leave room for the NUL.
void readTelephone(CardLine &c) {
    std::string_view number = afterColon(c.line);
    PhoneField field = phoneField(c.f, c.line);
    if (field.text[0])
        logDropped((std::string("telephone number (") + field.name + " filled already)").c_str(), number);
    else
        copyToBuffer(field.text, field.size, utf8Head(number, field.size - 1));
}

void readOrganisation(CardLine &c) {
    std::string value = ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut);
    std::size_t semicolon = value.find(';');
    // Without a ";" the count is npos and the whole value is the company. "Firm;Sales;East" gives
    // Company "Firm" and Department "Sales;East", as only the first ";" splits.
    qp::record::setText(c.f.Company, std::string_view(value).substr(0, semicolon));
    if (semicolon != std::string::npos)
        qp::record::setText(c.f.Department, std::string_view(value).substr(semicolon + 1));
}

void readTitle(CardLine &c) {
    qp::record::setText(c.f.Title, ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut));
}

void readNote(CardLine &c) {
    std::string value = ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut);
    // The note goes into the host's buffer, not the record, and only when the host supplied one.
    // readCardLine empties that buffer at BEGIN.
    if (c.state.settings.ContactNoteText)
        copyToBuffer(c.state.settings.ContactNoteText, kContactNoteTextSize, utf8Head(value, kContactNoteTextSize - 1));
}

void readAddress(CardLine &c) { storeAddress(c.f, c.line, ReadVCardValue(c.state, c.reader, c.line, c.semicolonCut)); }

// The properties of step 2.9, each with the line beginnings that name it
// (in any case); the first whose beginning the line has takes it.
struct CardProperty {
    // An empty second entry means there is no other spelling. The first must not be empty, because
    // readCardLine tests it without a check and an empty prefix matches any line.
    std::string_view prefixes[2];
    void (*read)(CardLine &);
};

// The ":" or ";" belongs to each prefix, which keeps "N:" from taking a "NOTE:" line. A new
// property needs only a row and a handler, since the letter index is built from this table; FN,
// NAME and MEMBER are dealt with in readCardLine before the table is used.
constexpr CardProperty kCardProperties[] = {
    {{"N:", "N;"}, readName},
    {{"CATEGORIES:", "CATEGORIES;"}, readCategories},
    {{"MANAGER:", "X-LOTUS-MANAGER:"}, readManager},
    {{"ASSISTANT:", "X-LOTUS-ASSISTANT:"}, readAssistant},
    {{"SPOUSE:", "X-LOTUS-SPOUSE:"}, readSpouse},
    {{"UID:", ""}, readUid},
    {{"URL:", "URL;"}, readUrl},
    {{"BDAY:", "BDAY;"}, readBirthday},
    {{"DATA:", ""}, readData},
    {{"EMAIL:", "EMAIL;"}, readEmail},
    {{"TEL:", "TEL;"}, readTelephone},
    {{"ORG:", "ORG;"}, readOrganisation},
    {{"TITLE:", "TITLE;"}, readTitle},
    {{"NOTE:", "NOTE;"}, readNote},
    {{"ADR:", "ADR;"}, readAddress},
};

// The properties a line can name, by its first letter in lower case:
// indexes into kCardProperties, in the table's order.
struct CardPropertyIndex {
    std::vector<unsigned char> byFirstLetter[256];
};

const CardPropertyIndex &cardPropertyIndex() {
    static_assert(std::size(kCardProperties) <= 256, "property indexes are bytes");
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe, and the index is only read later.
    static const CardPropertyIndex index = [] {
        CardPropertyIndex built;
        unsigned char number = 0;
        for (const CardProperty &property : kCardProperties) {
            for (std::string_view prefix : property.prefixes) {
                // An empty prefix has no first letter to file it under.
                if (prefix.empty())
                    continue;
                auto &entries = built.byFirstLetter[static_cast<unsigned char>(lowerAscii(prefix[0]))];
                // "N:" and "N;" share a letter, so without this test the property would be listed
                // twice. "MANAGER:" and "X-LOTUS-MANAGER:" differ and are listed under both "m"
                // and "x". For "n" the result is 0 and 13, the rows of N and NOTE.
                if (entries.empty() || entries.back() != number)
                    entries.push_back(number);
            }
            ++number;
        }
        return built;
    }();
    return index;
}

// One logical line of the card (steps 2.1 to 2.9).
void readCardLine(ToolkitState &state, VCardLineReader &reader, MessageRecord &record, CardState &card,
                  std::string_view line, bool semicolonCut) {
    ItemFields &f = record.Fields;
    // parseVCard removes the prefix only for its own BEGIN and END tests and passes the full line,
    // so it is removed again here.
    line = withoutItemPrefix(line);
    // Every marker below begins with a letter of its own: a line is
    // compared only with those that begin as it does.
    const char first = line.empty() ? '\0' : lowerAscii(line[0]);

    // The reset has to come before anything of the card is stored. There is no return, because
    // "BEGIN:VGROUP" must also reach the group test below.
    if (first == 'b' && startsWithAny(line, {"BEGIN:VCARD", "BEGIN:VGROUP"})) {
        com_ResetObject(&record);
        card.currentName.clear();
        // A card without a NOTE must not keep the previous card's.
        if (state.settings.ContactNoteText)
            state.settings.ContactNoteText[0] = '\0';
    }
    if ((first == 'b' || first == 'k' || first == 'x') &&
        startsWithAny(line, {"BEGIN:VGROUP", "KIND:group", "X-KIND:group"})) {
        card.group = true;
        // vCard sets no order: an FN read before KIND names the group.
        if (!card.currentName.empty() && qp::record::text(f.Title).empty())
            qp::record::setText(f.Title, card.currentName);
    }
    // Besides marking a group, this changes how later lines are read: NAME then names an entry
    // instead of the group, and EMAIL fills listAddresses.
    if (first == 'x' && startsWithNoCase(line, "X-DL:TRUE"))
        card.group = card.list = true;
    // Falls through on purpose: the NAME branch further down also makes the value the current
    // name.
    if (first == 'n' && startsWithNoCase(line, "NAME:") && !card.list)
        qp::record::setText(f.Title, utf8Head(line.substr(5), kRecipientTextLimit));

    if ((first == 'm' || first == 'x') && startsWithAny(line, {"MEMBER:", "MEMBER;", "X-MEMBER:", "X-MEMBER;"})) {
        // A member without CN= must not inherit the name of the one before it.
        card.currentName.clear();
        std::string address = limited(afterColon(line), kRecipientTextLimit);
        if (std::size_t cn = findNoCase(line, "CN="); cn != std::string_view::npos) {
            std::string_view name = line.substr(cn + 3);
            // The name ends at the next parameter or at the value, so CN="Jane Doe":mailto:...
            // yields the quoted name, and removeQuotes takes off the quotes. With neither
            // character the rest of the line is taken.
            name = name.substr(0, name.find_first_of(";:"));
            card.currentName = removeQuotes(name);
        }
        if (startsWithNoCase(address, "mailto:"))
            address.erase(0, 7);
        card.memberAddress = SplitNameAddress(address).address;
        addMember(state, record, card.currentName, card.memberAddress);
        return;
    }
    // Closes one X-DL entry and turns what NAME, EMAIL or MEMBER lines left in `card` into
    // recipients. Outside a group card the line has no effect.
    if (first == 'e' && startsWithNoCase(line, "END:X-DL-ITEM")) {
        if (!card.group)
            return;
        if (!card.memberAddress.empty()) {
            addMember(state, record, card.currentName, cutAt(card.memberAddress, ' '));
        } else {
            // Hides the outer `first`, the line's first letter, within this block. Only the first
            // address gets the entry's name: name "Sales" with addresses "a b" adds "Sales" for a,
            // and "b" for b.
            bool first = true;
            std::string_view rest = card.listAddresses;
            while (!rest.empty()) {
                rest = skipBlanks(rest);
                std::string_view address = cutAt(rest, ' ');
                rest.remove_prefix(address.size());
                // Blanks at the end of the list leave an empty piece, which is not a member.
                if (address.empty())
                    continue;
                std::string_view name =
                    first && !card.currentName.empty() ? std::string_view(card.currentName) : address;
                addMember(state, record, name, address);
                first = false;
            }
        }
        // All three are cleared so that the next entry does not pick up a name or address from
        // this one.
        card.currentName.clear();
        card.memberAddress.clear();
        card.listAddresses.clear();
        return;
    }
    if (first == 'n' && (startsWithNoCase(line, "NAME:") || startsWith(line, "NAME;"))) {
        card.currentName = limited(ReadVCardValue(state, reader, line, semicolonCut), kNameLimit);
        return;
    }
    // An FN line without a colon has no value and is left to the table below, which has no entry
    // for it.
    if (first == 'f' && (startsWithNoCase(line, "FN:") || startsWith(line, "FN;")) &&
        line.find(':') != std::string_view::npos) {
        std::string name = limited(ReadVCardValue(state, reader, line, semicolonCut), kNameLimit);
        // Anything from the first "=" on is left out of the name, so "Jane=x" becomes "Jane".
        card.currentName = std::string(cutAt(name, '='));
        // Covers the FN that comes after KIND; the FN that comes before it is handled where the
        // group flag is set.
        if (card.group)
            qp::record::setText(f.Title, card.currentName);
        return;
    }

    // The cast keeps a byte above 127 from becoming a negative index. An empty line looks up slot
    // 0, which holds no property, so nothing is read.
    const auto &properties = cardPropertyIndex().byFirstLetter[static_cast<unsigned char>(first)];
    CardLine current{state, reader, record, card, f, line, semicolonCut};
    for (const unsigned char index : properties) {
        const CardProperty &property = kCardProperties[index];
        if (startsWithNoCase(line, property.prefixes[0]) ||
            (!property.prefixes[1].empty() && startsWithNoCase(line, property.prefixes[1]))) {
            property.read(current);
            return;
        }
    }
}

} // namespace

// Text without "<" is returned unchanged as the address, with hadBrackets false so that the caller
// can tell "no name given" from "empty name". When the ">" is missing, everything after the "<" is
// the address.
NameAndAddress SplitNameAddress(std::string_view text) {
    NameAndAddress out;
    std::size_t open = text.find('<');
    if (open == std::string_view::npos) {
        out.address = std::string(text);
        return out;
    }
    out.hadBrackets = true;
    std::string_view rest = text.substr(open + 1);
    out.address = std::string(cutAt(rest, '>'));
    // cutAt returns a view into the temporary string from removeQuotes, which lives only to the
    // end of this statement. The copy into std::string must therefore stay in the same expression.
    out.name = std::string(cutAt(removeQuotes(trimTrailingBlanks(text.substr(0, open))), '"'));
    return out;
}

// Splits the value into box, extended part, street, city, state, postal code and country. Missing
// parts are written as empty texts and anything after the seventh is ignored. The fields must be
// empty on entry, as storeAddress ensures, because street2 is read back below.
void ReadVCardAddress(std::string_view value, AddressFields fields) {
    std::string parts[7];
    std::string_view rest = value;
    for (std::string &part : parts) {
        std::string_view piece = cutAt(rest, ';');
        part = limited(piece, kAddressPartLimit);
        if (piece.size() == rest.size())
            break;
        rest.remove_prefix(piece.size() + 1);
    }
    const std::string &box = parts[0], &extended = parts[1], &street = parts[2];
    qp::record::setText(fields.street, street);
    qp::record::setText(fields.city, parts[3]);
    qp::record::setText(fields.state, parts[4]);
    qp::record::setText(fields.postalCode, parts[5]);
    qp::record::setText(fields.country, parts[6]);
    // A post box takes the first street line and moves the street to the second. "PO 9;Floor
    // 2;High Street" ends as street "PO 9" and street2 "High Street Floor 2"; without the box it
    // is street "High Street" and street2 "Floor 2".
    if (!box.empty()) {
        qp::record::setText(fields.street2, street);
        qp::record::setText(fields.street, box);
    }
    if (!extended.empty()) {
        std::string second(qp::record::text(fields.street2));
        second = second.empty() ? extended : second + " " + extended;
        // Two parts of 125 bytes and the blank make 251, one more than kSecondStreetLimit, so the
        // joined text is cut once more.
        qp::record::setText(fields.street2, utf8Head(second, kSecondStreetLimit));
    }
}

int parseVCard(ToolkitState &state, MessageRecord &record, std::FILE *file, int &groupFlag) {
    if (!file)
        return 1;
    // This view lasts for one card. A caller that reads several can keep its own and use the
    // FileView overload.
    FileView view(file);
    return parseVCard(state, record, view, groupFlag);
}

// Reads one card. Returns 0 when an END line or the next card's BEGIN closes it, and 1 when the
// file ends first; in that case the record still holds what was read. groupFlag is written only
// once a BEGIN has been found.
int parseVCard(ToolkitState &state, MessageRecord &record, FileView &view, int &groupFlag) {
    if (!view.file())
        return 1;
    VCardLineReader reader(view);
    // Up to the next "BEGIN:", noting the markers of the text before it.
    for (;;) {
        auto raw = reader.readPhysicalLine();
        if (!raw)
            return 1;
        // Both markers are tested before the search for BEGIN, so they also count when they stand
        // on that same line. The quoted-printable flag ends with this reader, while SourceIsUtf8
        // is set in the shared state and is not set back here.
        if (containsNoCase(*raw, "quoted-printable"))
            reader.quotedPrintable = true;
        if (namesUtf8(*raw))
            state.settings.SourceIsUtf8 = true;
        if (std::size_t begin = raw->find("BEGIN:"); begin != std::string::npos) {
            // Text before "BEGIN:" is cut off and the start moves with it: a line at 100 with
            // BEGIN at offset 3 is handed back as starting at 103. An unknown start stays -1,
            // which rewind refuses.
            reader.pushBack(raw->substr(begin), reader.lastStart() < 0 ? -1 : reader.lastStart() + long(begin));
            break;
        }
    }

    CardState card;
    int result = 1;
    // False only for the first line, the BEGIN pushed back above; without it that line would be
    // taken for the next card's and end the loop at once.
    bool begun = false;
    VCardLine line;
    while (ReadVCardLine(state, reader, line) == 0) {
        // The END line is tested before anything is read after it: the
        // file must stand at the next card when this call returns.
        std::string_view text = withoutItemPrefix(line.text);
        const char first = text.empty() ? '\0' : lowerAscii(text[0]);
        // A card that lacks its END line ends at the next card's BEGIN,
        // which the next call reads (from where the file is set back to; a
        // file that cannot be set back loses that line).
        if (begun && first == 'b' && startsWithAny(text, {"BEGIN:VCARD", "BEGIN:VGROUP"})) {
            reader.rewind(line.start);
            result = 0;
            break;
        }
        begun = true;
        if (first == 'e' && (startsWithNoCase(text, "END:VCARD") || startsWithNoCase(text, "END:VGROUP"))) {
            if (startsWithNoCase(text, "END:VGROUP"))
                card.group = true;
            result = 0;
            break;
        }
        // Comes after the END test because unfolding reads ahead to the first line that is not
        // folded, which after END would belong to the next card.
        unfoldVCardLine(state, reader, line);
        readCardLine(state, reader, record, card, line.text, line.semicolonCut);
    }
    // Waits until all lines are read, since N and FN may come in either order.
    namesFromDisplayName(record.Fields, card.currentName);
    groupFlag = card.group ? 1 : 0;
    return result;
}

int ParseVCard(MessageRecord *record, std::FILE *file, int *groupFlag) {
    if (!record || !file)
        return 1;
    // parseVCard leaves the flag alone when it finds no BEGIN, so starting from the caller's value
    // hands it back unchanged. A null groupFlag is allowed.
    int group = groupFlag ? *groupFlag : 0;
    int result = parseVCard(toolkitState(), *record, file, group);
    if (groupFlag)
        *groupFlag = group;
    return result;
}

int ParseVCard(MessageRecord *record, FileView &view, int *groupFlag) {
    if (!record || !view.file())
        return 1;
    // Same handling of the flag as in the overload above, with the caller's own view keeping its
    // position between calls.
    int group = groupFlag ? *groupFlag : 0;
    int result = parseVCard(toolkitState(), *record, view, group);
    if (groupFlag)
        *groupFlag = group;
    return result;
}

} // namespace qp::toolkit
