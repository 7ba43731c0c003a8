// WriteEwsContact.
#include "connectors/ews/contact_writer.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/body_element.h"
#include "connectors/ews/contact_creation.h"
#include "connectors/ews/dist_list_writer.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_attachment.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Turns an address-book record into a CreateItem request and sends it to the target folder.
// WriteEwsContact passes distribution lists to their own writers; for a contact it has
// writeContactRequest fill a request file, closes that file, lets CreateContactItem send it, and
// then adds attachments with the id and change key that came back. The small XML helpers return an
// empty string for an empty value, so a field without text leaves no element behind. Dates that
// cannot be written are gathered in a list and logged once the request file is complete.
constexpr int kContactWritten = 0;
// Returned for a null record, a request file that cannot be written and an item that was not
// created; an attachment that fails does not lead to it.
constexpr int kItemFailed = 1234;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Only the value is escaped; the name goes in as it is and has to be a valid element name.
std::string element(const char *name, std::string_view value) {
    if (value.empty())
        return "";
    return std::string("<t:") + name + ">" + htmlEscaped(value) + "</t:" + name + ">\n";
}

std::string stringProperty(const char *tag, std::string_view value) {
    if (value.empty())
        return "";
    return std::string("<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertyTag=\"") + tag +
           "\" PropertyType=\"String\"/>\n<t:Value>" + htmlEscaped(value) + "</t:Value>\n</t:ExtendedProperty>\n";
}

// An e-mail address without a last byte 0xFF.
std::string_view addressOf(std::string_view address) {
    // The cast matters where char is signed: there the byte would read as -1 and not equal 0xFF.
    if (!address.empty() && static_cast<unsigned char>(address.back()) == 0xFF)
        address.remove_suffix(1);
    return address;
}

// Splits at semicolons, drops leading blanks and empty pieces, and turns commas into blanks.
// "Work; A,B;" gives the entries "Work" and "A B"; after the last semicolon the start equals the
// text's length and the loop ends.
std::string categories(std::string_view text) {
    std::string entries;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t cut = text.find(';', from);
        std::string piece(text.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
        const std::size_t start = piece.find_first_not_of(" \t");
        piece = start == std::string::npos ? std::string() : piece.substr(start);
        for (char &c : piece)
            if (c == ',')
                c = ' ';
        if (!piece.empty())
            entries += "<t:String>" + htmlEscaped(piece) + "</t:String>\n";
        if (cut == std::string_view::npos)
            break;
        from = cut + 1;
    }
    return entries.empty() ? "" : "<t:Categories>\n" + entries + "</t:Categories>\n";
}

// Returns nothing only when all six parts are empty. With one part filled, the whole entry is
// written, empty elements included.
std::string physicalAddress(const char *key, bool business, std::string_view street, std::string_view street2,
                            std::string_view city, std::string_view state, std::string_view country,
                            std::string_view postalCode) {
    if (street.empty() && street2.empty() && city.empty() && state.empty() && country.empty() && postalCode.empty())
        return "";
    std::string xml = std::string("<t:Entry Key=\"") + key + "\">\n";
    // The two forms differ in line ends. A business street "1 Main St" follows its tag directly
    // and, without a second line, is closed directly; the other form puts each street line on a
    // line of its own.
    if (business) {
        xml += "<t:Street>" + htmlEscaped(street);
        if (!street2.empty())
            xml += "\n" + htmlEscaped(street2) + "\n";
    } else {
        xml += "<t:Street>\n" + htmlEscaped(street) + "\n";
        if (!street2.empty())
            xml += htmlEscaped(street2) + "\n";
    }
    xml += "</t:Street>\n";
    xml += "<t:City>" + htmlEscaped(city) + "</t:City>\n<t:State>" + htmlEscaped(state) +
           "</t:State>\n<t:CountryOrRegion>" + htmlEscaped(country) + "</t:CountryOrRegion>\n<t:PostalCode>" +
           htmlEscaped(postalCode) + "</t:PostalCode>\n</t:Entry>\n";
    return xml;
}

std::string dateElement(const char *name, const char *field, std::string_view text, std::vector<std::string> &leftOut) {
    if (text.empty())
        return "";
    const ContactDate date = parseContactDate(text);
    // The complete flag picks the wording: "04/07" is reported as having no year, "13/07/1980" as
    // no date. Either way the contact is still written, without this element.
    if (!date.valid()) {
        leftOut.push_back(std::string("its ") + field + " \"" + std::string(text) +
                          (date.complete ? "\" is no date" : "\" has no year") + ", not written");
        return "";
    }
    // The validity test above bounds the year to four digits, and the longer of the two names in
    // use, WeddingAnniversary, makes 66 characters, so the text fits.
    char out[80];
    std::snprintf(out, sizeof out, "<t:%s>%d-%02d-%02dT00:00:00Z</t:%s>\n", name, date.year, date.month, date.day,
                  name);
    return out;
}

// Skips blanks, then reads at most six digits, so the value stays below 1000000 and cannot
// overflow. Text without digits gives 0, which valid() refuses as a month or a day.
int numberAt(std::string_view text, std::size_t at) {
    int value = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    for (int digits = 0; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6; ++at, ++digits)
        value = value * 10 + (text[at] - '0');
    return value;
}

// Adds the attachment parts to the new contact; each attachment gives the
// item a new change key, which is asked for before the next.
void addAttachments(EwsState &state, MessageRecord &record, const std::string &workDir, const std::string &id,
                    std::string changeKey, const std::string &name) {
    // The change key from the create answer serves the first attachment; a new key is fetched only
    // from the second one on.
    bool first = true;
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartAttachment)
            continue;
        if (!first) {
            const std::string answer = workDir + "cont-out.xml";
            const std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ItemIds>\n"
                                     "<t:ItemId Id=\"" +
                                     htmlEscaped(id) + "\"/>\n</ItemIds>\n";
            std::string code, newId, newKey;
            if (SoapRequest(state, "GetItem", "", body, answer, "", "") == 1 && GetEwsResponseCode(answer, code) == 0) {
                FileHandle file = openFile(answer, "rb");
                // If any step of the lookup fails, the previous key stays and the attachment is
                // still tried with it.
                if (file && ReadNextItemId(file.get(), newId, newKey, false) == 1)
                    changeKey = newKey;
            }
            removeFile(answer);
        }
        first = false;
        // The file name is built from the slot index i, not from a count of attachments, so
        // skipped parts must still advance it. A failure is logged and the remaining attachments
        // go on.
        if (AddItemAttachment(state, record::partFileName(workDir, record.Fields.MessageNumber, i), part->Name,
                              part->ContentId, id, changeKey) != 1)
            com_Log("QP Warning: %s: attachment %s could not be added", name.c_str(), part->Name);
    }
}

// Uses the same test as the loop in addAttachments; keep the two alike, or attachments are passed
// over without a word in the log.
bool hasAttachments(const MessageRecord &record) {
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartAttachment)
            return true;
    return false;
}

} // namespace

// Zero from a missing number fails the lower bounds for month and day. The year is tested after
// parseContactDate has widened a two-digit one.
bool ContactDate::valid() const {
    return complete && month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 9999;
}

// Reads month/day/year by the places of the slashes. "4/7" ends at the missing second slash with
// month 4, day 7 and complete still false, so valid() refuses it.
ContactDate parseContactDate(std::string_view text) {
    ContactDate date;
    const std::size_t first = text.find('/');
    date.month = numberAt(text, 0);
    if (first == std::string_view::npos)
        return date;
    date.day = numberAt(text, first + 1);
    const std::size_t second = text.find('/', first + 1);
    if (second == std::string_view::npos)
        return date;
    date.complete = true;
    date.year = numberAt(text, second + 1);
    // Two-digit years turn at 20: "20" becomes 2020, "21" becomes 1921 and "99" becomes 1999. A
    // year of 100 or more stays as read.
    if (date.year < 100)
        date.year += date.year <= 20 ? 2000 : 1900;
    return date;
}

// The first source with text wins: display name, last name with the others, company, e-mail
// address. Last "Smith", first "Ann" and middle "Lee" give "Smith, Ann Lee"; without a first name
// the middle name is left out too. The request's FileAs and the subject given to CreateContactItem
// both come from here, so a lookup by subject depends on their staying the same.
std::string contactFileAs(const ItemFields &f) {
    if (!record::text(f.DisplayName).empty())
        return std::string(record::text(f.DisplayName));
    const std::string_view last = record::text(f.LastName);
    if (!last.empty()) {
        const std::string_view first = record::text(f.FirstName), middle = record::text(f.MiddleName);
        if (first.empty())
            return std::string(last);
        std::string fileAs = std::string(last) + ", " + std::string(first);
        if (!middle.empty())
            fileAs += " " + std::string(middle);
        return fileAs;
    }
    if (!record::text(f.Company).empty())
        return std::string(record::text(f.Company));
    return std::string(addressOf(record::text(f.EmailAddress)));
}

bool writeContactRequest(std::FILE *out, const MessageRecord &record, const std::string &folderId,
                         const std::string &workDir, std::vector<std::string> &leftOut) {
    const ItemFields &f = record.Fields;
    std::string xml = "<SavedItemFolderId>\n<t:FolderId Id=\"" + htmlEscaped(folderId) +
                      "\"/>\n</SavedItemFolderId>\n<Items>\n<t:Contact>\n";
    // Has to be written before the body, because WriteBodyElement writes straight to the file
    // while the rest is first gathered in a string.
    if (std::fputs(xml.c_str(), out) < 0)
        return false;
    (void)WriteBodyElement(out, &record, PartText, "Text", false, workDir);
    // The element order from here on is part of the format: the Exchange schema defines a
    // contact's children as a sequence, so a new element must go in at its schema place and not
    // simply at the end.
    xml = categories(record::text(f.Categories));
    // Puts the migrated marker into the comment property, the one the contact reader requests with
    // each item.
    xml += stringProperty("0x3004", MigratedMarkerComment);
    xml += stringProperty("0x3A45", record::text(f.NamePrefix));
    // ReferredBy has no Contact element: the referred-by name property.
    xml += stringProperty("0x3A47", record::text(f.ReferredBy));
    xml += element("FileAs", contactFileAs(f));
    xml += element("GivenName", record::text(f.FirstName));
    xml += element("MiddleName", record::text(f.MiddleName));
    xml += element("CompanyName", record::text(f.Company));
    std::string emails;
    // Keys are tied to the record's fields: with an empty first address, the second is still
    // written as EmailAddress2.
    for (auto [key, text] : {std::pair{"EmailAddress1", record::text(f.EmailAddress)},
                             std::pair{"EmailAddress2", record::text(f.EmailAddress2)},
                             std::pair{"EmailAddress3", record::text(f.EmailAddress3)}}) {
        // Emptiness is tested after the strip, so a field holding nothing but the 0xFF byte gives
        // no entry.
        const std::string_view address = addressOf(text);
        if (!address.empty())
            emails += std::string("<t:Entry Key=\"") + key + "\">" + htmlEscaped(address) + "</t:Entry>\n";
    }
    // The wrapper is written only around at least one entry; addresses and phone numbers below
    // follow the same rule.
    if (!emails.empty())
        xml += "<t:EmailAddresses>\n" + emails + "</t:EmailAddresses>\n";
    const std::string addresses =
        physicalAddress("Business", true, record::text(f.BusinessStreet), record::text(f.BusinessStreet2),
                        record::text(f.BusinessCity), record::text(f.BusinessState), record::text(f.BusinessCountry),
                        record::text(f.BusinessPostalCode)) +
        physicalAddress("Home", false, record::text(f.HomeStreet), record::text(f.HomeStreet2),
                        record::text(f.HomeCity), record::text(f.HomeState), record::text(f.HomeCountry),
                        record::text(f.HomePostalCode)) +
        physicalAddress("Other", false, record::text(f.OtherStreet), record::text(f.OtherStreet2),
                        record::text(f.OtherCity), record::text(f.OtherState), record::text(f.OtherCountry),
                        record::text(f.OtherPostalCode));
    if (!addresses.empty())
        xml += "<t:PhysicalAddresses>\n" + addresses + "</t:PhysicalAddresses>\n";
    std::string phones;
    for (auto [key, value] :
         {std::pair{"AssistantPhone", record::text(f.AssistantPhone)},
          std::pair{"BusinessFax", record::text(f.BusinessFax)}, std::pair{"HomeFax", record::text(f.HomeFax)},
          std::pair{"BusinessPhone", record::text(f.BusinessPhone)},
          std::pair{"BusinessPhone2", record::text(f.BusinessPhone2)},
          std::pair{"HomePhone", record::text(f.HomePhone)}, std::pair{"MobilePhone", record::text(f.MobilePhone)},
          std::pair{"CarPhone", record::text(f.CarPhone)}, std::pair{"OtherTelephone", record::text(f.OtherPhone)},
          std::pair{"Pager", record::text(f.Pager)}})
        if (!value.empty())
            phones += std::string("<t:Entry Key=\"") + key + "\">" + htmlEscaped(value) + "</t:Entry>\n";
    if (!phones.empty())
        xml += "<t:PhoneNumbers>\n" + phones + "</t:PhoneNumbers>\n";
    xml += element("AssistantName", record::text(f.AssistantName));
    xml += dateElement("Birthday", "birthday", record::text(f.Birthday), leftOut);
    xml += element("BusinessHomePage", record::text(f.WebPage));
    xml += element("Department", record::text(f.Department));
    xml += element("Generation", record::text(f.Suffix));
    // For a contact Title is the job title; the same field holds the name when the record is a
    // list.
    xml += element("JobTitle", record::text(f.Title));
    xml += element("Manager", record::text(f.ManagerName));
    xml += element("Profession", record::text(f.Profession));
    xml += element("Surname", record::text(f.LastName));
    xml += dateElement("WeddingAnniversary", "anniversary", record::text(f.Anniversary), leftOut);
    xml += "</t:Contact>\n</Items>\n";
    // The flush brings buffered write errors out now, and ferror also catches one from the body,
    // whose own result is not used above.
    return std::fputs(xml.c_str(), out) >= 0 && std::fflush(out) == 0 && !std::ferror(out);
}

int WriteEwsContact(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    const ItemFields &f = record->Fields;
    // Lists leave here, before any contact request is built; the gExchange15 setting decides
    // between real members and the property form.
    if (f.EntryType == 1)
        return state.settings.gExchange15 ? WriteDistListMembers(state, *record, workDir)
                                          : WriteDistListAsProperties(state, *record, workDir);
    const std::string fileAs = contactFileAs(f);
    const std::string name = "contact \"" + fileAs + "\"";
    const std::string requestPath = workDir + "cont-in.xml";
    const std::string answerPath = workDir + "cont-out.xml";
    std::vector<std::string> leftOut;
    {
        // The inner block ends the handle's life before the file is copied or sent. The tests run
        // in order: open, write, then close, whose failure also counts, and a partly written file
        // is removed.
        FileHandle request = openFile(requestPath, "wb");
        if (!request || !writeContactRequest(request.get(), *record, state.target.gTargetFolderId, workDir, leftOut) ||
            !closeWritten(request)) {
            com_Log("QP Warning: unable to create contact (3): cannot write %s", requestPath.c_str());
            removeFile(requestPath);
            return kItemFailed;
        }
    }
    for (const std::string &line : leftOut)
        com_Log("QP Info: %s: %s", name.c_str(), line.c_str());
    ContactWriterValues &writer = state.contactWriter;
    // Counted with or without debug copies, and kept in the state across calls. The answer copy
    // below uses the same number, so contact-in3.xml belongs with contact-out3.xml or
    // contact-err3.xml.
    const int copy = ++writer.debugCopies;
    const bool debug = state.settings.conDebug;
    if (debug)
        copyToDebugFolder(state, requestPath, "contact-in" + std::to_string(copy) + ".xml",
                          "debug: copied inbound contact to ");
    ContactCreate create;
    create.form = kContactForm;
    create.name = name;
    create.subject = fileAs;
    // Stripped like the address in the request, so both carry the same text.
    create.address = std::string(addressOf(record::text(f.EmailAddress)));
    create.requestPath = requestPath;
    create.answerPath = answerPath;
    create.refusedLine = "QP Warning: unable to create contact (3)";
    // Captures locals by reference, so it must not be kept or called after this function returns.
    create.afterAnswer = [&](bool ok) {
        if (debug)
            copyToDebugFolder(state, answerPath, (ok ? "contact-out" : "contact-err") + std::to_string(copy) + ".xml",
                              ok ? "debug: copied contact output to " : "debug: copied contact error to ");
    };
    const ContactCreated created = CreateContactItem(state, create);
    if (!created.created)
        return kItemFailed;
    // The contact exists on the server by now, so trouble with attachments is logged and the item
    // still counts as written.
    if (hasAttachments(*record)) {
        // Attachments are added by item id; without one there is nothing to attach them to.
        if (created.id.empty())
            com_Log("QP Warning: %s: the answer named no item, its attachments are not added", name.c_str());
        else
            addAttachments(state, *record, workDir, created.id, created.changeKey, name);
    }
    return kContactWritten;
}

} // namespace qp::ews
