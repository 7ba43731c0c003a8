// The contacts reader.
#include "connectors/google/contacts_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/google/contact_list.h"
#include "connectors/google/delete_migrated_item.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/google/text_helpers.h"
#include "connectors/kit/item_loop.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

// Turns the contacts and contact groups of a Google account into message records and passes them
// one at a time to the item loop. The contact pass runs first and lists the name, address and
// resource name of the persons it hands over; the group pass then looks up its members in that
// list, so the order cannot be swapped. Both passes share one record and one notes string. The
// ReadPerson functions fill the record's fixed-size fields from the JSON of one person, and the
// counting functions make requests of their own without using the reader.
constexpr std::size_t kNameLimit = 500;
constexpr std::size_t kShortLimit = 250;
constexpr std::size_t kNotesLimit = 2000;
constexpr std::size_t kPageTokenLimit = 500;
constexpr std::size_t kGroupLineLimit = 250;
constexpr int kTargetGoogle = 42;
// A group member is a To recipient.
constexpr int kRecipientTo = 3;

std::string textOf(const cJSON *node, const char *name, std::size_t limit) {
    std::string out;
    (void)GetJsonString(out, name, limit, node);
    return out;
}

// An entry is used when it has no metadata or its metadata says primary.
bool isUsed(const cJSON *entry) {
    const cJSON *metadata = cJSON_GetObjectItem(entry, "metadata");
    if (!cJSON_IsObject(metadata))
        return true;
    return cJSON_IsTrue(cJSON_GetObjectItem(metadata, "primary"));
}

// Unlike isUsed, this takes an entry without metadata as not primary: cJSON returns null for a
// member of a null object, and null is not true.
bool isPrimary(const cJSON *entry) {
    return cJSON_IsTrue(cJSON_GetObjectItem(cJSON_GetObjectItem(entry, "metadata"), "primary"));
}

// Null stands for a missing member or one that is not an array. cJSON_ArrayForEach makes no turn
// over null, so callers loop over the result without testing it.
const cJSON *entries(const cJSON *person, const char *name) {
    const cJSON *array = cJSON_GetObjectItem(person, name);
    return cJSON_IsArray(array) ? array : nullptr;
}

template <std::size_t N>
bool isEmpty(const char (&field)[N]) {
    return field[0] == '\0';
}

template <std::size_t N>
void setField(char (&field)[N], std::string_view value) {
    (void)record::setText(field, value);
}

// A spare number (of a type without a field of its own), or one a later
// number of its type displaced, goes into the first empty of the five main
// phone fields, then of the second business, second home and assistant
// fields; it is dropped only when all are filled.
void PlaceExtraPhone(ItemFields &fields, const std::string &number) {
    if (number.empty())
        return;
    // The order of this list is the order of preference. The size of BusinessPhone is used for
    // whichever field is chosen, so no field in the list may be smaller than that one.
    for (char *field : {fields.BusinessPhone, fields.HomePhone, fields.OtherPhone, fields.MobilePhone,
                        fields.DirectPhone, fields.BusinessPhone2, fields.HomePhone2, fields.AssistantPhone})
        if (field[0] == '\0') {
            (void)copyToBuffer(field, sizeof(fields.BusinessPhone), number);
            return;
        }
}

// The six texts of a postal address.
struct AddressTexts {
    // In the order street, second street line, city, state, postal code, country.
    // ReadPersonAddresses fills the texts by position and the two store functions read them by
    // position, so the three must change together.
    std::string texts[6];
};

// Both parameters share N, so a pair of fields of different sizes does not compile and the copy
// cannot run past either one.
template <std::size_t N>
void copyAddress(char (&to)[N], const char (&from)[N]) {
    std::memcpy(to, from, N);
}

void storeBusiness(ItemFields &f, const AddressTexts &a) {
    setField(f.BusinessStreet, a.texts[0]);
    setField(f.BusinessStreet2, a.texts[1]);
    setField(f.BusinessCity, a.texts[2]);
    setField(f.BusinessState, a.texts[3]);
    setField(f.BusinessPostalCode, a.texts[4]);
    setField(f.BusinessCountry, a.texts[5]);
}

void storeHome(ItemFields &f, const AddressTexts &a) {
    setField(f.HomeStreet, a.texts[0]);
    setField(f.HomeStreet2, a.texts[1]);
    setField(f.HomeCity, a.texts[2]);
    setField(f.HomeState, a.texts[3]);
    setField(f.HomePostalCode, a.texts[4]);
    setField(f.HomeCountry, a.texts[5]);
}

// Empty parts are copied too, so nothing of the former home address stays behind mixed with the
// new one.
void businessToHome(ItemFields &f) {
    copyAddress(f.HomeStreet, f.BusinessStreet);
    copyAddress(f.HomeStreet2, f.BusinessStreet2);
    copyAddress(f.HomeCity, f.BusinessCity);
    copyAddress(f.HomeState, f.BusinessState);
    copyAddress(f.HomePostalCode, f.BusinessPostalCode);
    copyAddress(f.HomeCountry, f.BusinessCountry);
}

void homeToBusiness(ItemFields &f) {
    copyAddress(f.BusinessStreet, f.HomeStreet);
    copyAddress(f.BusinessStreet2, f.HomeStreet2);
    copyAddress(f.BusinessCity, f.HomeCity);
    copyAddress(f.BusinessState, f.HomeState);
    copyAddress(f.BusinessPostalCode, f.HomePostalCode);
    copyAddress(f.BusinessCountry, f.HomeCountry);
}

// The log directory is joined without a separator, so gLogDir has to end with one.
std::string debugPath(const GoogleState &state, const std::string &name) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + name;
}

// Contacts have no date test, filter or skip-subjects list; their notes
// become the text body once the checks pass; the writer numbers items by
// the count handed over.
class ContactChecks : public connector::ItemChecks {
public:
    // Points at the reader's own notes string, whose content changes from item to item; null or an
    // empty text means that no body is written.
    const std::string *notes = nullptr;
    std::string workDir;

    int dateCheck(MessageRecord &, int) override { return 1; }
    bool passesFilter(MessageRecord &, const connector::FolderRun &) override { return true; }
    bool skipsSubject(MessageRecord &) override { return false; }
    void prepareForWriter(MessageRecord &record) override {
        if (notes && !notes->empty()) {
            // A copy is made because com_WriteNotes is given a writable buffer, while the notes
            // are reached through a pointer to const.
            std::string text = *notes;
            (void)com_WriteNotes(&record, text.data(), workDir.c_str());
        }
    }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }
};

class ContactsReader {
public:
    // The request is kept by reference and must outlive the reader. checks_ receives the address
    // of notes_, so a copied or moved reader would have checks that still point into the old one.
    ContactsReader(GoogleState &state, const ConvertRequest &request)
        : state_(state), request_(request), loop_(makeRun(request), checks_) {
        checks_.notes = &notes_;
        checks_.workDir = request.workDir;
    }

    ConvertOutcome run();

private:
    static connector::FolderRun makeRun(const ConvertRequest &request) {
        return connector::folderRunOf(request, request.workDir, {.folderName = "AddressBook"});
    }
    // The contact pass; false when the folder ended (a stop or a 1235).
    bool readContacts();
    bool readPerson(const cJSON *person);
    void readGroups();
    bool readGroup(const std::string &resourceName);

    GoogleState &state_;
    const ConvertRequest &request_;
    // Must stay declared before loop_: members are built in order of declaration, and the loop is
    // constructed with these checks.
    ContactChecks checks_;
    connector::ItemLoop loop_;
    ContactList list_;
    std::string notes_;
    // Contacts with the migrated marker met while gDeleteMigrated is on; run() reports this number
    // instead of the loop's count.
    int deleted_ = 0;
};

// Handles one person from reading to writing; false tells readContacts to end the pass. The fields
// are read before the marker is tested because the log line of a deletion needs the list text. The
// person is listed before the item is finished, so a group can name it whatever the write result
// was.
bool ContactsReader::readPerson(const cJSON *person) {
    const GoogleSwitches &s = state_.switches;
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    notes_.clear();
    const std::string resourceName = textOf(person, "resourceName", 200);
    ReadPerson(record.Fields, notes_, person, state_.logon.gTargetSystem);
    const std::string listText = PersonListText(record.Fields);
    if (s.gLogSubjects)
        com_Log("Google contact: %s <%s>", listText.c_str(), record::text(record.Fields.EmailAddress).data());
    // A contact that carries the marker is deleted at Google and skipped. It returns before the
    // list is filled, so no group gets it as a member.
    if (s.gDeleteMigrated && HasMigratedMarker(person)) {
        com_Log("QP Info: Deleting QP migrated contact entry '%s'", listText.c_str());
        (void)DeleteMigratedItem(state_, resourceName, "", 1);
        ++deleted_;
        (void)loop_.skipItem(StatusWritten);
        return !loop_.stopAsked();
    }
    (void)list_.add(listText, record::text(record.Fields.EmailAddress), resourceName);
    // Persons and groups are both handed over as ObjectContact; EntryType tells them apart, 0 here
    // and 1 in readGroup.
    record.Fields.ObjectType = ObjectContact;
    record.Fields.EntryType = 0;
    (void)loop_.finishItem();
    // A negative write result leaves the token as it is; otherwise it may be renewed between two
    // contacts, so that a long folder does not outlast it.
    if (loop_.lastWriteResult() >= 0)
        (void)renewTokenIfDue(state_, "7");
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: folder aborted due to fatal error on target system");
    return !loop_.folderEnded() && !loop_.stopAsked();
}

// A page that cannot be read or parsed also returns true: the contacts handed over before it stay,
// and run() goes on to the groups with the list as far as it was filled.
bool ContactsReader::readContacts() {
    const GoogleSwitches &s = state_.switches;
    // The next page is asked for before the persons of this one are
    // converted, so the server makes it meanwhile; whatever ends the pass
    // drops a page still on its way.
    struct AheadDropped {
        GoogleState &state;
        ~AheadDropped() { DropGetAhead(state); }
    } aheadDropped{state_};
    // Used for the page wanted now and for the one asked for ahead, so that the same token gives
    // the same query both times. The first page has no token and leaves the parameter out.
    const auto pageQuery = [](const std::string &token) {
        std::string query = "&pageSize=" + std::to_string(kContactsPageSize);
        if (!token.empty())
            query += "&pageToken=" + urlEscaped(token);
        return query + "&personFields=" + std::string(kPersonFields);
    };
    std::string pageToken;
    for (int page = 0;; ++page) {
        if (!PeopleRequest(state_, "people/me/connections", pageQuery(pageToken))) {
            // Contacts would be missing without a word otherwise.
            com_Log("QP Error: unable to read contacts page %d, http response %d; the contacts after it are "
                    "not migrated",
                    page + 1, state_.transport.gResponse);
            LogGoogleErrors(state_);
            return true;
        }
        // The parsed tree holds its own copies of the texts, so the persons stay valid while
        // further requests are sent during the loop below.
        const connector::JsonPointer answer = connector::parseJson(pageText(state_));
        if (!answer) {
            com_Log("QP Error: unable to parse contacts page %d; the contacts after it are not migrated", page + 1);
            return true;
        }
        if (s.gConDebug)
            PrintJsonToFile(answer.get(), debugPath(state_, "connections" + std::to_string(page) + ".js"));
        (void)GetJsonString(pageToken, "nextPageToken", kPageTokenLimit, answer.get());
        const cJSON *connections = cJSON_GetObjectItem(answer.get(), "connections");
        if (!cJSON_IsArray(connections))
            return true;
        // Sent once the token of the next page is known and before the first person is converted.
        // On the last page the token is empty and nothing is asked for.
        if (!pageToken.empty())
            PeopleRequestAhead(state_, "people/me/connections", pageQuery(pageToken));
        const cJSON *person = nullptr;
        cJSON_ArrayForEach(person, connections) {
            if (!readPerson(person))
                return false;
        }
        // An empty token marks the last page. With two pages, the first answer brings a token and
        // the loop asks again with it; the second brings none and the pass ends here.
        if (pageToken.empty())
            return true;
    }
}

// Reads one group by its resource name, which serves as the request path, and hands it over with
// its members as recipients. False ends the group pass, be it for a failed request, a stop or the
// end of the folder.
bool ContactsReader::readGroup(const std::string &resourceName) {
    const GoogleSwitches &s = state_.switches;
    MessageRecord &record = *request_.record;
    if (!PeopleRequest(state_, resourceName, "&maxMembers=1000&groupFields=clientData,name")) {
        com_Log("QP Error: unable to read contact group %s, http response %d; it and the groups after it are "
                "not migrated",
                resourceName.c_str(), state_.transport.gResponse);
        LogGoogleErrors(state_);
        return false;
    }
    const connector::JsonPointer answer = connector::parseJson(pageText(state_));
    // The item begins after the request has succeeded, so a group that could not be read does not
    // open an item in the loop.
    loop_.beginItem();
    const std::string name = textOf(answer.get(), "name", kShortLimit);
    setField(record.Fields.Title, name);
    if (s.gLogSubjects)
        com_Log("Google group: %s", name.c_str());
    const cJSON *member = nullptr;
    int seen = 0;
    cJSON_ArrayForEach(member, entries(answer.get(), "memberResourceNames")) {
        // Counts entries of any kind, strings or not, and stops at the same 1000 that the request
        // asks for as maxMembers.
        if (seen++ >= 1000)
            break;
        // For other JSON types cJSON leaves valuestring null, which must not reach the look-up.
        if (!cJSON_IsString(member))
            continue;
        // A member that the contact pass did not list, for instance one beyond the list's limit or
        // one deleted for its marker, finds no entry and adds no recipient.
        for (const ContactListEntry *entry : list_.withResourceName(member->valuestring))
            (void)AddRecipient(record, kRecipientTo, 0, entry->name, entry->address);
    }
    record.Fields.ObjectType = ObjectContact;
    record.Fields.EntryType = 1;
    // The checks still point at this string, so without clearing it the notes of the last person
    // read could become the body of the group.
    notes_.clear();
    (void)loop_.finishItem();
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: folder aborted due to fatal error on target system");
    return !loop_.folderEnded() && !loop_.stopAsked();
}

// Works in two steps: the resource names of the user's groups are written to a work file, one per
// line, and the file is then read back with one request per line. A failure in the first step ends
// the pass before any group is handed over.
void ContactsReader::readGroups() {
    const GoogleSwitches &s = state_.switches;
    if (!PeopleRequest(state_, "contactGroups", "&pageSize=1000")) {
        com_Log("QP Error: unable to list contact groups, http response %d; no group is migrated",
                state_.transport.gResponse);
        LogGoogleErrors(state_);
        return;
    }
    const connector::JsonPointer answer = connector::parseJson(pageText(state_));
    if (answer && s.gConDebug)
        PrintJsonToFile(answer.get(), debugPath(state_, "groups.js"));
    const cJSON *groups = answer ? cJSON_GetObjectItem(answer.get(), "contactGroups") : nullptr;
    if (!cJSON_IsArray(groups))
        return;
    const std::string idPath = request_.workDir + "contactGroups.tmp";
    {
        // Binary mode keeps "\n" as a single byte on Windows, which is the line end the reading
        // loop looks for.
        FileHandle ids = openFile(idPath, "wb");
        if (!ids) {
            com_Log("QP Error: cannot create %s; no group is migrated", idPath.c_str());
            return;
        }
        const cJSON *group = nullptr;
        cJSON_ArrayForEach(group, groups) {
            // The listing also contains Google's system groups, such as the one for starred
            // contacts; the type test leaves them out.
            if (!equalsNoCase(textOf(group, "groupType", kShortLimit), "USER_CONTACT_GROUP"))
                continue;
            const std::string id = textOf(group, "resourceName", kShortLimit);
            // A line break inside a name would make two lines of it, and the loop below would ask
            // for two groups that do not exist.
            if (!id.empty() && id.find_first_of("\r\n") == std::string::npos)
                std::fprintf(ids.get(), "%s\n", id.c_str());
        }
        // The file has to be closed before it is opened again for reading, because text still
        // buffered would be missing there. The result is tested so that a failed write does not
        // pass as a shorter list of groups.
        if (!closeWritten(ids)) {
            com_Log("QP Error: cannot write %s; no group is migrated", idPath.c_str());
            return;
        }
    }
    FileHandle ids = openFile(idPath, "rb");
    if (!ids)
        return;
    std::string line;
    for (;;) {
        line.clear();
        // Reading one character first tells the end of the file from an empty line: EOF leaves the
        // loop, while a lone "\n" gives an empty line that is passed over. A last line without a
        // line end is still used.
        int c = std::getc(ids.get());
        if (c == EOF)
            break;
        // Characters beyond the limit are read but not kept, so the next turn starts at the next
        // line and not in the middle of this one.
        for (; c != EOF && c != '\n'; c = std::getc(ids.get()))
            if (line.size() < kGroupLineLimit)
                line.push_back(static_cast<char>(c));
        TrimLineEnd(line);
        if (line.empty())
            continue;
        if (!readGroup(line))
            break;
    }
}

// Groups are read unless the contact pass was ended by a stop or by the end of the folder. The
// loop's result covers both passes, as they share the one loop.
ConvertOutcome ContactsReader::run() {
    if (state_.switches.gDebug)
        com_Log("debug: in ConvertPeople");
    if (readContacts())
        readGroups();
    list_.clear();
    ConvertOutcome outcome;
    outcome.result = loop_.result();
    // With gDeleteMigrated on, the caller gets the number of marked contacts met for deletion
    // rather than the number of items handed to the writer.
    outcome.itemsOut = state_.switches.gDeleteMigrated ? deleted_ : loop_.itemsOut();
    return outcome;
}

} // namespace

// With several used entries the last one wins, as each assignment replaces the text. Without one
// the notes keep what they held, so the caller has to clear them first, as readPerson does.
void ReadPersonBiography(std::string &notes, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "biographies")) {
        if (isUsed(entry))
            notes = textOf(entry, "value", kNotesLimit);
    }
}

// Addresses go to the first empty field in the order of the list. There is no test for primary, so
// the secondary ones are kept as well.
void ReadPersonEmails(ItemFields &f, const cJSON *person, int targetSystem) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "emailAddresses")) {
        const std::string value = textOf(entry, "value", kShortLimit);
        const std::string type = textOf(entry, "type", kShortLimit);
        const bool typed = targetSystem == kTargetGoogle;
        // For a Google target the type travels inside the field, in front of a "^": type "work"
        // and value "ann" are stored as "work^ann". Other targets get the bare value.
        const std::string text = typed ? type + "^" + value : value;
        if (isEmpty(f.EmailAddress))
            setField(f.EmailAddress, text);
        else if (isEmpty(f.EmailAddress2))
            setField(f.EmailAddress2, text);
        else if (isEmpty(f.EmailAddress3))
            setField(f.EmailAddress3, text);
        else if (isEmpty(f.EmailAddress4))
            setField(f.EmailAddress4, text);
        else if (typed || isEmpty(f.EmailAddress5))
            setField(f.EmailAddress5, text);
    }
}

// Names that are not primary are passed over, unless they have no metadata. The four name fields
// are set together from one entry, so parts of different names do not mix.
void ReadPersonNames(ItemFields &f, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "names")) {
        if (!isUsed(entry))
            continue;
        const cJSON *source = cJSON_GetObjectItem(cJSON_GetObjectItem(entry, "metadata"), "source");
        if (cJSON_IsObject(source)) {
            const std::string type = textOf(source, "type", kShortLimit);
            // A source other than CONTACT is logged and nothing more; the name is used all the
            // same.
            if (type != "CONTACT")
                com_Log("QP Info:  found source type %s", type.c_str());
        }
        setField(f.LastName, textOf(entry, "familyName", kNameLimit));
        setField(f.FirstName, textOf(entry, "givenName", kNameLimit));
        setField(f.MiddleName, textOf(entry, "middleName", kNameLimit));
        setField(f.DisplayName, textOf(entry, "displayName", kNameLimit));
    }
}

void ReadPersonPhones(ItemFields &f, const cJSON *person) {
    std::string spare1, spare2;
    // Numbers a later one of their type replaces, and mobile numbers beyond
    // the two fields, are placed as the spares are once the list is read.
    std::vector<std::string> displaced;
    // The old number must be saved before setField overwrites it. With "other" numbers 111 and
    // then 222, OtherPhone ends as 222 and 111 waits in displaced; a repeated 111 is not saved a
    // second time. The field is taken as auto & because isEmpty and setField need the array
    // itself, with its size.
    const auto replace = [&displaced](auto &field, const std::string &number) {
        if (!isEmpty(field) && std::string_view(field) != number)
            displaced.emplace_back(field);
        setField(field, number);
    };
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "phoneNumbers")) {
        // The canonical form is the number in international notation; where Google gives none, the
        // text as the user typed it is used.
        std::string number = textOf(entry, "canonicalForm", kShortLimit);
        if (number.empty())
            number = textOf(entry, "value", kShortLimit);
        const std::string type = textOf(entry, "type", kShortLimit);
        if (equalsNoCase(type, "work")) {
            // Work numbers 1, 2 and 3 put 1 in BusinessPhone and 2 in BusinessPhone2; then 3
            // replaces 2, which is placed after the loop, in HomePhone if that is still empty.
            if (isEmpty(f.BusinessPhone))
                setField(f.BusinessPhone, number);
            else
                replace(f.BusinessPhone2, number);
        } else if (equalsNoCase(type, "home")) {
            if (isEmpty(f.HomePhone))
                setField(f.HomePhone, number);
            else
                replace(f.AssistantPhone, number);
        } else if (equalsNoCase(type, "other")) {
            replace(f.OtherPhone, number);
        } else if (equalsNoCase(type, "main")) {
            replace(f.DirectPhone, number);
        } else if (equalsNoCase(type, "workFax")) {
            replace(f.BusinessFax, number);
        } else if (equalsNoCase(type, "mobile")) {
            // The first mobile number goes to MobilePhone and the second to CarPhone. Later ones
            // replace nothing and wait in displaced.
            if (isEmpty(f.MobilePhone))
                setField(f.MobilePhone, number);
            else if (isEmpty(f.CarPhone))
                setField(f.CarPhone, number);
            else if (!number.empty())
                displaced.push_back(number);
        } else if (spare1.empty()) {
            // Types without a branch above end here. With three such numbers 1, 2 and 3, spare1
            // stays 1, spare2 ends as 3 and 2 moves to displaced.
            spare1 = number;
        } else {
            if (!spare2.empty() && spare2 != number)
                displaced.push_back(spare2);
            spare2 = number;
        }
    }
    // Placed after the whole list is read, so that a spare number does not take a field that a
    // later typed number should get. The order counts when few fields are left: the two spares go
    // first, then the displaced numbers.
    PlaceExtraPhone(f, spare1);
    PlaceExtraPhone(f, spare2);
    for (const std::string &number : displaced)
        PlaceExtraPhone(f, number);
}

void ReadPersonAddresses(ItemFields &f, const cJSON *person) {
    static const char *const kMembers[6] = {"streetAddress", "extendedAddress", "city",
                                            "region",        "postalCode",      "country"};
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "addresses")) {
        AddressTexts texts;
        for (int i = 0; i < 6; ++i)
            texts.texts[i] = textOf(entry, kMembers[i], kNameLimit);
        const bool primary = isPrimary(entry);
        std::string type;
        (void)GetJsonString(type, "type", kShortLimit, entry);
        // The two tests of the loop do not exclude each other: a home address marked primary is
        // stored as business here and as home below.
        if (type == "work" || primary) {
            // The address already stored has to move to the home fields before the new one
            // overwrites it. The street alone decides whether the place counts as taken.
            if (!isEmpty(f.BusinessStreet))
                businessToHome(f);
            storeBusiness(f, texts);
        }
        if (type == "home" || !primary) {
            if (!isEmpty(f.HomeStreet))
                homeToBusiness(f);
            storeHome(f, texts);
        }
    }
}

// Company, title and department come from the same entry, and a later used entry replaces all
// three.
void ReadPersonOrganization(ItemFields &f, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "organizations")) {
        if (!isUsed(entry))
            continue;
        setField(f.Company, textOf(entry, "name", kShortLimit));
        setField(f.Title, textOf(entry, "title", kShortLimit));
        setField(f.Department, textOf(entry, "department", kShortLimit));
    }
}

void ReadPersonBirthday(ItemFields &f, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "birthdays")) {
        if (!isUsed(entry))
            continue;
        const cJSON *date = cJSON_GetObjectItem(entry, "date");
        if (!cJSON_IsObject(date))
            return;
        const auto year = GetJsonInt("year", date), month = GetJsonInt("month", date), day = GetJsonInt("day", date);
        // A birthday needs all three parts and a year from 1901 on. Month 4, day 9 and year 1985
        // are stored as "4/9/1985", without leading zeros.
        if (year > 1900 && month > 0 && day > 0)
            setField(f.Birthday, std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year));
    }
}

void ReadPersonOccupation(ItemFields &f, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "occupations")) {
        if (isUsed(entry))
            setField(f.Profession, textOf(entry, "value", kShortLimit));
    }
}

// Of all relations, the one kept is the person of type referredBy; with several the last one
// stays.
void ReadPersonRelations(ItemFields &f, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "relations")) {
        if (isUsed(entry) && equalsNoCase(textOf(entry, "type", kShortLimit), "referredBy"))
            setField(f.ReferredBy, textOf(entry, "person", kShortLimit));
    }
}

// The types are compared with exact case, and a later address of the same type replaces the
// earlier one. Other types are not stored.
void ReadPersonUrls(ItemFields &f, const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "urls")) {
        const std::string value = textOf(entry, "value", kNameLimit);
        std::string type;
        (void)GetJsonString(type, "type", kShortLimit, entry);
        if (type == "work")
            setField(f.WebPage, value);
        else if (type == "blog")
            setField(f.BlogSite, value);
        else if (type == "homePage")
            setField(f.HomePage, value);
    }
    // Fills an empty WebPage from HomePage, and if that was empty too, from BlogSite. Each copy
    // takes as many bytes as WebPage has, so the two sources must not be smaller than it.
    if (isEmpty(f.WebPage))
        std::memcpy(f.WebPage, f.HomePage, sizeof f.WebPage);
    if (isEmpty(f.WebPage))
        std::memcpy(f.WebPage, f.BlogSite, sizeof f.WebPage);
}

// Expects fields that are empty: e-mail addresses and phone numbers look for the first free field,
// so values left from an earlier person would push the new ones further back or out.
void ReadPerson(ItemFields &fields, std::string &notes, const cJSON *person, int targetSystem) {
    ReadPersonBiography(notes, person);
    ReadPersonEmails(fields, person, targetSystem);
    ReadPersonNames(fields, person);
    ReadPersonPhones(fields, person);
    ReadPersonAddresses(fields, person);
    ReadPersonOrganization(fields, person);
    ReadPersonBirthday(fields, person);
    ReadPersonOccupation(fields, person);
    ReadPersonRelations(fields, person);
    ReadPersonUrls(fields, person);
}

// Key and value must both match within one clientData entry; a key in one entry and the value in
// another do not count.
bool HasMigratedMarker(const cJSON *person) {
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, entries(person, "clientData")) {
        if (textOf(entry, "key", 250) == MigratedMarkerContactKey &&
            textOf(entry, "value", 1000) == MigratedMarkerContactValue)
            return true;
    }
    return false;
}

// The first text that is not empty is used: display name, first e-mail address, then last name,
// which may itself be empty. For a Google target the address includes the type in front of "^", as
// ReadPersonEmails stored it.
std::string PersonListText(const ItemFields &f) {
    if (!isEmpty(f.DisplayName))
        return std::string(record::text(f.DisplayName));
    if (!isEmpty(f.EmailAddress))
        return std::string(record::text(f.EmailAddress));
    return std::string(record::text(f.LastName));
}

// Adds the number of the user's groups to the number of contacts: 120 contacts and 4 groups give
// 124. If the group request fails or its answer holds no array, the contacts alone are returned.
int CountPeopleAPI(GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    if (s.gDebug)
        com_Log("debug: in CountPeopleAPI");
    // The count is the listing's totalItems: Google is asked for that member
    // alone (a partial response), not for the first persons.
    if (!PeopleRequest(state, "people/me/connections",
                       "&pageSize=3&personFields=addresses,birthdays,emailAddresses,names,phoneNumbers,relations"
                       "&fields=totalItems"))
        return 0;
    connector::JsonPointer answer = connector::parseJson(pageText(state));
    if (answer && s.gConDebug)
        PrintJsonToFile(answer.get(), debugPath(state, "connections.js"));
    // Taken out before answer is assigned again, since the group listing below replaces this tree.
    int count = static_cast<int>(GetJsonInt("totalItems", answer.get()));
    if (!PeopleRequest(state, "contactGroups", "&pageSize=1000"))
        return count;
    answer = connector::parseJson(pageText(state));
    const cJSON *groups = answer ? cJSON_GetObjectItem(answer.get(), "contactGroups") : nullptr;
    if (!cJSON_IsArray(groups))
        return count;
    if (s.gConDebug)
        PrintJsonToFile(answer.get(), debugPath(state, "groups.js"));
    const cJSON *group = nullptr;
    cJSON_ArrayForEach(group, groups) {
        // The same type test as in readGroups, so that the count covers the groups the reader
        // would ask for.
        if (equalsNoCase(textOf(group, "groupType", 200), "USER_CONTACT_GROUP"))
            ++count;
    }
    return count;
}

int CountGoogleContacts(GoogleState &state) {
    if (state.switches.gDebug)
        com_Log("debug: in CountGoogleContacts");
    // Returns before any request is sent, so 0 here means not counted rather than no contacts.
    if (state.switches.gNoInventory)
        return 0;
    return CountPeopleAPI(state);
}

// The reader lives for this one call, so the contact list and the deletion count start empty for
// each conversion.
ConvertOutcome ConvertContacts(GoogleState &state, const ConvertRequest &request) {
    ContactsReader reader(state, request);
    return reader.run();
}

// The lambda captures nothing and works on the state it is called with, so the hook does not
// depend on the lifetime of the state passed here.
void installContactsReaderHooks(GoogleState &state) {
    state.hooks.countGoogleContacts = [](GoogleState &s) { return CountGoogleContacts(s); };
}

} // namespace qp::google
