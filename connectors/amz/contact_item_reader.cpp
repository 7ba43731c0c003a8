// The WorkMail contact and distribution list reader.
#include "connectors/amz/contact_item_reader.h"

#include <string_view>

#include "connectors/amz/item_attachments.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/list_members.h"
#include "qp/com_record.h"

namespace qp::amz {
namespace {

// Loads one stored answer as text and copies its values into the record's fixed-size fields,
// looking them up by element name, by entry key or by both. A distribution list is finished early
// with its title and members; a contact must have a DisplayName and then also gets its body and
// first attachment. The result becomes 1 only at the end of either path.
constexpr std::size_t kValueLimit = 250;

// The lookup's own result is dropped and `value` starts empty, so callers test for an empty text
// to find a missing value.
std::string valueOf(std::string_view text, std::string_view name, std::string_view entryKey = {}) {
    std::string value;
    (void)GetXmlValue(text, name, value, kValueLimit, entryKey);
    return value;
}

// The array size is part of the parameter's type, so setText sees each field's real size; a plain
// pointer would not compile.
template <std::size_t N>
void take(char (&field)[N], std::string_view text, std::string_view name, std::string_view entryKey = {}) {
    (void)record::setText(field, valueOf(text, name, entryKey));
}

// Both addresses use the same element names, so only the key tells them apart.
void readAddress(ItemFields &f, std::string_view text, bool business) {
    const char *key = business ? "Business" : "Home";
    if (business) {
        take(f.BusinessStreet, text, "Street", key);
        take(f.BusinessCity, text, "City", key);
        take(f.BusinessState, text, "State", key);
        take(f.BusinessCountry, text, "CountryOrRegion", key);
        take(f.BusinessPostalCode, text, "PostalCode", key);
    } else {
        take(f.HomeStreet, text, "Street", key);
        take(f.HomeCity, text, "City", key);
        take(f.HomeState, text, "State", key);
        take(f.HomeCountry, text, "CountryOrRegion", key);
        take(f.HomePostalCode, text, "PostalCode", key);
    }
}

} // namespace

ContactItemRead ReadContactItem(AmzState &state, const std::string &path, MessageRecord &record,
                                const std::string &workDir) {
    ContactItemRead read;
    std::string text;
    if (!LoadItemText(path, text))
        return read;
    ItemFields &f = record.Fields;
    // Lists are tested first, so a list without a DisplayName is still read.
    if (valueOf(text, "ItemClass") == "IPM.DistList") {
        take(f.Title, text, "DisplayName");
        (void)ReadDistListMembers(text, record, workDir);
        f.EntryType = 1;
        read.result = 1;
        return read;
    }
    if (valueOf(text, "DisplayName").empty()) {
        read.noDisplayName = true;
        return read;
    }
    take(f.FirstName, text, "GivenName");
    take(f.MiddleName, text, "MiddleName");
    take(f.LastName, text, "LastName");
    // No element name is given here or for the phones: the key alone picks the entry.
    take(f.EmailAddress, text, "", "EmailAddress1");
    take(f.EmailAddress2, text, "", "EmailAddress2");
    take(f.EmailAddress3, text, "", "EmailAddress3");
    take(f.Company, text, "CompanyName");
    readAddress(f, text, true);
    readAddress(f, text, false);
    take(f.AssistantPhone, text, "", "AssistantPhone");
    take(f.BusinessFax, text, "", "BusinessFax");
    take(f.BusinessPhone, text, "", "BusinessPhone");
    take(f.HomePhone, text, "", "HomePhone");
    take(f.MobilePhone, text, "", "MobilePhone");
    take(f.OtherPhone, text, "", "OtherTelephone");
    take(f.AssistantName, text, "AssistantName");
    take(f.WebPage, text, "BusinessHomePage");
    take(f.Department, text, "Department");
    // Title holds the job title for a contact but the display name for a list.
    take(f.Title, text, "JobTitle");
    take(f.ManagerName, text, "Manager");
    // Read directly because valueOf would apply the 250 limit.
    std::string body;
    (void)GetXmlValue(text, "Body BodyType=\"Text\"", body, kItemBodyLimit);
    WriteItemBody(record, body, workDir);
    // A failed attachment leaves the result at 1, so the caller has to check both.
    read.attachmentFailed = GetFirstAttachment(state, text, record, workDir).failed;
    read.result = 1;
    return read;
}

} // namespace qp::amz
