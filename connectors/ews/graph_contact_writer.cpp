// CreateGraphContact and BuildGraphContact.
#include "connectors/ews/graph_contact_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/graph_item_creation.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_json_members.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/json_member.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Turns a contact or distribution-list record into Graph JSON and creates it in the target folder.
// CreateGraphContact has BuildGraphContact produce the request, through buildPerson or buildList
// depending on EntryType, and gives it to a GraphItemCreation together with a journal note and a
// look-up. That look-up is FindGraphContact, which recognises a stored contact by its names and
// first address. The values it compares must therefore be the same ones the builders write, and a
// list is described as a contact with the given name "D-LIST" in each of these places.
constexpr int kWritten = 0;
constexpr int kItemFailed = 1234;
constexpr std::size_t kNotesCharacters = 4096;
constexpr std::size_t kListNotesCharacters = 4000;
constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kNameLimit = 1000;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The number of UTF-8 characters of `text` (a byte that begins no
// character counts as one).
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is the two bytes C3
    // A9 and adds one.
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// `text` cut after `limit` characters, never inside one.
std::string firstCharacters(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Only the first byte of a character can be a cutting point. With a limit of 2, "aéb" has
        // its third character at byte 3, so "aé" is returned whole.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == limit)
            return std::string(text.substr(0, at));
    }
    return std::string(text);
}

// The record's text body through com_ReadNotes ("" for none).
std::string textBody(EwsState &state, MessageRecord &record, const std::string &workDir) {
    std::vector<char> &buffer = state.logon.gNotesBuffer;
    if (buffer.size() < NotesBufferSize)
        buffer.assign(kNotesBufferSize, '\0');
    buffer[0] = '\0';
    (void)com_ReadNotes(&record, buffer.data(), workDir.c_str());
    buffer[NotesBufferSize - 1] = '\0';
    return std::string(buffer.data());
}

// A number of the birthday text (leading blanks skipped); -1 when the
// piece begins with no digit.
int number(std::string_view piece) {
    std::size_t at = 0;
    while (at < piece.size() && piece[at] == ' ')
        ++at;
    // Starts at -1 so that "no digits" differs from a written 0. The cap at 100000 keeps a long
    // run of digits from overflowing int, and such a value still fails the range checks in
    // birthdayMember.
    int value = -1;
    for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at)
        value = std::min((value < 0 ? 0 : value) * 10 + (piece[at] - '0'), 100000);
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    // The table is indexed without a check, so the month must already be known to lie between 1
    // and 12.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "month/day/year" as "1956-07-04T00:00:00Z"; "" (with a "QP Info:" line
// naming the contact) when it names no whole date. A text without '/'
// holds no birthday at all.
std::string birthdayMember(std::string_view text, const std::string &name) {
    const std::size_t first = text.find('/');
    if (first == std::string_view::npos)
        return "";
    const std::size_t second = text.find('/', first + 1);
    const int month = number(text.substr(0, first));
    const int day =
        number(text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    // "7/4/56" has slashes at 1 and 3 and gives month 7, day 4, year 56. Both "7/4" and "7/4/"
    // give year -1, the first for want of a second slash and the second because number finds no
    // digit.
    int year = second == std::string_view::npos ? -1 : number(text.substr(second + 1));
    // A month of 0 or without digits counts as no birthday and is passed over without a log line.
    if (month <= 0)
        return "";
    // Graph's birthday is a whole date: a month and day without a year
    // cannot be given, and a date that does not exist would cost the whole
    // contact.
    if (year < 0) {
        com_Log("QP Info: the birthday \"%s\" of contact \"%s\" has no year; it is not written",
                std::string(text).c_str(), name.c_str());
        return "";
    }
    // Two-digit years up to 20 fall in the 2000s and the others in the 1900s: 20 becomes 2020, 21
    // becomes 1921 and 56 becomes 1956.
    if (year < 100)
        year += year <= 20 ? 2000 : 1900;
    // The month test must come first, because daysInMonth would otherwise read outside its table.
    // Leap years count: 2/29/2000 passes, while 2/29/1900 is refused.
    if (month > 12 || day < 1 || year > 9999 || day > daysInMonth(year, month)) {
        com_Log("QP Info: the birthday \"%s\" of contact \"%s\" is no date; it is not written",
                std::string(text).c_str(), name.c_str());
        return "";
    }
    char member[48];
    std::snprintf(member, sizeof member, "%d-%02d-%02dT00:00:00Z", year, month, day);
    return member;
}

// The two street lines, joined by a line break when the second is there.
std::string street(std::string_view line1, std::string_view line2) {
    std::string text(line1);
    if (!line2.empty())
        text.append("\n").append(line2);
    return text;
}

bool addAddress(cJSON *contact, const char *name, std::string_view street1, std::string_view street2,
                std::string_view city, std::string_view region, std::string_view country, std::string_view postal) {
    // The first street line decides whether the address is written. Leaving it out is no failure,
    // so the result is true; false is kept for a member that could not be added.
    if (street1.empty())
        return true;
    cJSON *address = cJSON_AddObjectToObject(contact, name);
    return address && AddJsonString(address, street(street1, street2), "street") &&
           AddJsonString(address, city, "city") && AddJsonString(address, region, "state") &&
           AddJsonString(address, country, "countryOrRegion") && AddJsonString(address, postal, "postalCode");
}

// An array member of the texts that are not empty; none when all are.
bool addTextArray(cJSON *contact, const char *name, std::string_view first, std::string_view second) {
    if (first.empty() && second.empty())
        return true;
    cJSON *array = cJSON_AddArrayToObject(contact, name);
    if (!array)
        return false;
    // Empty texts are skipped and not written as "", so with only a second phone the array holds
    // that one as its first entry.
    for (std::string_view text : {first, second})
        if (!text.empty() && !cJSON_AddItemToArray(array, cJSON_CreateString(wellFormedText(text).c_str())))
            return false;
    return true;
}

bool addMark(cJSON *item) {
    cJSON *properties = cJSON_AddArrayToObject(item, "singleValueExtendedProperties");
    cJSON *mark = cJSON_CreateObject();
    // The mark belongs to the contact's tree only after it was added. Until then it must be freed
    // here, and cJSON_Delete accepts null when its creation was what failed.
    if (!properties || !mark || !cJSON_AddItemToArray(properties, mark)) {
        cJSON_Delete(mark);
        return false;
    }
    return addTextMember(mark, "id", "String 0x3004") && addTextMember(mark, "value", MigratedMarkerComment);
}

bool buildPerson(EwsState &state, MessageRecord &record, const std::string &workDir, cJSON *contact,
                 const std::string &name) {
    const ItemFields &f = record.Fields;
    using record::text;
    if (!AddJsonString(contact, text(f.FirstName), "givenName") ||
        !AddJsonString(contact, text(f.LastName), "surname") ||
        !AddJsonString(contact, text(f.MiddleName), "middleName"))
        return false;
    // birthdayMember returns "" for a date that Graph would refuse, so a bad birthday costs only
    // itself. The name is passed for its log lines.
    if (!AddJsonString(contact, birthdayMember(text(f.Birthday), name), "birthday"))
        return false;
    if (!AddJsonString(contact, text(f.Title), "jobTitle") || !AddJsonString(contact, text(f.Company), "companyName") ||
        !AddJsonString(contact, text(f.Department), "department") ||
        !AddJsonString(contact, text(f.ManagerName), "manager") ||
        !AddJsonString(contact, text(f.AssistantName), "assistantName") ||
        !AddJsonString(contact, text(f.WebPage), "businessHomePage") ||
        !AddJsonString(contact, text(f.Spouse), "spouseName") ||
        !AddJsonString(contact, text(f.MobilePhone), "mobilePhone"))
        return false;
    // OtherPhone goes out as a home phone, matching ParseGraphContact, which reads the second home
    // phone into that field.
    if (!addTextArray(contact, "businessPhones", text(f.BusinessPhone), text(f.BusinessPhone2)) ||
        !addTextArray(contact, "homePhones", text(f.HomePhone), text(f.OtherPhone)))
        return false;
    // The limit counts characters and not bytes, so notes with accented letters keep their full
    // 4096 characters.
    if (!AddJsonString(contact, firstCharacters(textBody(state, record, workDir), kNotesCharacters), "personalNotes"))
        return false;
    cJSON *addresses = cJSON_AddArrayToObject(contact, "emailAddresses");
    if (!addresses || !AddJsonEmailAddress(addresses, text(f.EmailAddress)) ||
        !AddJsonEmailAddress(addresses, text(f.EmailAddress2)) ||
        !AddJsonEmailAddress(addresses, text(f.EmailAddress3)))
        return false;
    // addAddress takes the country before the postal code. All of these are plain texts, so a
    // swapped pair would compile.
    return addAddress(contact, "homeAddress", text(f.HomeStreet), text(f.HomeStreet2), text(f.HomeCity),
                      text(f.HomeState), text(f.HomeCountry), text(f.HomePostalCode)) &&
           addAddress(contact, "businessAddress", text(f.BusinessStreet), text(f.BusinessStreet2), text(f.BusinessCity),
                      text(f.BusinessState), text(f.BusinessCountry), text(f.BusinessPostalCode));
}

bool buildList(const MessageRecord &record, cJSON *contact) {
    const ItemFields &f = record.Fields;
    // Graph contacts have no member list here, so the list is written as a contact: its title as
    // the surname and its members as lines in the notes.
    if (!addTextMember(contact, "givenName", "D-LIST") || !AddJsonString(contact, record::text(f.Title), "surname") ||
        !addTextMember(contact, "companyName", "See full list in notes"))
        return false;
    std::string notes;
    std::size_t length = 0;
    bool first = true;
    const int count = f.RecipientCount;
    // Bounded by the slot array as well as by the count, since the count could be larger than the
    // number of slots. Empty slots are skipped.
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *member = record.Recipients[i];
        if (!member)
            continue;
        const std::string_view address = record::text(member->Address);
        if (first) {
            first = false;
            // Only the first member's address becomes an e-mail address of the contact. It is also
            // the one firstAddress returns for the look-up. A list without members gets no array
            // at all.
            cJSON *addresses = cJSON_AddArrayToObject(contact, "emailAddresses");
            if (!addresses || !AddJsonEmailAddress(addresses, address))
                return false;
        }
        if (length > kListNotesCharacters)
            continue; // the line that passed the limit was the last one
        std::string line(record::text(member->Name));
        line.append(" <").append(address).append(">\n");
        // Checked before a line is added and not after, so the line that crosses the limit stays
        // whole: at 3990 characters a line of 30 is still added, and at 4020 the next one is not.
        length += characters(line);
        notes += line;
    }
    return AddJsonString(contact, notes, "personalNotes");
}

std::string contactName(const ItemFields &f) {
    // For lists this repeats the "D-LIST" and title that buildList writes, so messages name the
    // contact as it is stored. With an empty first name no blank is put before the last name.
    std::string name(f.EntryType == 1 ? std::string_view("D-LIST") : record::text(f.FirstName));
    const std::string_view last = f.EntryType == 1 ? record::text(f.Title) : record::text(f.LastName);
    if (!last.empty())
        name.append(name.empty() ? "" : " ").append(last);
    return name;
}

// The first address the contact is written with ("" for none).
std::string firstAddress(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    if (f.EntryType == 1) {
        for (int i = 0; i < f.RecipientCount && i < RecordRecipientSlots; ++i)
            if (const RecipientRecord *member = record.Recipients[i]) {
                const std::string_view address = record::text(member->Address);
                // For a list only the first filled slot counts, even when its address has no "@"
                // and a later one does, because buildList takes its e-mail address from that same
                // slot.
                return address.find('@') == std::string_view::npos ? std::string() : std::string(address);
            }
        return "";
    }
    // For a person, addresses without "@" are passed over and the next field is tried.
    for (std::string_view address :
         {record::text(f.EmailAddress), record::text(f.EmailAddress2), record::text(f.EmailAddress3)})
        if (address.find('@') != std::string_view::npos)
            return std::string(address);
    return "";
}

std::string debugCopyPath(const EwsState &state, const char *stem, int number) {
    std::error_code ignored;
    // A folder that cannot be created is not reported here; opening or copying to the path then
    // fails, and the caller deals with that.
    std::filesystem::create_directories(debugFolder(state), ignored);
    return debugFolder(state) + stem + std::to_string(number) + ".js";
}

} // namespace

std::string graphContactNotePath(const EwsState &state) { return journalFolder(state) + "graph-contact.txt"; }

std::string BuildGraphContact(EwsState &state, MessageRecord &record, const std::string &workDir) {
    // The smart pointer owns the whole tree, so the early return after a failed builder also frees
    // what was added until then.
    CjsonPointer contact(cJSON_CreateObject());
    const bool built = contact &&
                       (record.Fields.EntryType == 1
                            ? buildList(record, contact.get())
                            : buildPerson(state, record, workDir, contact.get(), contactName(record.Fields))) &&
                       addMark(contact.get());
    if (!built)
        return "";
    // cJSON_Print allocates its text and returns null on failure. The text is copied before it is
    // released, and a failure ends as "", the same sign as a failed build.
    char *printed = cJSON_Print(contact.get());
    std::string json = printed ? printed : "";
    cJSON_free(printed);
    return json;
}

StoredItem FindGraphContact(EwsState &state, const std::string &contactsUrl, const std::string &givenName,
                            const std::string &surname, const std::string &address, std::string &id) {
    // Only names that are present enter the filter, joined by "and": Ann Lee gives a condition on
    // givenName and one on surname, a contact with just a surname only the second.
    std::string filter;
    for (const auto &[member, value] : {std::pair<const char *, const std::string &>{"givenName", givenName},
                                        std::pair<const char *, const std::string &>{"surname", surname}})
        if (!value.empty())
            filter +=
                (filter.empty() ? "" : " and ") + std::string(member) + " eq " + odataString(wellFormedText(value));
    // The address is searched for only when both names are empty; otherwise it is compared below.
    if (filter.empty() && !address.empty())
        filter = "emailAddresses/any(a:a/address eq " + odataString(wellFormedText(address)) + ")";
    // With neither a name nor an address nothing could identify the contact, so no request is
    // sent.
    if (filter.empty())
        return StoredItem::NotFound;
    RequestUrl url(contactsUrl);
    url.query("$filter", filter).query("$select", "id,givenName,surname,emailAddresses").query("$top", "100");
    const GraphPage page = getGraphPage(state, url.text());
    // Unknown is kept apart from NotFound so that a failed request is not taken as proof that the
    // contact is absent.
    if (page.status != 200 || !page.value()) {
        com_Log("QP Warning: contact \"%s\" cannot be looked up in the target contact folder (HTTP %d)",
                (givenName + " " + surname).c_str(), page.status);
        return StoredItem::Unknown;
    }
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, page.value()) {
        std::string storedGiven, storedSurname, storedAddress, storedId;
        GetJsonMemberString(storedGiven, "givenName", kNameLimit, entry);
        GetJsonMemberString(storedSurname, "surname", kNameLimit, entry);
        GetJsonMemberString(storedAddress, "address", kNameLimit,
                            cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(entry, "emailAddresses"), 0));
        GetJsonMemberString(storedId, "id", kIdLimit, entry);
        // The server's filter is not enough. A search for "Ann" without a surname also returns Ann
        // Lee, and comparing the empty surname with "Lee" rules her out. The expected values go
        // through wellFormedText as they did for the filter, and an entry without an id is useless
        // to the caller.
        if (!storedId.empty() && storedGiven == wellFormedText(givenName) && storedSurname == wellFormedText(surname) &&
            sameSubject(storedAddress, wellFormedText(address))) {
            id = storedId;
            return StoredItem::Found;
        }
    }
    return StoredItem::NotFound;
}

int CreateGraphContact(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    GraphPimWriterValues &values = state.graphPimWriter;
    const ItemFields &f = record->Fields;
    const std::string name = contactName(f);
    const std::string folderId = state.target.gGraphTargetFolderId;
    RequestUrl contacts(graphBase(state, "v1.0"));
    contacts.path("/users").segment(state.logon.gGraphUser);
    // Without a target folder id the contact goes to the user's default contacts folder.
    if (folderId.empty())
        contacts.path("/contacts");
    else
        contacts.path("/contactFolders").segment(folderId).path("/contacts");
    const std::string json = BuildGraphContact(state, *record, workDir);
    // An empty text is the only sign of failure from BuildGraphContact, because even a contact
    // without any fields prints as an object.
    if (json.empty()) {
        com_Log("QP Warning: contact \"%s\": out of memory building its request", name.c_str());
        return kItemFailed;
    }
    if (state.settings.calDebug) {
        const std::string path = debugCopyPath(state, "cont-in", values.gContactCount);
        // The debug copy is optional: if it cannot be opened or written in full, the contact is
        // still created and only the log line is missing.
        if (std::FILE *out = std::fopen(path.c_str(), "wb")) {
            const bool written = std::fwrite(json.data(), 1, json.size(), out) == json.size();
            std::fclose(out);
            if (written)
                com_Log("debug: Graph contact input file saved to %s", path.c_str());
        }
    }
    // The same values that buildList or buildPerson put into the JSON; if they differed, the
    // look-up would not recognise the stored contact.
    const std::string given(f.EntryType == 1 ? std::string_view("D-LIST") : record::text(f.FirstName));
    const std::string surname(f.EntryType == 1 ? record::text(f.Title) : record::text(f.LastName));
    const std::string address = firstAddress(*record);
    GraphItemTarget target;
    target.what = "contact \"" + name + "\"";
    target.where = "the target contact folder";
    target.collectionUrl = contacts.text();
    target.answerPath = workDir + "concreate.tmp";
    target.bodyPath = workDir + "concreate-in.js";
    // Without a journal folder the path stays empty instead of naming a file in the current
    // directory.
    target.notePath = journalFolder(state).empty() ? std::string() : graphContactNotePath(state);
    // The 0x1F between the names keeps pairs apart that would otherwise join alike, such as "Ann"
    // with "Lee Smith" and "Ann Lee" with "Smith". The folder id is part of the note, so the same
    // contact in another folder has a different one.
    target.note = makeGraphMessageNote("contacts " + folderId, address, given + "\x1f" + surname, "");
    const std::string contactsUrl = contacts.text();
    // The lambda holds references to locals of this function, so it may be called only while
    // creation is in use here. It takes contactsUrl and not target.collectionUrl, because target
    // is moved away on the next line.
    target.lookUp = [&](std::string &id) { return FindGraphContact(state, contactsUrl, given, surname, address, id); };
    GraphItemCreation creation(state, std::move(target));
    const GraphItemCreated created = creation.create(json);
    if (created.outcome == GraphCreateOutcome::Created) {
        // The counter numbers the debug and error copies, so it moves on after a refused contact
        // as well as after a created one.
        ++values.gContactCount;
        return kWritten;
    }
    if (created.outcome == GraphCreateOutcome::Refused) {
        com_Log("QP Warning: unable to create contact, error %d", created.status);
        const std::string kept = debugCopyPath(state, "conerror", values.gContactCount++);
        std::error_code failed;
        // The answer is copied out of the work folder before it is removed. The error code keeps a
        // failed copy from throwing, and the message below then says that the answer could not be
        // kept.
        std::filesystem::copy_file(workDir + "concreate.tmp", kept, std::filesystem::copy_options::overwrite_existing,
                                   failed);
        removeFile(workDir + "concreate.tmp");
        com_Log("QP Warning: contact \"%s\" was not created; %s", name.c_str(),
                failed ? "its answer could not be kept" : ("the answer is kept in " + kept).c_str());
    }
    // Reached after a refusal and after each other outcome that is not Created; only the refusal
    // is logged and its answer kept here.
    return kItemFailed;
}

} // namespace qp::ews
