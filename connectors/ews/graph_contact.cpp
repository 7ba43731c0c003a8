// One Graph contact as a contact record.
#include "connectors/ews/graph_contact.h"

#include <cstdio>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_body.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Copies one Graph contact object into the fixed-size fields of a MessageRecord. ParseGraphContact
// drives it: most members are read by name, cut to a byte limit and put into one field, while
// phones, postal addresses, web sites and the birthday first pass through code that picks or
// reshapes the text. The notes go last through AddGraphNotes, which hands them on as a body part
// instead of a field. The only contact refused is one that is no JSON object.
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kNameLimit = 500;
constexpr std::size_t kStreetLimit = 1020;
constexpr std::size_t kBodyLimit = 32758;

const cJSON *member(const cJSON *object, const char *name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

std::string stringMember(const cJSON *object, const char *name, std::size_t limit = kTextLimit) {
    std::string value;
    GetJsonMemberString(value, name, limit, object);
    return value;
}

// N is deduced from the field, so the array reaches setText with its size and not as a bare
// pointer.
template <std::size_t N>
void setMember(char (&field)[N], const cJSON *object, const char *name, std::size_t limit = kTextLimit) {
    (void)record::setText(field, stringMember(object, name, limit));
}

// The `index`th string of an array member, cut to 250 bytes; "" when it has none.
std::string arrayText(const cJSON *object, const char *name, int index) {
    // cJSON_GetArrayItem gives null for a missing array or an index past its end, and
    // cJSON_IsString turns null away, so a contact with one home phone yields "" for index 1.
    const cJSON *item = cJSON_GetArrayItem(member(object, name), index);
    return cJSON_IsString(item) && item->valuestring ? cutUtf8(item->valuestring, kTextLimit) : std::string();
}

template <std::size_t N>
void put(char (&field)[N], const std::string &value) {
    (void)record::setText(field, value);
}

// A physicalAddress: the street's text before its first line break, and
// the rest (a CR LF counts as one break).
template <typename Fields>
void setAddress(const cJSON *address, Fields fields) {
    const std::string street = stringMember(address, "street", kStreetLimit);
    const std::size_t brk = street.find_first_of("\r\n");
    std::string first = street, rest;
    if (brk != std::string::npos) {
        // For "1 Main St\r\nFloor 2" the break is found at 9, both of its bytes are skipped and
        // the rest starts at 11: "1 Main St" and "Floor 2". Later breaks stay inside the rest.
        first = street.substr(0, brk);
        std::size_t after = brk + 1;
        if (street[brk] == '\r' && after < street.size() && street[after] == '\n')
            ++after;
        rest = street.substr(after);
    }
    // The callbacks take six texts of the same type, so the compiler cannot notice a changed order
    // here; both lambdas in ParseGraphContact must follow it.
    fields(first, rest, stringMember(address, "city"), stringMember(address, "state"),
           stringMember(address, "postalCode"), stringMember(address, "countryOrRegion"));
}

// "1980-05-17T00:00:00Z" as "05/17/1980"; "" when it is no date.
std::string birthdayText(const std::string &value) {
    // ParseXmlDate only decides whether the text is a date. Its FILETIME is not used: year, month
    // and day are read from the first ten characters.
    FILETIME parsed{};
    if (value.size() < 10 || ParseXmlDate(value, parsed, false) != 1)
        return "";
    int year = 0, month = 0, day = 0;
    if (std::sscanf(value.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%d", month, day, year);
    return text;
}

} // namespace

void AddGraphNotes(MessageRecord &record, const std::string &text, const std::string &workDir,
                   const std::string &what) {
    if (text.empty())
        return;
    const std::string body = cutUtf8(text, kBodyLimit);
    // com_WriteNotes gets a writable, NUL-terminated copy. A failure costs the body only, since
    // the caller is not told and carries on with the record.
    std::vector<char> buffer(body.begin(), body.end());
    buffer.push_back('\0');
    if (com_WriteNotes(&record, buffer.data(), workDir.c_str()) != 1)
        com_Log("QP Warning: the body of %s cannot be kept, it goes without it", what.c_str());
}

int ParseGraphContact(const EwsState &state, const cJSON *contact, MessageRecord &record, const std::string &workDir) {
    if (!cJSON_IsObject(contact))
        return 0;
    ItemFields &f = record.Fields;
    const std::string displayName = stringMember(contact, "displayName", kNameLimit);
    setMember(f.FirstName, contact, "givenName");
    setMember(f.MiddleName, contact, "middleName");
    setMember(f.LastName, contact, "surname");
    setMember(f.NickName, contact, "nickName");
    // Graph's "title" is the form of address and goes to NamePrefix; the record's Title field
    // takes "jobTitle" below.
    setMember(f.NamePrefix, contact, "title");
    setMember(f.Suffix, contact, "generation");
    setMember(f.Title, contact, "jobTitle");
    setMember(f.Company, contact, "companyName");
    setMember(f.Department, contact, "department");
    setMember(f.ManagerName, contact, "manager");
    setMember(f.AssistantName, contact, "assistantName");
    setMember(f.Spouse, contact, "spouseName");
    setMember(f.MobilePhone, contact, "mobilePhone");
    put(f.HomePhone, arrayText(contact, "homePhones", 0));
    // The second home phone is kept as OtherPhone; buildPerson in the contact writer puts both
    // back into "homePhones".
    put(f.OtherPhone, arrayText(contact, "homePhones", 1));
    put(f.BusinessPhone, arrayText(contact, "businessPhones", 0));
    put(f.BusinessPhone2, arrayText(contact, "businessPhones", 1));
    const cJSON *emails = member(contact, "emailAddresses");
    put(f.EmailAddress, stringMember(cJSON_GetArrayItem(emails, 0), "address"));
    put(f.EmailAddress2, stringMember(cJSON_GetArrayItem(emails, 1), "address"));
    put(f.EmailAddress3, stringMember(cJSON_GetArrayItem(emails, 2), "address"));
    setAddress(member(contact, "homeAddress"),
               [&](auto street, auto street2, auto city, auto region, auto postalCode, auto country) {
                   put(f.HomeStreet, street);
                   put(f.HomeStreet2, street2);
                   put(f.HomeCity, city);
                   put(f.HomeState, region);
                   put(f.HomePostalCode, postalCode);
                   put(f.HomeCountry, country);
               });
    setAddress(member(contact, "businessAddress"),
               [&](auto street, auto street2, auto city, auto region, auto postalCode, auto country) {
                   put(f.BusinessStreet, street);
                   put(f.BusinessStreet2, street2);
                   put(f.BusinessCity, city);
                   put(f.BusinessState, region);
                   put(f.BusinessPostalCode, postalCode);
                   put(f.BusinessCountry, country);
               });
    const cJSON *site = nullptr;
    cJSON_ArrayForEach(site, member(contact, "websites")) {
        const std::string address = stringMember(site, "address");
        std::string type = stringMember(site, "type");
        // The type is lowered for ASCII letters only, so "Home" and "home" both select HomePage. A
        // site of another type, or of none, goes to WebPage, and the last site of each kind wins.
        for (char &c : type)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (type == "home")
            put(f.HomePage, address);
        else
            put(f.WebPage, address);
    }
    put(f.Birthday, birthdayText(stringMember(contact, "birthday")));
    AddGraphNotes(record, stringMember(contact, "personalNotes", kBodyLimit), workDir,
                  "contact \"" + displayName + "\"");
    if (state.settings.lsub)
        com_Log("Contact name=%s, email=%s", displayName.c_str(), std::string(record::text(f.EmailAddress)).c_str());
    return 1;
}

} // namespace qp::ews
