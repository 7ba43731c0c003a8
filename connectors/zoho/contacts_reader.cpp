// The Zoho contacts reader.
#include "connectors/zoho/contacts_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/zoho/zoho_hosts.h"
#include "connectors/zoho/zoho_json.h"
#include "connectors/zoho/zoho_transport.h"
#include "qp/com_log.h"

namespace qp::zoho {

namespace {

// Reads the account's contacts in two passes. listContacts pages through the contact list and
// writes the ids to a work file; run then reads them back one by one and has readContact fetch the
// full contact, fill the request's record through ZohoContactToRecord and finish the item in the
// item loop. A contact that cannot be fetched or understood is dropped and the next one follows,
// while a failure in the listing ends the run before any contact is read. ZohoContactToRecord
// needs only the parsed contact and the fields, so it works without the loop.
constexpr std::size_t kTextLimit = 250;
// Applied to the raw text before its comma is looked for, so the number in front counts towards
// the 200.
constexpr std::size_t kCategoryLimit = 200;
constexpr std::size_t kIdLineLimit = 249;

// Contacts have no date test, filter or skip-subjects list.
class ContactChecks : public connector::ItemChecks {
public:
    int dateCheck(MessageRecord &, int) override { return 1; }
    bool passesFilter(MessageRecord &, const connector::FolderRun &) override { return true; }
    bool skipsSubject(MessageRecord &) override { return false; }
};

// The field is taken as an array reference, so its size N stays known to setText and fields of
// different sizes share this one helper. A bare pointer would lose the size.
template <std::size_t N>
void setMember(char (&field)[N], const char *name, const cJSON *object) {
    std::string text;
    GetZohoString(text, name, kTextLimit, object);
    (void)record::setText(field, text);
}

// A birthday part: a text or a whole number; empty when missing.
std::string birthPart(const cJSON *contact, const char *name) {
    const cJSON *member = cJSON_GetObjectItem(contact, name);
    // Whole numbers are printed without a fraction, so 5 gives "5". The bounds keep the cast to
    // long defined; a number outside them goes on to the text reading below.
    if (cJSON_IsNumber(member) && std::isfinite(member->valuedouble) && std::fabs(member->valuedouble) < 1e6)
        return std::to_string(static_cast<long>(member->valuedouble));
    std::string text;
    GetZohoString(text, name, kTextLimit, contact);
    return text;
}

// Each known type has one field, so a second "mobile" number replaces the first. Types are matched
// in any case, and an unlisted type is passed over.
void readPhones(const cJSON *contact, ItemFields &fields) {
    const cJSON *phone = nullptr;
    cJSON_ArrayForEach(phone, arrayMember(contact, "phones")) {
        std::string type, number;
        GetZohoString(type, "type", kTextLimit, phone);
        GetZohoString(number, "number", kTextLimit, phone);
        if (equalsNoCase(type, "mobile"))
            (void)record::setText(fields.MobilePhone, number);
        else if (equalsNoCase(type, "work"))
            (void)record::setText(fields.BusinessPhone, number);
        else if (equalsNoCase(type, "home"))
            (void)record::setText(fields.HomePhone, number);
        else if (equalsNoCase(type, "fax"))
            (void)record::setText(fields.BusinessFax, number);
        else if (equalsNoCase(type, "others"))
            (void)record::setText(fields.OtherPhone, number);
    }
}

// The primary address has its own field and the others fill the second, then the third. With a
// primary "a" and others "b", "c", "d", the fields end as "a", "b" and "d", because further ones
// overwrite the third.
void readEmails(const cJSON *contact, ItemFields &fields) {
    const cJSON *email = nullptr;
    cJSON_ArrayForEach(email, arrayMember(contact, "emails")) {
        std::string address;
        GetZohoString(address, "email_id", kTextLimit, email);
        if (isTrue(email, "is_primary"))
            (void)record::setText(fields.EmailAddress, address);
        else if (fields.EmailAddress2[0] == '\0')
            (void)record::setText(fields.EmailAddress2, address);
        else
            (void)record::setText(fields.EmailAddress3, address);
    }
}

// Only "home" and "work" have fields here; an address of another type is passed over. A member
// missing from a later address of the same type is set as empty text, so parts of two addresses
// are not mixed.
void readAddresses(const cJSON *contact, ItemFields &fields) {
    const cJSON *address = nullptr;
    cJSON_ArrayForEach(address, arrayMember(contact, "address")) {
        std::string type;
        GetZohoString(type, "type", kTextLimit, address);
        if (equalsNoCase(type, "home")) {
            setMember(fields.HomeStreet, "street_addr", address);
            setMember(fields.HomeStreet2, "street_addr1", address);
            setMember(fields.HomeCity, "city", address);
            setMember(fields.HomeState, "state", address);
            setMember(fields.HomePostalCode, "postal_code", address);
            setMember(fields.HomeCountry, "country", address);
        } else if (equalsNoCase(type, "work")) {
            setMember(fields.BusinessStreet, "street_addr", address);
            setMember(fields.BusinessStreet2, "street_addr1", address);
            setMember(fields.BusinessCity, "city", address);
            setMember(fields.BusinessState, "state", address);
            setMember(fields.BusinessPostalCode, "postal_code", address);
            setMember(fields.BusinessCountry, "country", address);
        }
    }
}

// "12,Friends" and "7,Work" give "Friends;Work": each text's part after
// its first ",", joined with ";".
void readCategories(const cJSON *contact, ItemFields &fields) {
    std::string joined;
    const cJSON *category = nullptr;
    cJSON_ArrayForEach(category, arrayMember(contact, "categories")) {
        if (!cJSON_IsString(category) || category->valuestring == nullptr)
            continue;
        std::string text(category->valuestring);
        if (text.size() > kCategoryLimit)
            text.resize(kCategoryLimit);
        const std::size_t comma = text.find(',');
        // Only the first comma splits: "3,a,b" gives "a,b". A text without a comma is kept whole,
        // and "12," gives an empty name, which is skipped so that no stray ";" appears.
        const std::string name = comma == std::string::npos ? text : text.substr(comma + 1);
        if (!name.empty())
            joined += name + ";";
    }
    // Drops the last ";". The test is needed because pop_back on an empty string is undefined.
    if (!joined.empty())
        joined.pop_back();
    (void)record::setText(fields.Categories, joined);
}

// Holds the item loop and drives it through the address book. checks_ must stay declared before
// loop_, since members are constructed in declaration order and loop_ is handed checks_.
class ContactsReader {
public:
    ContactsReader(ZohoState &state, const ConvertRequest &request)
        : state_(state), request_(request), loop_(makeRun(state, request), checks_) {}

    ConvertOutcome run();

private:
    static connector::FolderRun makeRun(const ZohoState &state, const ConvertRequest &request) {
        connector::FolderRun run = connector::folderRunOf(
            request, request.workDir, {.folderName = "AddressBook", .itemLimit = state.logon.itemLimit});
        run.maxAttachSize = state.switches.maxAttachSize;
        return run;
    }
    bool listContacts(const std::string &listPath);
    bool readContact(const std::string &id);
    // Reports the contact as dropped and returns whether to go on, in the same sense as
    // readContact.
    bool drop(const std::string &id, const std::string &why) {
        com_Log("QP Warning: contact %s is not read: %s", id.c_str(), why.c_str());
        (void)loop_.dropItem();
        return !loop_.stopAsked();
    }

    ZohoState &state_;
    const ConvertRequest &request_;
    ContactChecks checks_;
    connector::ItemLoop loop_;
    int contactDumps_ = 0;
};

// Gathers the ids of all pages into the work file. A failure on any page makes the whole listing
// fail, so run does not work from a partial list and pass it off as the full address book.
bool ContactsReader::listContacts(const std::string &listPath) {
    FileHandle list = openFile(listPath, "wb");
    if (!list) {
        com_Log("QP Error: cannot create the contact list %s: %s", listPath.c_str(),
                std::generic_category().message(errno).c_str());
        return false;
    }
    bool listed = true;
    // Pages count from 1 and the loop has no bound of its own; it ends at a failure or at the
    // first answer whose "has_more" is not true.
    for (int page = 1;; ++page) {
        const std::string path = "/api/v1/accounts/self/contacts?per_page=" + std::to_string(kContactPageSize) +
                                 "&page=" + std::to_string(page);
        (void)ZohoGet(state_, zohoUrl(ZohoHost::Contacts, path));
        if (state_.transport.httpStatus != 200) {
            com_Log("QP Error: unable to obtain contacts data (GET %s: status %d)", path.c_str(),
                    state_.transport.httpStatus);
            listed = false;
            // Leaves the loop rather than the method, so the file is closed below on this path
            // too.
            break;
        }
        const JsonTree answer = parseAnswer(state_);
        if (!answer) {
            com_Log("QP Error: unable to parse zoho contact data (GET %s)", path.c_str());
            listed = false;
            break;
        }
        if (state_.switches.contactDebug)
            dumpJson(state_, answer.get(), "contact_list" + std::to_string(page) + ".js", "contact list");
        const cJSON *element = nullptr;
        // A page without a "contacts" array adds no ids, but its "has_more" still decides whether
        // another page follows.
        cJSON_ArrayForEach(element, arrayMember(answer.get(), "contacts")) {
            std::string id;
            GetZohoString(id, "contact_id", kTextLimit, element);
            // An id is a line of the work list: one with a line end is none.
            if (!id.empty() && id.find_first_of("\r\n") == std::string::npos)
                std::fprintf(list.get(), "%s\n", id.c_str());
        }
        if (!isTrue(answer.get(), "has_more"))
            break;
    }
    // Buffered ids may reach the disk only now, so a write error can first show here. The handle
    // is released so that it does not close the file again.
    if (std::fclose(list.release()) != 0) {
        com_Log("QP Error: cannot write the contact list %s", listPath.c_str());
        return false;
    }
    return listed;
}

// True means go on with the next id, also after a dropped contact; false ends the reading.
// beginItem comes before the fetch so that a failed fetch has an item to drop.
bool ContactsReader::readContact(const std::string &id) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    const std::string url = zohoUrl(ZohoHost::Contacts, "/api/v1/accounts/self/contacts/" + pathSegment(id) +
                                                            "?include=emails,phones,address,categories,urls");
    (void)ZohoGet(state_, url);
    if (state_.transport.httpStatus != 200)
        return drop(id, "it could not be fetched (http response " + std::to_string(state_.transport.httpStatus) + ")");
    const JsonTree answer = parseAnswer(state_);
    if (answer && state_.switches.contactDebug) {
        const std::string name = "contact" + std::to_string(contactDumps_++) + ".js";
        dumpJson(state_, answer.get(), name, "contact");
    }
    // Here "contacts" is a single object, while in the list answer the same name holds an array.
    // The pointer belongs to `answer`, which must outlive the filling.
    const cJSON *contact = answer ? cJSON_GetObjectItem(answer.get(), "contacts") : nullptr;
    if (!cJSON_IsObject(contact))
        return drop(id, "the answer holds no \"contacts\" object");
    ZohoContactToRecord(contact, record.Fields);
    if (state_.switches.lsub)
        com_Log("Zoho contact \"%s %s\" <%s>", record::text(record.Fields.FirstName).data(),
                record::text(record.Fields.LastName).data(), record::text(record.Fields.EmailAddress).data());
    record.Fields.ObjectType = ObjectContact;
    (void)loop_.finishItem();
    return !loop_.folderEnded() && !loop_.stopAsked();
}

ConvertOutcome ContactsReader::run() {
    const std::string listPath = request_.workDir + "contactids.tmp";
    if (!listContacts(listPath)) {
        std::remove(listPath.c_str());
        return {};
    }
    if (FileHandle list = openFile(listPath, "rb")) {
        std::string line;
        // Ends when readContact returns false, when the loop has stopped, or at the end of the
        // file.
        for (bool more = true; more && !loop_.stopped();) {
            line.clear();
            int c = std::getc(list.get());
            if (c == EOF)
                break;
            // Reads on to the line end even past the limit, so the tail of an overlong id is not
            // taken for the next one.
            for (; c != EOF && c != '\n'; c = std::getc(list.get()))
                if (line.size() < kIdLineLimit)
                    line.push_back(static_cast<char>(c));
            if (!line.empty())
                more = readContact(line);
        }
    } else {
        com_Log("QP Warning: cannot read the contact list %s", listPath.c_str());
    }
    // The handle's scope ended with the if statement, so the file is closed before it is removed,
    // which Windows needs.
    std::remove(listPath.c_str());
    return {loop_.result(), loop_.itemsOut(), 0};
}

} // namespace

void ZohoContactToRecord(const cJSON *contact, ItemFields &fields) {
    // Names the members of the wrong kind up front, so the readers below can simply find nothing
    // in them. Missing and null members are normal and raise no warning.
    for (const char *name : {"phones", "emails", "address", "urls", "categories"}) {
        const cJSON *member = cJSON_GetObjectItem(contact, name);
        if (member != nullptr && !cJSON_IsArray(member) && !cJSON_IsNull(member)) {
            std::string id;
            GetZohoString(id, "contact_id", kTextLimit, contact);
            com_Log("QP Warning: contact %s: \"%s\" is no array; it is not read", id.c_str(), name);
        }
    }
    setMember(fields.FirstName, "first_name", contact);
    setMember(fields.LastName, "last_name", contact);
    setMember(fields.Company, "company", contact);
    setMember(fields.Title, "job_title", contact);
    readPhones(contact, fields);
    readEmails(contact, fields);
    readAddresses(contact, fields);
    const cJSON *url = nullptr;
    // There is one web page field, so the last "url" of the array is the one that stays.
    cJSON_ArrayForEach(url, arrayMember(contact, "urls")) setMember(fields.WebPage, "url", url);
    readCategories(contact, fields);
    const std::string month = birthPart(contact, "birth_month"), day = birthPart(contact, "birth_day"),
                      year = birthPart(contact, "birth_year");
    // Written only when all three parts are there, as month/day/year: 3, 7 and 1990 give
    // "3/7/1990". A birthday without its year is left out.
    if (!month.empty() && !day.empty() && !year.empty())
        (void)record::setText(fields.Birthday, month + "/" + day + "/" + year);
}

ConvertOutcome ConvertZohoContacts(ZohoState &state, const ConvertRequest &request) {
    ContactsReader reader(state, request);
    return reader.run();
}

} // namespace qp::zoho
