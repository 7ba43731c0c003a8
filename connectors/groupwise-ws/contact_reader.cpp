// The address-book reader.
#include "connectors/groupwise-ws/contact_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/answer_substitution.h"
#include "connectors/groupwise-ws/categories.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/item_folder_run.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/translate_first_checks.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Entries of one address book are fetched one at a time into a work file, parsed into the shared
// message record and passed to an item loop that writes them. AddressBookReader::run walks the
// book's ids and calls readEntry for each; readEntry begins an item, fetches its answer, has
// ParseContact fill the record, and then either drops or finishes the item. ParseContact reads the
// answer line by line, with a tag on one line and its value on the next, so each helper must
// consume exactly the lines of its own element. ContactChecks supplies the tests the loop applies
// before writing.
constexpr std::size_t kItemLineLimit = 1999;
constexpr std::size_t kTextLimit = 255;
constexpr std::size_t kMemberTextLimit = 250;
// The notes text takes further comment lines while it holds at most this
// many characters.
constexpr std::size_t kNotesFillLimit = 31743;

// Cuts to at most `limit` bytes without splitting a UTF-8 character. A byte of the form 10xxxxxx
// at the cut means a character began earlier, so the cut moves back to that character's first
// byte. For "a" followed by a two-byte letter and limit 2, text[2] is such a byte, n drops to 1
// and only "a" stays.
void cutText(std::string &text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

// The array reference lets the compiler supply the field's size, so this works only with real char
// arrays and not with pointers.
template <std::size_t N>
void setValue(char (&field)[N], std::string value, std::size_t limit = kTextLimit) {
    // The smaller of the two limits applies, and N - 1 leaves room for the terminating zero.
    // Callers that pass SIZE_MAX are therefore bound by the field size alone; the others also stop
    // at 255 bytes.
    cutText(value, limit < N - 1 ? limit : N - 1);
    (void)record::setText(field, value);
}

// Each call moves the file position, so it must be made once per value.
std::string value(std::FILE *answer) { return readAnswerValue(answer, kItemLineLimit); }

// A start tag of `element` with or without attributes ("<gwt:member>",
// "<gwt:member xsi:type=...>"), not that of a longer name.
bool opens(const std::string &line, const char *element) {
    const std::size_t n = std::strlen(element);
    if (!startsWithNoCase(line, element))
        return false;
    // The character after the element name decides: "<gwt:member>" and "<gwt:member xsi:type=...>"
    // match, while "<gwt:members>" has an "s" there and does not.
    return line.size() > n && (line[n] == ' ' || line[n] == '>');
}

// The birthday "year-month-day" as "month/day/year", or "" outside the
// years 1901 to 2099.
std::string birthdayText(const std::string &text) {
    int year = 0, month = 0, day = 0;
    // All three numbers must convert. Text after the day is ignored, so "1970-05-17T00:00:00"
    // still gives "05/17/1970".
    if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3)
        return "";
    if (year < 1901 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31)
        return "";
    char out[32];
    std::snprintf(out, sizeof out, "%02d/%02d/%d", month, day, year);
    return out;
}

// Splits a street at its first line break ("#xA;" as GroupWise writes
// it, or the line feed that reference decodes to): the first line, and
// the second line up to a further break.
void splitStreet(const std::string &street, std::string &first, std::string &second) {
    // Finds the nearer of the two break forms at or after `from` and sets `length` to the
    // characters it takes up: 1 for a line feed, 4 for "#xA;". With neither present it returns
    // npos, and the length then has no meaning.
    auto breakAt = [&](std::size_t from, std::size_t &length) {
        const std::size_t reference = street.find("#xA;", from);
        const std::size_t feed = street.find('\n', from);
        if (feed != std::string::npos && (reference == std::string::npos || feed < reference)) {
            length = 1;
            return feed;
        }
        length = 4;
        return reference;
    };
    std::size_t length = 0;
    const std::size_t at = breakAt(0, length);
    // A street of one line must also clear `second`, or the caller's old text would remain.
    if (at == std::string::npos) {
        first = street;
        second.clear();
        return;
    }
    first = street.substr(0, at);
    const std::size_t from = at + length;
    std::size_t further = 0;
    const std::size_t end = breakAt(from, further);
    // "Main St", "Suite 4" and "Rear" joined by line feeds give "Main St" and "Suite 4"; whatever
    // follows the second break is dropped.
    second = street.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

enum class AddressKind { Office, Home, Other };

// Consumes everything up to the closing address tag, or to the end of the answer. This keeps the
// address's inner elements away from the main loop in ParseContact.
void readAddress(std::FILE *answer, AddressKind kind, ItemFields &fields) {
    std::string line;
    while (readAnswerLine(answer, kItemLineLimit, line) && !equalsNoCase(line, "</gwt:address>")) {
        // An address of another kind is still read to its end, with its lines thrown away.
        // Returning at once would leave those lines for the caller to interpret.
        if (kind == AddressKind::Other)
            continue;
        const bool office = kind == AddressKind::Office;
        if (equalsNoCase(line, "<gwt:streetAddress>")) {
            std::string first, second;
            splitStreet(value(answer), first, second);
            if (office) {
                // Both street fields are set each time, so a one-line street empties the second
                // field.
                setValue(fields.BusinessStreet, first, SIZE_MAX);
                setValue(fields.BusinessStreet2, second, SIZE_MAX);
            } else {
                setValue(fields.HomeStreet, first, SIZE_MAX);
                setValue(fields.HomeStreet2, second, SIZE_MAX);
            }
        } else if (equalsNoCase(line, "<gwt:city>")) {
            // Only the chosen branch of the conditional runs, so the value is read once although
            // the call appears twice. The same holds for the elements below.
            office ? setValue(fields.BusinessCity, value(answer), SIZE_MAX)
                   : setValue(fields.HomeCity, value(answer), SIZE_MAX);
        } else if (equalsNoCase(line, "<gwt:state>")) {
            office ? setValue(fields.BusinessState, value(answer), SIZE_MAX)
                   : setValue(fields.HomeState, value(answer), SIZE_MAX);
        } else if (equalsNoCase(line, "<gwt:postalCode>")) {
            office ? setValue(fields.BusinessPostalCode, value(answer), SIZE_MAX)
                   : setValue(fields.HomePostalCode, value(answer), SIZE_MAX);
        } else if (equalsNoCase(line, "<gwt:country>")) {
            office ? setValue(fields.BusinessCountry, value(answer), SIZE_MAX)
                   : setValue(fields.HomeCountry, value(answer), SIZE_MAX);
        }
    }
}

// The phone number after a "<gwt:phone ...>" line, into the field its
// words name; the number is dropped when none applies.
void readPhone(std::FILE *answer, const std::string &line, ItemFields &fields) {
    // The number is read before its kind is known, so its line is consumed even when no field
    // takes it.
    const std::string number = value(answer);
    auto has = [&](const char *word) { return findNoCase(line, word) != std::string::npos; };
    // The first word found wins, so the order matters: a tag line holding both "Fax" and "Office"
    // fills the fax field, not the office phone.
    if (has("Pager"))
        setValue(fields.Pager, number, SIZE_MAX);
    else if (has("Fax"))
        setValue(fields.BusinessFax, number, SIZE_MAX);
    else if (has("Mobile"))
        setValue(fields.MobilePhone, number, SIZE_MAX);
    else if (has("Office"))
        setValue(fields.BusinessPhone, number, SIZE_MAX);
    else if (has("Home"))
        setValue(fields.HomePhone, number, SIZE_MAX);
}

// Fills the first free of the three address fields. Only a repeat of the first address is
// recognised, and once all three are taken a further address is dropped.
void addEmail(std::string address, ItemFields &fields) {
    // Cleaning comes before the comparison, so the cleaned form is what is compared and stored.
    CleanAddress(address);
    if (address == record::text(fields.EmailAddress))
        return;
    if (record::text(fields.EmailAddress).empty())
        setValue(fields.EmailAddress, address);
    else if (record::text(fields.EmailAddress2).empty())
        setValue(fields.EmailAddress2, address);
    else if (record::text(fields.EmailAddress3).empty())
        setValue(fields.EmailAddress3, address);
}

// One list member, up to "</gwt:member>"; false when the record could not
// take it.
bool readMember(std::FILE *answer, MessageRecord &record) {
    // Name and address are local to the call, so a member without one of them gets an empty text
    // and not the previous member's value.
    std::string name, address, line;
    while (readAnswerLine(answer, kItemLineLimit, line) && !equalsNoCase(line, "</gwt:member>")) {
        if (equalsNoCase(line, "<gwt:name>")) {
            name = value(answer);
            cutText(name, kMemberTextLimit);
        } else if (equalsNoCase(line, "<gwt:email>")) {
            address = value(answer);
            cutText(address, kMemberTextLimit);
        }
    }
    com_Log("debug: membername=%s, email=%s", name.c_str(), address.c_str());
    ItemFields &fields = record.Fields;
    const int count = fields.RecipientCount;
    // The limit is tested first, so no recipient is allocated once the list is full. The caller
    // counts a false result as a dropped member and reads on, since this member's lines have
    // already been consumed.
    if (count >= kMaxListMembers || com_AllocRecip(&record) != 1)
        return false;
    // The new recipient sits at the old count. The count is raised only after the slot is filled,
    // so it covers finished members only.
    RecipientRecord &member = *record.Recipients[count];
    (void)record::setText(member.Name, name);
    (void)record::setText(member.Address, address);
    member.Type = RecipTo;
    member.Status = 0;
    fields.RecipientCount = count + 1;
    return true;
}

} // namespace

// Fills the record from one stored answer in a single pass, then derives the fields that depend on
// the whole entry. The result keeps isEntry false when the answer cannot be opened or holds
// nothing that identifies a person or list.
ContactResult ParseContact(const GwsState &state, MessageRecord &record, const std::string &answerPath) {
    ContactResult result;
    ItemFields &fields = record.Fields;
    fields.MsgUnRead = 1;
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("QP Warning: cannot open the address-book answer %s: %s", answerPath.c_str(), std::strerror(errno));
        return result;
    }
    std::string notes, categories, line;
    bool list = false;
    while (readAnswerLine(answer, kItemLineLimit, line)) {
        if (equalsNoCase(line, "<gwt:name>") || equalsNoCase(line, "<gwt:displayName>")) {
            // Both tags feed one field, so the later one in the answer stands.
            setValue(fields.DisplayName, value(answer));
        } else if (equalsNoCase(line, "<gwt:firstName>")) {
            setValue(fields.FirstName, value(answer));
        } else if (equalsNoCase(line, "<gwt:lastName>")) {
            setValue(fields.LastName, value(answer));
        } else if (startsWithNoCase(line, "<gwt:organization ") || equalsNoCase(line, "<gwt:organization>")) {
            setValue(fields.Company, value(answer));
        } else if (equalsNoCase(line, "<gwt:department>")) {
            setValue(fields.Department, value(answer));
        } else if (equalsNoCase(line, "<gwt:title>")) {
            setValue(fields.Title, value(answer));
        } else if (equalsNoCase(line, "<gwt:website>")) {
            setValue(fields.WebPage, value(answer));
        } else if (equalsNoCase(line, "<gwt:category>")) {
            (void)appendCategoryName(state.categories, value(answer), categories);
            (void)record::setText(fields.Categories, categories);
        } else if (equalsNoCase(line, "<gwt:birthday>")) {
            (void)record::setText(fields.Birthday, birthdayText(value(answer)));
        } else if (equalsNoCase(line, "<gwt:email>")) {
            addEmail(value(answer), fields);
        } else if (startsWithNoCase(line, "<gwt:emailList ")) {
            // The primary address goes straight into the first address field, replacing what is
            // there. If the same address then comes as an email element, addEmail sees the match
            // and does not store it twice.
            const std::size_t at = line.find("primary=\"");
            if (at != std::string::npos) {
                // The 9 is the length of the searched text, up to and including its opening quote.
                // Without a closing quote the rest of the line is taken.
                const std::size_t from = at + 9;
                const std::size_t end = line.find('"', from);
                setValue(fields.EmailAddress, line.substr(from, end == std::string::npos ? end : end - from));
            }
        } else if (startsWithNoCase(line, "<gwt:phone ")) {
            readPhone(answer, line, fields);
        } else if (startsWithNoCase(line, "<gwt:address ")) {
            // "Home" is tested first and rules out "Office", so an address line holding both words
            // is a home address.
            const bool home = findNoCase(line, "Home") != std::string::npos;
            const bool office = !home && findNoCase(line, "Office") != std::string::npos;
            readAddress(answer, office ? AddressKind::Office : home ? AddressKind::Home : AddressKind::Other, fields);
        } else if (equalsNoCase(line, "<gwt:comment>")) {
            while (readAnswerLine(answer, kItemLineLimit, line) && !equalsNoCase(line, "</gwt:comment>")) {
                // Once the text is full the loop keeps reading but stores nothing, so that the
                // closing comment tag is still found. The test precedes the append: with 31743
                // bytes held, a line of 1100 and its CR LF bring the text to 32845, which is why
                // it is cut again after the loop.
                if (notes.size() > kNotesFillLimit)
                    continue;
                notes += line;
                notes += "\r\n";
            }
        } else if (opens(line, "<gwt:member")) {
            // One member tag is enough to make the entry a list, even if that member could not be
            // stored.
            list = true;
            if (!readMember(answer, record))
                ++result.membersDropped;
        }
    }
    std::fclose(answer);

    if (list) {
        // A list carries its name in Title, where readEntry looks for it when logging. Any title
        // read from the answer is replaced.
        fields.EntryType = 1;
        (void)record::setText(fields.Title, record::text(fields.DisplayName));
    }
    const std::string displayName(record::text(fields.DisplayName));
    if (record::text(fields.EmailAddress).empty() && displayName.find('@') != std::string::npos)
        setValue(fields.EmailAddress, displayName);
    if (record::text(fields.FirstName).empty() && record::text(fields.LastName).empty() && !displayName.empty())
        setValue(fields.LastName, displayName);
    // This runs after the fallbacks, so any display name is enough to pass. An entry with nothing
    // but a phone number or a company does not count as one.
    if (record::text(fields.Title).empty() && record::text(fields.EmailAddress).empty() &&
        record::text(fields.FirstName).empty() && record::text(fields.LastName).empty() && displayName.empty())
        return result;
    // Leaves at most 32767 bytes, one below kContactNotesSize, and does not split a UTF-8
    // character.
    if (notes.size() >= kContactNotesSize)
        cutText(notes, kContactNotesSize - 1);
    std::string workDir = state.session.workDir;
    // com_WriteNotes may write CR LF into an empty text: room for it.
    std::vector<char> text(notes.begin(), notes.end());
    // The three extra bytes hold a CR, an LF and the terminating zero, so the buffer is never
    // empty even without notes.
    text.resize(notes.size() + 3, '\0');
    // The call is made without notes too; a failure is reported only when there was text to lose,
    // and the entry is kept either way.
    if (com_WriteNotes(&record, text.data(), workDir.c_str()) != 1 && !notes.empty())
        com_Log("QP Warning: the comment of the address-book entry %s is not kept", displayName.c_str());
    result.isEntry = true;
    return result;
}

// The id is escaped because it becomes XML text; the view is a fixed constant and goes in as it
// is.
std::string contactItemRequest(const std::string &itemId) {
    return "<m:getItemRequest>\n<id>" + escapedXml(itemId) + "</id>\n<view>" + kContactItemView +
           "</view>\n</m:getItemRequest>\n";
}

namespace {

// The book's name as the entry's categories and address book, the
// addresses translated, then the duplicate test under the book's name.
class ContactChecks : public connector::TranslateFirstChecks {
public:
    // The category names ParseContact collected are overwritten here. Both names and the object
    // type are set before the duplicate test, which therefore sees the final values.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        ItemFields &fields = record.Fields;
        (void)record::setText(fields.Categories, run.folderName);
        (void)record::setText(fields.AddressBookName, run.folderName);
        fields.ObjectType = ObjectContact;
        return translatedDuplicateOrStop(record, run, stopAsked);
    }
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }
};

// Holds what one pass over one book needs. The loop is built from emptyText_ and checks_, and
// members are built in the order of their declaration, so loop_ must stay declared after both.
class AddressBookReader {
public:
    AddressBookReader(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder)
        : state_(state), call_(call), folder_(folder), workDir_(state.session.workDir),
          loop_(itemFolderRun(state, call, folder, readerItemLimit(state), emptyText_), checks_) {}

    AddressBookOutcome run();

private:
    void readEntry(const std::string &id, int position);

    GwsState &state_;
    const ConvertFolderCall &call_;
    const FolderEntry &folder_;
    std::string workDir_;
    char emptyText_[1] = "";
    ContactChecks checks_;
    connector::ItemLoop loop_;
};

// Each path out of this function ends the item begun here exactly once: dropItem after a failed
// fetch or an entry without content, finishItem otherwise. A new early return must do the same.
void AddressBookReader::readEntry(const std::string &id, int position) {
    MessageRecord &record = *call_.record;
    const GwsSwitches &switches = state_.switches;
    // The same file name serves each entry, so an answer has to be parsed before the next one is
    // fetched.
    const std::string answerPath = workDir_ + "abookdata.tmp";
    loop_.beginItem();
    checks_.nextItem();
    // Either debug switch turns on the debug argument of the fetch.
    const int status =
        fetchItemAnswer(state_, contactItemRequest(id), answerPath, switches.mailDebug || switches.conDebug, "abook",
                        "debug: copied Abook getItem response to ");
    if (status != 200) {
        // Never read from the failed answer: the entry is not written.
        com_Log("QP Warning: failed to retrieve abook entry %d, httpResponse=%d", position, status);
        com_Log("QP Warning: address-book entry %d (item %s) of %s is not written", position, id.c_str(),
                folder_.SortName.c_str());
        (void)loop_.dropItem();
        return;
    }
    (void)offerAnswerSubstitution(switches, SubstitutedAnswer::AddressBook, answerPath);

    // The parse must follow the substitution offer, which is given the same path.
    const ContactResult read = ParseContact(state_, record, answerPath);
    ItemFields &fields = record.Fields;
    // The list is still written with the members that fitted; the warning gives both counts.
    if (read.membersDropped > 0)
        com_Log("QP Warning: the list %s keeps %d members; %d more were left out",
                std::string(record::text(fields.DisplayName)).c_str(), static_cast<int>(fields.RecipientCount),
                read.membersDropped);
    if (!read.isEntry) {
        com_Log("Skipping non-contact entry");
        (void)loop_.dropItem();
        return;
    }
    if (switches.logSubjects) {
        // ParseContact puts a list's name in Title, while a person is shown as "Last, First".
        const std::string name = fields.EntryType == 1 ? std::string(record::text(fields.Title))
                                                       : std::string(record::text(fields.LastName)) + ", " +
                                                             std::string(record::text(fields.FirstName));
        com_Log("GroupWise contact name: %s, email=%s, entry_type=%d", name.c_str(),
                std::string(record::text(fields.EmailAddress)).c_str(), static_cast<int>(fields.EntryType));
    }
    (void)loop_.finishItem();
}

// The id listing drives the work and calls readEntry through the lambda with each id and its
// position. If the listing fails, the outcome is returned as the listing left it, and the written
// count is not filled in from the loop.
AddressBookOutcome AddressBookReader::run() {
    AddressBookOutcome outcome;
    com_Log("Converting address book %s", folder_.SortName.c_str());
    if (!readFolderItemIds(state_, folder_, false, loop_, outcome,
                           [this](const std::string &id, int position) { readEntry(id, position); }))
        return outcome;
    outcome.itemsOut = loop_.itemsOut();
    com_Log("Address book %s: %d entries written", folder_.SortName.c_str(), outcome.itemsOut);
    return outcome;
}

} // namespace

// The reader lives for this one call, so counters and checks start afresh for each book.
AddressBookOutcome ConvertAddressBook(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder) {
    AddressBookReader reader(state, call, folder);
    return reader.run();
}

} // namespace qp::gws
