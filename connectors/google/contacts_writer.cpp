// The contacts writer.
#include "connectors/google/contacts_writer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/file_handle.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/job_notes.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/text_helpers.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

// Bounds both the name read from a create answer and the names read from the connections list, so
// a contact found again later is read under the same limit as a new one.
constexpr std::size_t kResourceNameLimit = 250;
// A queue line longer than this is cut (a name or address never is).
constexpr std::size_t kQueueLineLimit = 4096;
constexpr int kRecipientTo = 3;

// gLogDir is joined without a separator, so it has to end in one. Nothing here creates the debug
// folder.
std::string debugPath(const GoogleState &state, const std::string &name) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + name;
}

// A text as one line of the queue: line ends would split the entry.
std::string oneLine(std::string_view text) {
    // Bytes are replaced one for one, so a CR LF pair becomes two spaces and the length stays the
    // same. Tabs are kept.
    std::string line(text);
    for (char &c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

// Taking the array by reference keeps its size N for record::text. The view looks into the record,
// so text needed after the field is overwritten must be copied first, as createGroup does with the
// title.
template <std::size_t N>
std::string_view textOf(const char (&field)[N]) {
    return record::text(field);
}

// The copy into a std::string supplies the terminating zero that cJSON_CreateString needs; a view
// cut out of a longer text, such as the type before a caret, has none. The object owns the new
// string.
void addString(cJSON *object, const char *name, std::string_view value) {
    cJSON_AddItemToObject(object, name, cJSON_CreateString(std::string(value).c_str()));
}

// The path follows "v1/" directly and so has no leading slash. A group's resource name can
// therefore start a path, as in addMembers.
std::string peopleUrl(GoogleState &state, std::string_view path) {
    return state.transport.hosts.url(GoogleHost::People, "v1/" + std::string(path));
}

// The members of one queued list as the record holds them.
std::string memberListText(const MessageRecord &record) {
    std::string text;
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        const RecipientRecord *member = record.Recipients[i];
        if (!member)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::string(record::text(member->Name)) + " <" + std::string(record::text(member->Address)) + ">";
    }
    // This text ends the warning about a group that was not created, where "none" reads better
    // than a blank. Empty recipient slots were skipped above without leaving a stray comma.
    return text.empty() ? "none" : text;
}

// Adds the resource names to the group, kMembersPerRequest at a time.
void addMembers(GoogleState &state, const std::string &group, const std::vector<std::string> &names,
                const std::vector<std::string> &addresses) {
    // names and addresses run in parallel: the same index means the same member. If the limit were
    // 3, seven names would go out as 0-2, 3-5 and 6. With no names, no request is sent.
    for (std::size_t first = 0; first < names.size(); first += kMembersPerRequest) {
        const std::size_t end = std::min(names.size(), first + kMembersPerRequest);
        std::string body = "{\n\"resourceNamesToAdd\": [\n";
        // JSON allows no comma after the last element, so the final name of each batch gets only a
        // line end.
        for (std::size_t i = first; i < end; ++i)
            body += "\"" + JsonEscapeText(names[i]) + "\"" + (i + 1 < end ? ",\n" : "\n");
        body += "]\n}\n";
        (void)DoRequest(state, peopleUrl(state, group + "/members:modify"), body, "");
        if (state.transport.gResponse == 200)
            continue;
        // A refused batch is logged by address, which a reader of the log can recognize, and the
        // loop goes on. The group keeps the members of the batches that were accepted.
        for (std::size_t i = first; i < end; ++i)
            com_Log("QP Info: unable to add member %s, error %d", addresses[i].c_str(), state.transport.gResponse);
        LogGoogleErrors(state);
    }
}

// Creates the group of a list record (mode 2): 0, or 1234 when Google
// refuses the group.
int createGroup(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    // A copy, because the record's Title is emptied further down while the record is reused for
    // the members.
    const std::string title(record::text(record.Fields.Title));
    com_Log("QP Info: creating contact group %s", title.c_str());
    const std::string body = "{\n\"contactGroup\": {\n\"name\": \"" + JsonEscapeText(title) + "\"\n}\n}\n";
    (void)DoRequest(state, peopleUrl(state, "contactGroups"), body, "");
    if (state.transport.gResponse != 200) {
        // Kept in a local so that the warning after LogGoogleErrors reports the status of the
        // creation itself.
        const int status = state.transport.gResponse;
        com_Log("QP Info: unable to create contact group, error %d", status);
        LogGoogleErrors(state);
        // WriteContact already returned 0 when it queued this list, and CloseConvertContact drops
        // the result of this function. The log line with the members is thus what remains of a
        // refused list.
        com_Log("QP Warning: contact group %s was not created (error %d); its members were: %s", title.c_str(), status,
                memberListText(record).c_str());
        return WriteMsgItemFailed;
    }
    const connector::JsonPointer answer = connector::parseJson(pageText(state));
    if (!answer)
        return 0;
    // The record now serves as a contact for members that have to be created. BuildContactJson
    // sends Title as the job title, so it is emptied below to keep the list's name out of those
    // contacts.
    std::string group;
    (void)GetJsonString(group, "resourceName", kResourceNameLimit, answer.get());
    (void)record::setText(record.Fields.Title, "");
    std::vector<std::string> names, addresses;
    ContactList &list = state.contactsWriter.gContactList;
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        const RecipientRecord *member = record.Recipients[i];
        if (!member)
            continue;
        const std::string name(record::text(member->Name)), address(record::text(member->Address));
        std::string resourceName;
        // A member already written in this folder is reused by its address. One that is not known
        // is created from its name and address alone, and CreateContact adds it to the same list,
        // so a later group can find it there.
        if (const ContactListEntry *known = list.firstWithAddress(address)) {
            resourceName = known->resourceName;
        } else {
            (void)record::setText(record.Fields.LastName, name);
            (void)record::setText(record.Fields.EmailAddress, address);
            // Mode 1 leaves out the notes. A member that cannot be created is dropped from the
            // group, and the remaining members are still handled.
            if (CreateContact(state, record, workDir, resourceName, 1) != 0)
                resourceName.clear();
        }
        // Both vectors grow together, which keeps the index pairing that addMembers relies on for
        // its log.
        if (!resourceName.empty()) {
            names.push_back(resourceName);
            addresses.push_back(address);
        }
    }
    addMembers(state, group, names, addresses);
    return 0;
}

// The note of the contact in flight: in the job folder, which outlives a
// stopped run. It names the last contact sent until the folder closes, so
// that a run stopped after a creation and before the reader recorded the
// item finds that contact on the next run instead of creating it again.
std::string contactNotePath(const GoogleState &state) {
    // The work folder is only the fallback. With neither folder set the path is empty, which turns
    // the note off: writing counts as done and closing removes nothing.
    const std::string &folder = state.logon.gLogDir.empty() ? state.logon.gWorkDir : state.logon.gLogDir;
    return folder.empty() ? std::string() : folder + "google-contact.txt";
}

bool writeContactNote(const std::string &path, const std::string &identity) {
    if (path.empty())
        return true; // no job or work folder: nowhere to keep it
    // The line end is where readContactNote stops, so the identity comes back without it.
    return replaceNote(path, identity + "\n");
}

// A note that cannot be opened gives an empty text, which InitConvertContact takes as no contact
// left in flight.
std::string readContactNote(const std::string &path) {
    FileHandle note = openFile(path, "rb");
    if (!note)
        return "";
    std::string line;
    // c is an int so that EOF stays distinct from a data byte of 0xFF. Reading stops at the first
    // line end or after 2048 bytes, whichever comes first.
    for (int c = std::getc(note.get()); c != EOF && c != '\n' && line.size() < 2048; c = std::getc(note.get()))
        line.push_back(static_cast<char>(c));
    return line;
}

// Only A to Z change, whatever the locale, so the bytes of UTF-8 characters stay intact. Both
// sides of an address comparison go through here.
std::string lowerText(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An address text without its "type^" part.
std::string_view addressPart(std::string_view text) {
    // Text without a caret is returned whole. "home^" yields an empty view, so contactIdentity
    // treats that field as having no address and tries the next one.
    const std::size_t caret = text.find('^');
    return caret == std::string_view::npos ? text : text.substr(caret + 1);
}

// How a contact the system wrote is known again in the account: its first
// address ("address:<lower case>"), or its names when it has none.
std::string contactIdentity(const ItemFields &f) {
    for (const std::string_view text : {textOf(f.EmailAddress), textOf(f.EmailAddress2), textOf(f.EmailAddress3),
                                        textOf(f.EmailAddress4), textOf(f.EmailAddress5)})
        if (!addressPart(text).empty())
            return "address:" + lowerText(addressPart(text));
    // The tabs keep the three parts apart even when some are empty: last name A and first name B
    // give "names:A<tab>B<tab>". resourceNameIfSame builds the same text from the account's data,
    // so the two formats must change together.
    return "names:" + oneLine(textOf(f.LastName)) + "\t" + oneLine(textOf(f.FirstName)) + "\t" +
           oneLine(textOf(f.MiddleName));
}

// Returns the person's resource name when it matches the identity, else an empty text. The prefix
// of the identity decides whether addresses or names are compared.
std::string resourceNameIfSame(const cJSON *person, const std::string &identity) {
    bool marked = false;
    const cJSON *entry = nullptr;
    // Without the marker the person is not considered, so a contact the user made by hand with the
    // same address is not taken for one written here. A missing clientData array simply gives no
    // iterations.
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(person, "clientData")) {
        std::string key, value;
        (void)GetJsonString(key, "key", 250, entry);
        (void)GetJsonString(value, "value", 1000, entry);
        // Key and value must match within one entry; a key from one and a value from another do
        // not count.
        marked = marked || (key == MigratedMarkerContactKey && value == MigratedMarkerContactValue);
    }
    if (!marked)
        return "";
    std::string resourceName;
    (void)GetJsonString(resourceName, "resourceName", kResourceNameLimit, person);
    // The identity holds just one address, but the person may list several in another order, so a
    // match on any of them is enough.
    if (identity.rfind("address:", 0) == 0) {
        cJSON_ArrayForEach(entry, cJSON_GetObjectItem(person, "emailAddresses")) {
            std::string value;
            (void)GetJsonString(value, "value", 1000, entry);
            if ("address:" + lowerText(value) == identity)
                return resourceName;
        }
        return "";
    }
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(person, "names")) {
        std::string family, given, middle;
        (void)GetJsonString(family, "familyName", 1000, entry);
        (void)GetJsonString(given, "givenName", 1000, entry);
        (void)GetJsonString(middle, "middleName", 1000, entry);
        if ("names:" + oneLine(family) + "\t" + oneLine(given) + "\t" + oneLine(middle) == identity)
            return resourceName;
    }
    return "";
}

// Unknown is kept apart from No because CreateContact may send again only after a definite No.
// Treating a failed lookup as No could create the contact twice.
enum class Held { Yes, No, Unknown };

// Whether the account holds a contact the system wrote with this identity:
// the connections read page by page. Its resource name in `resourceName`.
Held contactHeld(GoogleState &state, const std::string &identity, std::string &resourceName) {
    std::string pageToken;
    for (;;) {
        // Only the fields that resourceNameIfSame compares are requested; the page token is
        // escaped because it becomes part of the URL.
        std::string url =
            peopleUrl(state, "people/me/connections") + "?pageSize=1000&personFields=emailAddresses,names,clientData";
        if (!pageToken.empty())
            url += "&pageToken=" + urlEscaped(pageToken);
        (void)DoGet(state, url);
        // One unreadable page makes the whole answer Unknown, since the contact could be on that
        // page.
        if (state.transport.gResponse != 200)
            return Held::Unknown;
        const connector::JsonPointer answer = connector::parseJson(pageText(state));
        if (!answer)
            return Held::Unknown;
        const cJSON *person = nullptr;
        cJSON_ArrayForEach(person, cJSON_GetObjectItem(answer.get(), "connections")) {
            // Overwritten for every person, so it holds a name on leaving the loop only when that
            // person matched.
            resourceName = resourceNameIfSame(person, identity);
            if (!resourceName.empty())
                return Held::Yes;
        }
        (void)GetJsonString(pageToken, "nextPageToken", 500, answer.get());
        // An empty token marks the last page. Only here have all pages been searched, which is
        // what makes No a firm answer.
        if (pageToken.empty())
            return Held::No;
    }
}

// Moves a later address into an empty first field, because the contact list is keyed by
// EmailAddress. With only the third field filled, round one moves it to the second and round two
// to the first. The fourth and fifth fields are not moved.
void shiftAddresses(ItemFields &f) {
    for (int round = 0; round < 2 && f.EmailAddress[0] == '\0'; ++round) {
        (void)record::setText(f.EmailAddress, record::text(f.EmailAddress2));
        // Copies the whole array by the size of the second field, so EmailAddress3 must not be
        // declared smaller than EmailAddress2.
        std::memcpy(f.EmailAddress2, f.EmailAddress3, sizeof f.EmailAddress2);
        (void)record::setText(f.EmailAddress3, "");
    }
}

} // namespace

// Splits at the first caret: "home^X" becomes type "home" and value "X", while "^X" or plain "X"
// gives a value without a type. The array takes ownership of the item.
void AddEmailItem(cJSON *array, std::string_view text) {
    if (text.empty())
        return;
    cJSON *item = cJSON_CreateObject();
    const std::size_t caret = text.find('^');
    if (caret == std::string_view::npos) {
        addString(item, "value", text);
    } else {
        if (caret > 0)
            addString(item, "type", text.substr(0, caret));
        addString(item, "value", text.substr(caret + 1));
    }
    cJSON_AddItemToArray(array, item);
}

// Empty values add nothing, so callers can pass record fields without testing them first.
void AddTypedValue(cJSON *array, std::string_view value, const char *type) {
    if (value.empty())
        return;
    cJSON *item = cJSON_CreateObject();
    addString(item, "value", value);
    addString(item, "type", type);
    cJSON_AddItemToArray(array, item);
}

// The street decides whether the address is sent at all: without one, a filled city or country is
// not written either. Any kind other than "work" reads the home fields, and kind itself is sent as
// the type.
void AddAddressItem(cJSON *array, const ItemFields &f, const char *kind) {
    const bool work = std::string_view(kind) == "work";
    const std::string_view street = work ? textOf(f.BusinessStreet) : textOf(f.HomeStreet);
    if (street.empty())
        return;
    const std::string_view street2 = work ? textOf(f.BusinessStreet2) : textOf(f.HomeStreet2);
    cJSON *item = cJSON_CreateObject();
    addString(item, "type", kind);
    addString(item, "streetAddress", street);
    if (!street2.empty())
        addString(item, "extendedAddress", street2);
    addString(item, "city", work ? textOf(f.BusinessCity) : textOf(f.HomeCity));
    addString(item, "region", work ? textOf(f.BusinessState) : textOf(f.HomeState));
    addString(item, "postalCode", work ? textOf(f.BusinessPostalCode) : textOf(f.HomePostalCode));
    addString(item, "country", work ? textOf(f.BusinessCountry) : textOf(f.HomeCountry));
    cJSON_AddItemToArray(array, item);
}

// Reads month/day/year: "7/4/1980" gives 7, 4 and 1980. Missing or non-numeric parts become 0, so
// "7/4" leaves year 0 and the range check in BuildContactJson then drops the birthday. Anything
// after a third slash is ignored.
void ParseBirthdayText(std::string_view text, int &month, int &day, int &year) {
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3 && at <= text.size(); ++i) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos)
            end = text.size();
        // atoi needs a terminated text, hence the copy of the part.
        parts[i] = std::atoi(std::string(text.substr(at, end - at)).c_str());
        at = end + 1;
    }
    month = parts[0];
    day = parts[1];
    year = parts[2];
}

std::string BuildContactJson(const ItemFields &f, std::string_view notes) {
    // The pointer owns the tree. Every node created below is attached to it, directly or through
    // an array, so one release frees them all after the text has been made.
    connector::JsonPointer document(cJSON_CreateObject());
    cJSON *root = document.get();

    cJSON *names = cJSON_AddArrayToObject(root, "names");
    cJSON *name = cJSON_CreateObject();
    addString(name, "familyName", textOf(f.LastName));
    addString(name, "givenName", textOf(f.FirstName));
    addString(name, "middleName", textOf(f.MiddleName));
    addString(name, "honorificSuffix", textOf(f.Suffix));
    cJSON_AddItemToArray(names, name);

    // This marker is what resourceNameIfSame looks for when a contact may already be stored, and
    // what /DELETEMSG goes by. A contact sent without it would be found by neither.
    cJSON *clientData = cJSON_AddArrayToObject(root, "clientData");
    cJSON *marker = cJSON_CreateObject();
    addString(marker, "key", MigratedMarkerContactKey);
    addString(marker, "value", MigratedMarkerContactValue);
    cJSON_AddItemToArray(clientData, marker);

    const std::string_view emails[5] = {textOf(f.EmailAddress), textOf(f.EmailAddress2), textOf(f.EmailAddress3),
                                        textOf(f.EmailAddress4), textOf(f.EmailAddress5)};
    // The emailAddresses array is added only if at least one field has text, so a contact without
    // addresses carries no empty array.
    bool anyEmail = false;
    for (const std::string_view email : emails)
        anyEmail = anyEmail || !email.empty();
    if (anyEmail) {
        cJSON *array = cJSON_AddArrayToObject(root, "emailAddresses");
        for (const std::string_view email : emails)
            AddEmailItem(array, email);
    }

    // Sent even when the notes are empty, as they are for a contact created as a list member.
    cJSON *biographies = cJSON_AddArrayToObject(root, "biographies");
    cJSON *biography = cJSON_CreateObject();
    addString(biography, "value", notes);
    addString(biography, "contentType", "TEXT_PLAIN");
    cJSON_AddItemToArray(biographies, biography);

    // Several record fields share one type: the mobile and the car phone both go out as "mobile",
    // the assistant's as "home". Only their order in the array tells them apart afterwards.
    cJSON *phones = cJSON_AddArrayToObject(root, "phoneNumbers");
    AddTypedValue(phones, textOf(f.BusinessPhone), "work");
    AddTypedValue(phones, textOf(f.HomePhone), "home");
    AddTypedValue(phones, textOf(f.MobilePhone), "mobile");
    AddTypedValue(phones, textOf(f.CarPhone), "mobile");
    AddTypedValue(phones, textOf(f.OtherPhone), "other");
    AddTypedValue(phones, textOf(f.DirectPhone), "main");
    AddTypedValue(phones, textOf(f.BusinessPhone2), "work");
    AddTypedValue(phones, textOf(f.AssistantPhone), "home");
    AddTypedValue(phones, textOf(f.BusinessFax), "workFax");

    cJSON *addresses = cJSON_AddArrayToObject(root, "addresses");
    AddAddressItem(addresses, f, "home");
    AddAddressItem(addresses, f, "work");

    if (!textOf(f.Birthday).empty()) {
        int month = 0, day = 0, year = 0;
        ParseBirthdayText(textOf(f.Birthday), month, day, year);
        // Years 1901 to 2099 pass. A date outside the ranges leaves out the birthday only; the
        // rest of the contact is still sent.
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year > 1900 && year < 2100) {
            cJSON *birthdays = cJSON_AddArrayToObject(root, "birthdays");
            cJSON *birthday = cJSON_CreateObject();
            cJSON *date = cJSON_AddObjectToObject(birthday, "date");
            cJSON_AddNumberToObject(date, "year", year);
            cJSON_AddNumberToObject(date, "month", month);
            cJSON_AddNumberToObject(date, "day", day);
            cJSON_AddItemToArray(birthdays, birthday);
        }
    }

    if (!textOf(f.WebPage).empty() || !textOf(f.HomePage).empty() || !textOf(f.BlogSite).empty()) {
        cJSON *urls = cJSON_AddArrayToObject(root, "urls");
        AddTypedValue(urls, textOf(f.WebPage), "work");
        AddTypedValue(urls, textOf(f.HomePage), "homePage");
        AddTypedValue(urls, textOf(f.BlogSite), "blog");
    }

    // The organization is always sent, even with empty texts. Title is the job title here, whereas
    // for a list record the same field holds the list's name.
    cJSON *organizations = cJSON_AddArrayToObject(root, "organizations");
    cJSON *organization = cJSON_CreateObject();
    addString(organization, "type", "Other");
    addString(organization, "name", textOf(f.Company));
    addString(organization, "department", textOf(f.Department));
    addString(organization, "title", textOf(f.Title));
    cJSON_AddItemToArray(organizations, organization);

    return connector::formattedJsonText(root);
}

int InitConvertContact(GoogleState &state, const std::string &workDir) {
    ContactsWriterState &w = state.contactsWriter;
    // A queue still open from a folder that was never closed is released first, so its handle is
    // not lost when the new one is stored.
    if (w.gGroupFile)
        std::fclose(w.gGroupFile);
    w.gGroupFile = nullptr;
    w.gContactList.clear();
    // The note is read once per state. A later folder opened in the same run therefore does not
    // take a note written by this run for one left by an earlier run.
    if (!w.noteRead) {
        w.strayContact = readContactNote(contactNotePath(state));
        w.noteRead = true;
        if (!w.strayContact.empty())
            com_Log("QP Info: a contact of an earlier run may have arrived; it is looked up before it is sent");
    }
    // workDir is joined as it stands and must end in a separator. The full path is stored because
    // CloseConvertContact reopens and removes the file by it.
    w.gGroupFilePath = workDir + "groupdata.tmp";
    // "wb" empties a queue left over from a stopped run. A failure still lets the folder open:
    // contacts do not need the file, and WriteContact refuses the lists one by one.
    w.gGroupFile = std::fopen(w.gGroupFilePath.c_str(), "wb");
    if (!w.gGroupFile)
        com_Log("QP Warning: cannot create %s; distribution lists of this folder cannot be written",
                w.gGroupFilePath.c_str());
    w.open = true;
    return 0;
}

// Creates one contact and puts its name, address and resource name into gContactList, also when
// the account turns out to hold it already, so that groups written at closing can refer to it.
// memberMode 0 is a contact of its own; createGroup passes 1 for a list member.
int CreateContact(GoogleState &state, MessageRecord &record, const std::string &workDir, std::string &resourceName,
                  int memberMode) {
    ContactsWriterState &w = state.contactsWriter;
    const GoogleSwitches &s = state.switches;
    // Has to come before the body, the identity and the list entry are made, since all three read
    // the address fields.
    shiftAddresses(record.Fields);
    std::string notes;
    if (memberMode == 0) {
        // Zero-filled, so if the read puts nothing into it the notes are simply empty; its result
        // is not checked.
        std::vector<char> buffer(NotesBufferSize, '\0');
        (void)com_ReadNotes(&record, buffer.data(), workDir.c_str());
        notes = buffer.data();
    }
    const std::string body = BuildContactJson(record.Fields, notes);
    if (s.gConDebug) {
        // The counter moves on here, which is why the error copy further down uses the counter
        // minus one: contact_in4.js is paired with contact_err4.js.
        const std::string path = debugPath(state, "contact_in" + std::to_string(w.gContactDebugCount++) + ".js");
        if (const connector::JsonPointer copy = connector::parseJson(body)) {
            PrintJsonToFile(copy.get(), path);
            com_Log("debug: copied contact input to %s", path.c_str());
        }
    }
    // A contact whose creation may have arrived before (an earlier run
    // stopped with it in flight) is looked up before it is sent.
    const std::string identity = contactIdentity(record.Fields);
    // The lookup pages through the account's connections, so it is made only for the one contact
    // named by the old note. The note text is cleared first, so a second contact with the same
    // identity is sent in the normal way.
    if (!w.strayContact.empty() && w.strayContact == identity) {
        w.strayContact.clear();
        if (contactHeld(state, identity, resourceName) == Held::Yes) {
            com_Log("QP Info: contact %s arrived in an earlier run, it is not sent again",
                    std::string(textOf(record.Fields.LastName)).c_str());
            (void)w.gContactList.add(textOf(record.Fields.LastName), textOf(record.Fields.EmailAddress), resourceName);
            return 0;
        }
    }
    const std::string notePath = contactNotePath(state);
    // Must be written before the request: a run stopped between the two then leaves a needless
    // lookup, whereas the other order could leave a stored contact nobody knows of. A failed write
    // is only a warning.
    if (!writeContactNote(notePath, identity))
        com_Log("QP Warning: the contact note %s cannot be written", notePath.c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (DoRequest(state, peopleUrl(state, "people:createContact"), body, "", false) == 0)
            break;
        // The answer was lost: the contact may be stored all the same.
        const Held held = contactHeld(state, identity, resourceName);
        // contactHeld has filled resourceName, so the contact enters the list just as if the
        // answer had come through.
        if (held == Held::Yes) {
            com_Log("QP Info: contact %s was stored although its answer was lost",
                    std::string(textOf(record.Fields.LastName)).c_str());
            (void)w.gContactList.add(textOf(record.Fields.LastName), textOf(record.Fields.EmailAddress), resourceName);
            return 0;
        }
        if (held == Held::Unknown) {
            // The note stays, so that the next run looks it up first.
            com_Log("QP Warning: unable to create contact %s, its outcome is not known",
                    std::string(textOf(record.Fields.LastName)).c_str());
            return WriteMsgItemFailed;
        }
    }
    if (state.transport.gResponse != 200) {
        com_Log("QP Warning: unable to create contact, error %d", state.transport.gResponse);
        LogGoogleErrors(state);
        if (s.gConDebug) {
            const std::string path = debugPath(state, "contact_err" + std::to_string(w.gContactDebugCount - 1) + ".js");
            if (const connector::JsonPointer answer = connector::parseJson(pageText(state))) {
                PrintJsonToFile(answer.get(), path);
                com_Log("debug: copied contact error to %s", path.c_str());
            }
        }
        return WriteMsgItemFailed;
    }
    const connector::JsonPointer answer = connector::parseJson(pageText(state));
    (void)GetJsonString(resourceName, "resourceName", kResourceNameLimit, answer.get());
    (void)w.gContactList.add(textOf(record.Fields.LastName), textOf(record.Fields.EmailAddress), resourceName);
    return 0;
}

// Contacts are sent at once; an entry of type 1 is a distribution list and is only queued. Lists
// wait for CloseConvertContact because by then the folder's contacts are in gContactList and can
// become members without being created again.
int WriteContact(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    ContactsWriterState &w = state.contactsWriter;
    if (record.Fields.EntryType != 1) {
        std::string resourceName;
        return CreateContact(state, record, workDir, resourceName, 0);
    }
    const std::string title = oneLine(textOf(record.Fields.Title));
    if (!w.gGroupFile) {
        // Accepting it would count a list that is never written.
        com_Log("QP Warning: distribution list %s cannot be queued; it is not written", title.c_str());
        return WriteMsgItemFailed;
    }
    // One entry is a title line, a line per member and a closing "--", for example "Group Name:
    // T", "member: N;A", "--". CloseConvertContact depends on these exact prefixes, including the
    // space after each colon.
    std::string entry = "Group Name: " + title + "\n";
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        const RecipientRecord *member = record.Recipients[i];
        if (member)
            entry +=
                "member: " + oneLine(record::text(member->Name)) + ";" + oneLine(record::text(member->Address)) + "\n";
    }
    entry += "--\n";
    // Flushing here brings out a write error while this item can still be reported as failed,
    // instead of at closing when it has already been counted.
    if (std::fwrite(entry.data(), 1, entry.size(), w.gGroupFile) != entry.size() || std::fflush(w.gGroupFile) != 0) {
        com_Log("QP Warning: distribution list %s cannot be queued; it is not written", title.c_str());
        return WriteMsgItemFailed;
    }
    return 0;
}

// Turns the queued lists into groups, then clears up. The in-flight note is removed only after the
// queue is worked through, because creating missing members writes that note again.
int CloseConvertContact(GoogleState &state) {
    ContactsWriterState &w = state.contactsWriter;
    const GoogleSwitches &s = state.switches;
    if (s.gDebug)
        com_Log("debug: at CloseConvertContact, nGroup=%d", 0);
    if (w.gGroupFile) {
        // Closed before it is opened again for reading, so the whole queue is in the file.
        std::fclose(w.gGroupFile);
        w.gGroupFile = nullptr;
        const std::string workDir = state.logon.gWorkDir;
        if (FileHandle queue = openFile(w.gGroupFilePath, "rb")) {
            auto record = std::make_unique<MessageRecord>();
            (void)com_ResetObject(record.get());
            std::string line;
            for (bool more = true; more;) {
                line.clear();
                int c = std::getc(queue.get());
                if (c == EOF)
                    break;
                // Bytes past the limit are read but not kept, so the next line still starts in the
                // right place.
                for (; c != EOF && c != '\n'; c = std::getc(queue.get()))
                    if (line.size() < kQueueLineLimit)
                        line.push_back(static_cast<char>(c));
                // A last line without a line end is still handled; the loop stops after it.
                more = c != EOF;
                TrimLineEnd(line);
                // "Group Name: " is 12 characters long and "member: " is 8. The length tests cover
                // a line whose text is empty and whose trailing space may be gone.
                if (line.rfind("Group Name:", 0) == 0) {
                    (void)record::setText(record->Fields.Title, line.size() > 12 ? line.substr(12) : "");
                } else if (line.rfind("member:", 0) == 0) {
                    // A name may hold ";"; an address never does.
                    const std::string member = line.size() > 8 ? line.substr(8) : "";
                    const std::size_t split = member.rfind(';');
                    const std::string name = split == std::string::npos ? member : member.substr(0, split);
                    const std::string address = split == std::string::npos ? "" : member.substr(split + 1);
                    (void)AddRecipient(*record, kRecipientTo, 0, name, address);
                } else if (line.rfind("--", 0) == 0) {
                    (void)createGroup(state, *record, workDir);
                    (void)com_Deallocate_All(record.get(), workDir.c_str());
                    // Follows the release of what the record holds, since zeroing first would lose
                    // those pointers. Without this reset the members of one list would be carried
                    // into the next.
                    std::memset(static_cast<void *>(record.get()), 0, sizeof(MessageRecord));
                    (void)com_ResetObject(record.get());
                }
            }
            (void)com_Deallocate_All(record.get(), workDir.c_str());
        }
        std::remove(w.gGroupFilePath.c_str());
    }
    // Every contact of the folder went through WriteMsg and its record.
    if (const std::string notePath = contactNotePath(state); !notePath.empty())
        std::remove(notePath.c_str());
    if (s.gDebug)
        com_Log("debug: at free gNotes");
    // Cleared only now because createGroup looks members up in it while the queue is read.
    w.gContactList.clear();
    w.open = false;
    if (s.gDebug)
        com_Log("debug: done CloseConvertContact");
    return 0;
}

} // namespace qp::google
