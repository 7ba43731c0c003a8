// WriteContact and the WorkMail list writers.
#include "connectors/amz/contact_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "connectors/amz/item_body.h"
#include "connectors/amz/item_creation.h"
#include "connectors/amz/mail_writer.h"
#include "connectors/ews/dist_list_writer.h"
#include "connectors/ews/item_bundle.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::amz {

namespace {

// Turns one address-book record into a CreateItem request in a work file, sends it and reports how
// that went. WriteContact is the entry: a list goes to one of the two list writers, which differ
// only in the request text they hand to createList, while a contact's file is put together by
// writeContactRequest around the elements of contactFieldsXml. Both paths use cont-in.xml and
// cont-out.xml in the work directory, so two records must not be written there at once.
// Attachments come last, because they need the id and change key of the created item.
constexpr int kListCreated = 1;

std::string text(std::string_view value) { return std::string(value); }

// Only the value is escaped; the name goes in as it stands and must be a valid element name. An
// empty value still gives an element, which is why optional fields go through optionalElement.
std::string element(const char *name, std::string_view value) {
    return std::string("<t:") + name + ">" + ews::xmlText(value) + "</t:" + name + ">\n";
}

std::string optionalElement(const char *name, std::string_view value) {
    return value.empty() ? std::string() : element(name, value);
}

std::string entry(const char *key, std::string_view value) {
    return std::string("<t:Entry Key=\"") + key + "\">" + ews::xmlText(value) + "</t:Entry>\n";
}

// Gives nothing when all six parts are empty, so the caller can test the joined entries for
// emptiness. Once one part is set, the others are written even when empty: a city alone also
// yields empty Street, State, CountryOrRegion and PostalCode elements.
std::string addressEntry(const char *key, std::string_view street, std::string_view street2, std::string_view city,
                         std::string_view state, std::string_view postalCode, std::string_view country) {
    if (street.empty() && street2.empty() && city.empty() && state.empty() && postalCode.empty() && country.empty())
        return "";
    // The street lines are the element's text alone: line ends around them
    // would be stored as part of the street.
    std::string xml = std::string("<t:Entry Key=\"") + key + "\">\n<t:Street>" + ews::xmlText(street);
    // Both street lines share one Street element, parted by a single line end: "1 Main St" and
    // "Floor 2" become one text of two lines.
    if (!street2.empty())
        xml += "\n" + ews::xmlText(street2);
    xml += "</t:Street>\n";
    return xml + element("City", city) + element("State", state) + element("CountryOrRegion", country) +
           element("PostalCode", postalCode) + "</t:Entry>\n";
}

// The error code overload keeps a failed removal from throwing; clearing up must not change the
// result already decided.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The log directory is joined without a separator, so it must already end in one. A folder that
// cannot be made shows up later as a failed debugCopy.
std::string debugFolder(const AmzState &state) {
    const std::string folder = state.logon.gLogDir + "debug/" + state.settings.gDebugName + "/";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// Copies the work file `from` to `to`; true when copied.
bool debugCopy(const std::string &from, const std::string &to) {
    std::error_code failed;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, failed);
    return !failed;
}

// Writes the whole contact request; false (with a warning) when the file
// cannot be written.
bool writeContactRequest(const std::string &path, const MessageRecord &record, const std::string &folderId,
                         const std::string &workDir, bool withHomePage) {
    // Opening with "wb" empties the file, so the rewrite before a retry replaces the first request
    // whole.
    std::FILE *request = std::fopen(path.c_str(), "wb");
    if (!request) {
        com_Log("QP Warning: cannot create work file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // The t:Contact opened here is closed by contactFieldsXml, with the text body written in
    // between. The three writes must stay in this order.
    std::fprintf(request, "<SavedItemFolderId>\n<t:FolderId Id=\"%s\"/>\n</SavedItemFolderId>\n<Items>\n<t:Contact>\n",
                 ews::xmlText(folderId).c_str());
    (void)WriteTextBody(request, record, workDir);
    std::fputs(contactFieldsXml(record.Fields, withHomePage).c_str(), request);
    std::fputs("</Items>\n", request);
    // The flush brings a full disk to light while the stream can still be asked about it, and
    // errno is kept before fclose can change it.
    const bool written = std::fflush(request) == 0 && !std::ferror(request);
    const int error = errno;
    // fclose stands first in the test so that the stream is closed even when the writing has
    // already failed.
    if (std::fclose(request) != 0 || !written) {
        com_Log("QP Warning: cannot write work file %s: %s", path.c_str(), std::strerror(error));
        removeFile(path);
        return false;
    }
    return true;
}

// A list's CreateItem of the request `xml`: 1 created, 1234 not.
int createList(AmzState &state, const MessageRecord &record, const std::string &workDir, const std::string &xml,
               const char *suffix) {
    const std::string requestPath = workDir + "cont-in.xml";
    std::FILE *request = std::fopen(requestPath.c_str(), "wb");
    const bool written = request && std::fputs(xml.c_str(), request) >= 0;
    // The order of the tests matters: the null test guards fclose, and fclose runs before the
    // write result is looked at, so an opened file is closed on every path.
    if (!request || std::fclose(request) != 0 || !written) {
        com_Log("QP Warning: cannot write work file %s: %s", requestPath.c_str(), std::strerror(errno));
        removeFile(requestPath);
        return kWriteMsgFailed;
    }
    ItemCreation creation;
    creation.requestPath = requestPath;
    creation.answerPath = workDir + "cont-out.xml";
    creation.attributes = "MessageDisposition=\"SaveOnly\"";
    creation.name = ews::xmlText(record::text(record.Fields.Title));
    // The suffix tells the two list writers apart in the log: empty for the properties form, "
    // (2)" for the Members form.
    creation.retryLine = std::string("QP Info: retrying dlist") + suffix;
    const ItemCreated created = CreateItemWithRetries(state, creation);
    if (!created.answered) {
        com_Log("QP Warning: unable to create dlist%s", suffix);
        removeFile(requestPath);
        removeFile(creation.answerPath);
        return kWriteMsgFailed;
    }
    // An answer came, but it names no new item, so the list was not created; the response code is
    // the only reason there is to log.
    if (created.id.empty()) {
        com_Log("QP Warning: unable to create dlist%s (%s), response code %s", suffix, creation.name.c_str(),
                created.code.c_str());
        return kWriteMsgFailed;
    }
    // Lists report 1 for success where a contact reports 0, so a caller must not test both kinds
    // of record against the same value.
    return kListCreated;
}

} // namespace

// The result is never empty, so a contact always gets a FileAs element. A middle name counts only
// behind a first name: "Berg", "Anna", "K" gives "Berg, Anna K", but "Berg" and "K" without a
// first name give "Berg".
std::string contactFileAs(const ItemFields &f) {
    if (!record::text(f.DisplayName).empty())
        return text(record::text(f.DisplayName));
    const std::string_view last = record::text(f.LastName), first = record::text(f.FirstName),
                           middle = record::text(f.MiddleName);
    if (!last.empty()) {
        std::string fileAs(last);
        if (!first.empty()) {
            fileAs += ", ";
            fileAs += first;
            if (!middle.empty()) {
                fileAs += ' ';
                fileAs += middle;
            }
        }
        return fileAs;
    }
    for (std::string_view other : {first, record::text(f.Company), record::text(f.EmailAddress), middle})
        if (!other.empty())
            return text(other);
    return "No Name";
}

std::string contactHomePage(std::string_view webPage) {
    for (std::string_view scheme : {"http:", "https:", "ftp:"})
        if (startsWithNoCase(webPage, scheme))
            return text(webPage);
    return "https://" + text(webPage);
}

// Begins in the middle of the element that writeContactRequest opened and ends with its end tag.
// The order of the lines is the schema's sequence, which is why Surname stands last, far from the
// other names; a new field has to go in at its schema place.
std::string contactFieldsXml(const ItemFields &f, bool withHomePage) {
    std::string xml = ews::categoriesXml(record::text(f.Categories), false);
    xml += ews::extendedPropertyXml("0x3004", "String", ews::xmlText(MigratedMarkerComment));
    xml += optionalElement("FileAs", contactFileAs(f));
    xml += optionalElement("GivenName", record::text(f.FirstName));
    xml += optionalElement("MiddleName", record::text(f.MiddleName));
    xml += optionalElement("CompanyName", record::text(f.Company));
    // The entries are gathered first so that the enclosing element is left out when there are
    // none. Keys are not renumbered: a record with only a second address sends just EmailAddress2.
    std::string emails;
    const std::pair<const char *, std::string_view> addresses[] = {{"EmailAddress1", record::text(f.EmailAddress)},
                                                                   {"EmailAddress2", record::text(f.EmailAddress2)},
                                                                   {"EmailAddress3", record::text(f.EmailAddress3)}};
    for (const auto &[key, value] : addresses)
        if (!value.empty())
            emails += entry(key, value);
    if (!emails.empty())
        xml += "<t:EmailAddresses>\n" + emails + "</t:EmailAddresses>\n";
    const std::string places =
        addressEntry("Business", record::text(f.BusinessStreet), record::text(f.BusinessStreet2),
                     record::text(f.BusinessCity), record::text(f.BusinessState), record::text(f.BusinessPostalCode),
                     record::text(f.BusinessCountry)) +
        addressEntry("Home", record::text(f.HomeStreet), record::text(f.HomeStreet2), record::text(f.HomeCity),
                     record::text(f.HomeState), record::text(f.HomePostalCode), record::text(f.HomeCountry));
    if (!places.empty())
        xml += "<t:PhysicalAddresses>\n" + places + "</t:PhysicalAddresses>\n";
    std::string phones;
    const std::pair<const char *, std::string_view> numbers[] = {
        {"AssistantPhone", record::text(f.AssistantPhone)}, {"BusinessFax", record::text(f.BusinessFax)},
        {"BusinessPhone", record::text(f.BusinessPhone)},   {"BusinessPhone2", record::text(f.BusinessPhone2)},
        {"HomePhone", record::text(f.HomePhone)},           {"MobilePhone", record::text(f.MobilePhone)},
        {"OtherTelephone", record::text(f.OtherPhone)},     {"Pager", record::text(f.Pager)}};
    for (const auto &[key, value] : numbers)
        if (!value.empty())
            phones += entry(key, value);
    if (!phones.empty())
        xml += "<t:PhoneNumbers>\n" + phones + "</t:PhoneNumbers>\n";
    xml += optionalElement("AssistantName", record::text(f.AssistantName));
    if (withHomePage && !record::text(f.WebPage).empty())
        xml += element("BusinessHomePage", contactHomePage(record::text(f.WebPage)));
    xml += optionalElement("Department", record::text(f.Department));
    // For a contact the record's Title is the job title; for a list createList takes the same
    // field as the list's name.
    xml += optionalElement("JobTitle", record::text(f.Title));
    xml += optionalElement("Manager", record::text(f.ManagerName));
    xml += optionalElement("Surname", record::text(f.LastName));
    return xml + "</t:Contact>\n";
}

int WriteContact(AmzState &state, MessageRecord &record, const std::string &workDir) {
    ItemFields &f = record.Fields;
    if (state.switches.debug)
        com_Log("debug: at WriteContact, entry_type=%d, email=%s, category=%s, AbookName=%s",
                static_cast<int>(f.EntryType), f.EmailAddress, f.Categories, f.AddressBookName);
    if (f.EntryType == 1)
        return state.session.gSendServerVersion ? WriteDistListMembers(state, record, workDir)
                                                : WriteDistListAsItem(state, record, workDir);
    const std::string folderId = state.writer.gTargetFolderId;
    ItemCreation creation;
    creation.requestPath = workDir + "cont-in.xml";
    creation.answerPath = workDir + "cont-out.xml";
    creation.name = ews::xmlText(record::text(f.LastName));
    creation.retryLine = "QP Info: retrying contact";
    creation.only500 = true;
    bool withHomePage = true;
    // The file must be complete before CreateItemWithRetries is called, because the creation
    // carries only its path.
    if (!writeContactRequest(creation.requestPath, record, folderId, workDir, withHomePage))
        return kWriteMsgFailed;
    // Runs before a retry and captures by reference, so the record and the locals must live until
    // CreateItemWithRetries returns. Blanking WebPage makes a later retry take the early return
    // and send the rewritten file again as it is. The record keeps the blank page afterwards.
    creation.beforeRetry = [&] {
        if (record::text(f.WebPage).empty())
            return true;
        // The home page is the likeliest cause of a 500: the request goes again without it.
        f.WebPage[0] = '\0';
        withHomePage = false;
        return writeContactRequest(creation.requestPath, record, folderId, workDir, withHomePage);
    };
    // Counts up for every contact request, with or without debugging. The number pairs the two
    // debug copies: number 7 gives cont-in7.xml and cont-out7.xml. The first is copied before
    // sending, so it shows the home page even if a retry drops it.
    const int copy = state.writer.contactCopies++;
    if (state.settings.conDebug) {
        const std::string to = debugFolder(state) + "cont-in" + std::to_string(copy) + ".xml";
        if (debugCopy(creation.requestPath, to))
            com_Log("debug: copied contact xml to %s", to.c_str());
    }
    const ItemCreated created = CreateItemWithRetries(state, creation);
    if (!created.answered) {
        com_Log("QP Warning: unable to create contact, http result=%d", created.status);
        if (state.settings.conDebug) {
            const std::string to = debugFolder(state) + "cont-out" + std::to_string(copy) + ".xml";
            if (debugCopy(creation.answerPath, to))
                com_Log("debug: copied output file to %s", to.c_str());
        }
        removeFile(creation.requestPath);
        removeFile(creation.answerPath);
        return kWriteMsgFailed;
    }
    if (created.id.empty()) {
        com_Log("QP Warning: unable to create contact (%s), response code %s", contactFileAs(f).c_str(),
                created.code.c_str());
        return kWriteMsgFailed;
    }
    // The contact exists by now, so nothing that happens to an attachment changes the result.
    AttachItemParts(state, record, workDir, created.id, created.changeKey);
    return 0;
}

int WriteDistListAsItem(AmzState &state, MessageRecord &record, const std::string &workDir) {
    return createList(
        state, record, workDir,
        ews::distListPropertiesRequest(record, state.writer.gTargetFolderId, state.session.gServerVersion), "");
}

// Unlike the properties form, this request is built without the server version.
int WriteDistListMembers(AmzState &state, MessageRecord &record, const std::string &workDir) {
    return createList(state, record, workDir, ews::distListMembersRequest(record, state.writer.gTargetFolderId),
                      " (2)");
}

} // namespace qp::amz
