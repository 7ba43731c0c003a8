// ReadContactItem: one EWS contact or distribution list as an address-book
// record.
#include "connectors/ews/contact_item.h"

#include <cctype>
#include <cstdio>

#include "connectors/ews/attachment_fetch.h"
#include "connectors/ews/delete_after_read.h"
#include "connectors/ews/distribution_list.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/item_answer.h"

namespace qp::ews {
namespace {

// Longest value of a field read.
constexpr std::size_t kValueLimit = 250;

using FieldSetter = void (*)(ItemFields &, std::string_view);

// One contact field: the element (with a dictionary key, the element in
// that entry; with a key and no element, the entry's own text) and where
// it goes.
struct ContactField {
    const char *key;
    const char *element;
    FieldSetter set;
};

// The lambda captures nothing, which lets it convert to the plain function pointer in
// ContactField. `field` is pasted in as a member name, so a misspelt one fails to compile.
#define QP_CONTACT_FIELD(key, element, field)                                                                          \
    ContactField {                                                                                                     \
        key, element, [](ItemFields &f, std::string_view v) { (void)record::setText(f.field, v); }                     \
    }

// Fields that need a choice or a conversion (JobTitle, Title and the two dates) are not listed;
// fillContact handles them after this table. A new dictionary key also belongs in kEntryKeys if
// its empty entry should be reported.
const ContactField kContactFields[] = {
    QP_CONTACT_FIELD("", "GivenName", FirstName),
    QP_CONTACT_FIELD("", "MiddleName", MiddleName),
    QP_CONTACT_FIELD("", "LastName", LastName),
    QP_CONTACT_FIELD("", "Suffix", Suffix),
    QP_CONTACT_FIELD("EmailAddress1", "", EmailAddress),
    QP_CONTACT_FIELD("EmailAddress2", "", EmailAddress2),
    QP_CONTACT_FIELD("EmailAddress3", "", EmailAddress3),
    QP_CONTACT_FIELD("", "CompanyName", Company),
    QP_CONTACT_FIELD("Business", "Street", BusinessStreet),
    QP_CONTACT_FIELD("Business", "City", BusinessCity),
    QP_CONTACT_FIELD("Business", "State", BusinessState),
    QP_CONTACT_FIELD("Business", "CountryOrRegion", BusinessCountry),
    QP_CONTACT_FIELD("Business", "PostalCode", BusinessPostalCode),
    QP_CONTACT_FIELD("Home", "Street", HomeStreet),
    QP_CONTACT_FIELD("Home", "City", HomeCity),
    QP_CONTACT_FIELD("Home", "State", HomeState),
    QP_CONTACT_FIELD("Home", "CountryOrRegion", HomeCountry),
    QP_CONTACT_FIELD("Home", "PostalCode", HomePostalCode),
    QP_CONTACT_FIELD("Other", "Street", OtherStreet),
    QP_CONTACT_FIELD("Other", "City", OtherCity),
    QP_CONTACT_FIELD("Other", "State", OtherState),
    QP_CONTACT_FIELD("Other", "CountryOrRegion", OtherCountry),
    QP_CONTACT_FIELD("Other", "PostalCode", OtherPostalCode),
    QP_CONTACT_FIELD("AssistantPhone", "", AssistantPhone),
    QP_CONTACT_FIELD("BusinessFax", "", BusinessFax),
    QP_CONTACT_FIELD("HomeFax", "", HomeFax),
    QP_CONTACT_FIELD("BusinessPhone", "", BusinessPhone),
    QP_CONTACT_FIELD("BusinessPhone2", "", BusinessPhone2),
    QP_CONTACT_FIELD("HomePhone", "", HomePhone),
    QP_CONTACT_FIELD("HomePhone2", "", HomePhone2),
    QP_CONTACT_FIELD("MobilePhone", "", MobilePhone),
    QP_CONTACT_FIELD("OtherTelephone", "", OtherPhone),
    QP_CONTACT_FIELD("Pager", "", Pager),
    QP_CONTACT_FIELD("", "AssistantName", AssistantName),
    QP_CONTACT_FIELD("", "BusinessHomePage", WebPage),
    QP_CONTACT_FIELD("", "Department", Department),
    QP_CONTACT_FIELD("", "Manager", ManagerName),
    QP_CONTACT_FIELD("", "SpouseName", Spouse),
};

#undef QP_CONTACT_FIELD

// Dictionary entries whose own line closes them ('<t:Entry Key="Home"/>'):
// read as empty, and named.
const char *const kEntryKeys[] = {"EmailAddress1", "EmailAddress2", "EmailAddress3",  "Business",
                                  "Home",          "Other",         "AssistantPhone", "BusinessFax",
                                  "HomeFax",       "BusinessPhone", "BusinessPhone2", "HomePhone",
                                  "HomePhone2",    "MobilePhone",   "OtherTelephone", "Pager"};

// The reader's result is dropped and `out` starts empty, so callers test the text itself for
// emptiness.
std::string value(std::string_view text, std::string_view name, std::string_view key = {}) {
    std::string out;
    (void)ReadElementValue(text, name, out, kValueLimit, key);
    return out;
}

// The closing quote is part of the search text, so "BusinessPhone" does not match the entry of
// "BusinessPhone2". For '<t:Entry Key="Home"/>' the next '>' follows a '/', which gives true;
// '<t:Entry Key="Home">' gives false. Only the first entry with the key is looked at.
bool emptyEntry(std::string_view text, std::string_view key) {
    const std::string open = "<t:Entry Key=\"" + std::string(key) + "\"";
    const std::size_t at = text.find(open);
    if (at == std::string_view::npos)
        return false;
    const std::size_t end = text.find('>', at);
    return end != std::string_view::npos && end > 0 && text[end - 1] == '/';
}

// The table runs first because the address shift below works on the record's fields, not on the
// answer. Problems found here become warnings and do not stop the read.
void fillContact(std::string_view text, MessageRecord &record, ContactItemRead &read) {
    ItemFields &f = record.Fields;
    for (const ContactField &field : kContactFields)
        field.set(f, value(text, field.element, field.key));
    for (const char *key : kEntryKeys)
        if (emptyEntry(text, key))
            read.warnings.push_back(std::string("its ") + key + " entry is empty");
    // A first address that is missing is filled from the next ones.
    for (int moves = 0; moves < 2 && record::text(f.EmailAddress).empty(); ++moves) {
        // Both are copied before anything is written, since the fields they come from are
        // overwritten next. With only a third address C, the first move gives "", C, "" and the
        // second gives C, "", "". A gap behind a filled first address is left as it is.
        const std::string second(record::text(f.EmailAddress2)), third(record::text(f.EmailAddress3));
        (void)record::setText(f.EmailAddress, second);
        (void)record::setText(f.EmailAddress2, third);
        (void)record::setText(f.EmailAddress3, "");
    }
    // The job title wins for Title, and the name prefix stands in when there is none: a contact
    // with only "Dr." gets it in both Title and NamePrefix.
    const std::string jobTitle = value(text, "JobTitle");
    const std::string prefix = value(text, "Title");
    (void)record::setText(f.Title, jobTitle.empty() ? prefix : jobTitle);
    (void)record::setText(f.NamePrefix, prefix);
    // Pointers to members let one body serve both dates. A missing date leaves its field
    // untouched, while an unreadable one sets it to empty and adds a warning.
    for (auto [element, name, field] :
         {std::tuple{"Birthday", "birthday", &ItemFields::Birthday},
          std::tuple{"WeddingAnniversary", "wedding anniversary", &ItemFields::Anniversary}}) {
        const std::string date = value(text, element);
        if (date.empty())
            continue;
        const std::string rewritten = contactDateText(date);
        if (rewritten.empty())
            read.warnings.push_back(std::string("its ") + name + " \"" + date + "\" is no date, left out");
        (void)record::setText(f.*field, rewritten);
    }
}

} // namespace

// Turns "1980-05-07" into "05/07/1980". Whatever follows the 'T' is ignored and no time zone is
// applied, so "1980-05-07T23:00:00Z" gives the same day. An empty result means the text was not
// accepted.
std::string contactDateText(std::string_view date) {
    // "yyyy-mm-dd", then the end or a time.
    if (date.size() < 10 || date[4] != '-' || date[7] != '-' || (date.size() > 10 && date[10] != 'T'))
        return "";
    // Checks every position except the two dashes, so that std::stoi below cannot throw or accept
    // a sign or a blank.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(date[i])))
            return "";
    const int year = std::stoi(std::string(date.substr(0, 4)));
    const int month = std::stoi(std::string(date.substr(5, 2)));
    const int day = std::stoi(std::string(date.substr(8, 2)));
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return "";
    // The longest result has ten characters, such as "05/07/1980", so it fits with its terminator.
    char out[16];
    std::snprintf(out, sizeof out, "%02d/%02d/%d", month, day, year);
    return out;
}

// `result` becomes 1 only for the two classes handled here. `problem` is set beside it, so a
// caller has to look at both: a list whose members did not come still has result 1.
ContactItemRead ReadContactItem(EwsState &state, const std::string &path, MessageRecord &record,
                                const std::string &workDir) {
    ContactItemRead read;
    std::string text;
    if (!readItemAnswer(path, text))
        return read;
    const EwsSettings &s = state.settings;
    // The id is needed only for the deletion at the end, so it is left empty when deleting is off.
    const std::string id = s.deleteMsg ? firstItemIdOf(text) : std::string();
    std::string comment;
    (void)ReadExtendedProperty(text, "3004", comment);
    read.itemClass = value(text, "ItemClass");
    read.subject = value(text, "Subject");
    ItemFields &f = record.Fields;
    // The class is compared exactly, so a class derived from either one falls through to the last
    // branch.
    const bool list = read.itemClass == "IPM.DistList";
    if (list) {
        (void)record::setText(f.Title, value(text, "DisplayName"));
        // The two helpers report failure in opposite ways: this one with 0, FetchItemAttachments
        // below with anything but 0.
        if (ExpandDistributionList(state, text, record) == 0)
            read.problem = "the server did not give its members (ExpandDL failed)";
        f.EntryType = 1;
        read.result = 1;
    } else if (read.itemClass == "IPM.Contact") {
        fillContact(text, record, read);
        // Runs after fillContact and adds to the same warnings, so those about fields come before
        // those about the body.
        readTextBody(text, record, workDir, kContactBodyLimit, read.warnings);
        if (FetchItemAttachments(state, text, record) != 0)
            read.problem = "an attachment could not be fetched";
        read.result = 1;
    } else {
        // Class and subject are already filled in, so the caller can name the item that was passed
        // over. Nothing is deleted on this way out.
        return read;
    }
    // Comes last, when the record has been filled. With delAllGrps a list goes whether marked or
    // not; a contact, or a list without that switch, goes only if property 3004 carries the
    // migrated marker.
    if (s.deleteMsg && !id.empty() && ((list && s.delAllGrps) || carriesMigratedMarker(comment)))
        read.deleted = deleteOwnItem(state, id, "", "contact", workDir);
    return read;
}

} // namespace qp::ews
