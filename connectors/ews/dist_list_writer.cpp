// WriteDistListMembers, WriteDistListAsProperties and MakeOneOffEntryId.
#include "connectors/ews/dist_list_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/html_text.h"
#include "connectors/ews/contact_creation.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/item_bundle.h"
#include "platform/codepage.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {
namespace {

// Turns a distribution list record into the inner XML of a CreateItem request and has it sent. One
// form lists the members as mailboxes; the other describes the list through extended properties,
// with a Base64 entry identifier for each member. Either public writer builds its whole request as
// a string first and passes it to createList, which stores it in the work folder and lets
// CreateContactItem send it. Both forms use the same request and answer file names, so lists are
// written one after another in a work folder. Between calls only the running copy number in
// state.contactWriter is kept.
constexpr int kCreated = 1;
constexpr int kItemFailed = 1234;

constexpr unsigned char kOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                               0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

// At most `limit` UTF-16 units of the text, never half a surrogate pair.
std::u16string cut(std::u16string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // If the last unit kept is the first half of a surrogate pair, it is dropped too. With a limit
    // of 3, "ab" followed by a pair has 4 units; the third is a high surrogate, so 2 units remain.
    std::size_t keep = limit;
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
        --keep;
    text.resize(keep);
    return text;
}

// Writes the low byte first by shifting, so the result does not depend on the machine's byte
// order: 0x20AC becomes AC 20. Two zero bytes end the text, and an empty text gives just these
// two.
void appendUtf16(std::string &bytes, const std::u16string &text) {
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    bytes += '\0';
    bytes += '\0';
}

// Leaves the Items element open; each request builder has to close it after its list element.
std::string header(const std::string &folderId) {
    return "<SavedItemFolderId>\n<t:FolderId Id=\"" + htmlEscaped(folderId) + "\"/>\n</SavedItemFolderId>\n<Items>\n";
}

// Only the value is escaped. The tag and type go in as they are and must be fixed texts that need
// no escaping.
std::string tagProperty(const char *tag, const char *type, std::string_view value) {
    return std::string("<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertyTag=\"") + tag + "\" PropertyType=\"" + type +
           "\"/>\n<t:Value>" + htmlEscaped(value) + "</t:Value>\n</t:ExtendedProperty>\n";
}

std::string namedProperty(int id, std::string_view value) {
    return std::string("<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertySetId=\"") + kPsetidAddress +
           "\" PropertyId=\"" + std::to_string(id) + "\" PropertyType=\"String\"/>\n<t:Value>" + htmlEscaped(value) +
           "</t:Value>\n</t:ExtendedProperty>\n";
}

// The values arrive as finished Value elements and are therefore not escaped again. Their content
// is Base64, which has no character that XML reserves.
std::string binaryArray(int id, const std::string &values) {
    return std::string("<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertySetId=\"") + kPsetidAddress +
           "\" PropertyId=\"" + std::to_string(id) + "\" PropertyType=\"BinaryArray\"/>\n<t:Values>\n" + values +
           "</t:Values>\n</t:ExtendedProperty>\n";
}

// The record's count is held to the number of slots, so a count that is too large cannot read past
// the array. Empty slots are skipped.
template <typename Each>
void eachRecipient(const MessageRecord &record, Each each) {
    for (int i = 0; i < record.Fields.RecipientCount && i < RecordRecipientSlots; ++i)
        if (const RecipientRecord *recipient = record.Recipients[i])
            each(*recipient);
}

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Writes the request, sends it and settles the list's fate.
int createList(EwsState &state, const MessageRecord &record, const std::string &workDir, const std::string &xml,
               const char *form, const char *refusedLine) {
    const std::string listName(record::text(record.Fields.Title));
    const std::string name = "distribution list \"" + listName + "\"";
    const std::string requestPath = workDir + "cont-in.xml";
    const std::string answerPath = workDir + "cont-out.xml";
    std::FILE *file = std::fopen(requestPath.c_str(), "wb");
    // A full disk may show up only when the buffer is flushed or the file is closed, so each step
    // counts towards success.
    bool written = file && std::fputs(xml.c_str(), file) >= 0 && std::fflush(file) == 0 && !std::ferror(file);
    if (file)
        written = std::fclose(file) == 0 && written;
    if (!written) {
        com_Log("%s: cannot write %s", refusedLine, requestPath.c_str());
        removeFile(requestPath);
        return kItemFailed;
    }
    ContactWriterValues &writer = state.contactWriter;
    // The number rises for each request that was written, with debugging on or off. The request
    // and answer copies of one list share it, as in group-in3.xml and group-res3.xml.
    const int copy = ++writer.groupCopies;
    const bool debug = state.settings.conDebug;
    if (debug)
        copyToDebugFolder(state, requestPath, "group-in" + std::to_string(copy) + ".xml",
                          "debug: group input copied to ");
    ContactCreate create;
    create.form = form;
    create.name = name;
    create.subject = listName;
    create.requestPath = requestPath;
    create.answerPath = answerPath;
    create.attributes = "MessageDisposition=\"SaveOnly\"";
    create.refusedLine = refusedLine;
    // The function refers to local variables of createList, so it may be called only while
    // CreateContactItem is running and must not be kept beyond that.
    create.afterAnswer = [&](bool) {
        if (debug)
            copyToDebugFolder(state, answerPath, "group-res" + std::to_string(copy) + ".xml",
                              "debug: group response copied to ");
    };
    return CreateContactItem(state, create).created ? kCreated : kItemFailed;
}

} // namespace

// The recipient may be null; then, as with an empty name, the address also serves as the display
// name.
void MakeOneOffEntryId(std::string &out, const std::string &address, const RecipientRecord *recipient) {
    const std::string_view name = recipient ? record::text(recipient->Name) : std::string_view();
    const bool smtp = address.find('@') != std::string::npos;
    const std::u16string type = smtp ? u"SMTP" : u"UNKNOWN";
    std::string bytes(4, '\0');
    bytes.append(reinterpret_cast<const char *>(kOneOffProvider), sizeof kOneOffProvider);
    // The length is given because the text begins with a zero byte and would otherwise end up
    // empty. With this the fixed head is 4 + 16 + 4 = 24 bytes.
    bytes += std::string("\x00\x00\x01\x80", 4);
    appendUtf16(bytes, cut(platform::utf8ToUtf16(name.empty() ? std::string_view(address) : name), kOneOffNameLimit));
    appendUtf16(bytes, type);
    // Type and address share one limit: "SMTP" leaves 252 units for the address, "UNKNOWN" leaves
    // 249.
    appendUtf16(bytes, cut(platform::utf8ToUtf16(address), kOneOffAddressLimit - type.size()));
    out = Base64EncodeToText(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::string distListMembersRequest(const MessageRecord &record, const std::string &folderId) {
    // Escaped once here because the name is put straight into the elements below.
    const std::string listName = htmlEscaped(record::text(record.Fields.Title));
    std::string xml = header(folderId) + "<t:DistributionList>\n<t:ItemClass>IPM.DistList</t:ItemClass>\n<t:Subject>" +
                      listName + "</t:Subject>\n" + tagProperty("0x3004", "String", MigratedMarkerComment) +
                      "<t:DisplayName>" + listName + "</t:DisplayName>\n<t:Members>\n";
    eachRecipient(record, [&](const RecipientRecord &recipient) {
        const std::string_view name = record::text(recipient.Name), address = record::text(recipient.Address);
        // An entry with neither name nor address is left out. One with only a name is still
        // written, with an empty address and the routing type UNKNOWN.
        if (name.empty() && address.empty())
            return;
        xml += "<t:Member>\n<t:Mailbox>\n<t:Name>" + htmlEscaped(name) + "</t:Name>\n<t:EmailAddress>" +
               htmlEscaped(address) + "</t:EmailAddress>\n<t:RoutingType>" +
               (address.find('@') != std::string_view::npos ? "SMTP" : "UNKNOWN") +
               "</t:RoutingType>\n<t:MailboxType>OneOff</t:MailboxType>\n</t:Mailbox>\n</t:Member>\n";
    });
    xml += "</t:Members>\n</t:DistributionList>\n</Items>\n";
    return xml;
}

std::string distListPropertiesRequest(const MessageRecord &record, const std::string &folderId, int exchangeVersion) {
    // Version 14 gives DistributionList, version 13 gives Item. The same variable closes the
    // element at the end, so the two tags stay matched.
    const std::string element = exchangeVersion >= 14 ? "DistributionList" : "Item";
    // Kept unescaped, unlike in the Members form, because the property helpers escape their
    // values; escaping here as well would turn "&" into "&amp;amp;".
    const std::string_view listName = record::text(record.Fields.Title);
    std::string xml = header(folderId) + "<t:" + element + ">\n" + tagProperty("0x001A", "String", "IPM.DistList") +
                      tagProperty("0x3001", "String", listName) + tagProperty("0x3016", "Boolean", "true") +
                      namedProperty(32773, listName) + namedProperty(32851, listName);
    std::string values;
    eachRecipient(record, [&](const RecipientRecord &recipient) {
        std::string entryId;
        MakeOneOffEntryId(entryId, std::string(record::text(recipient.Address)), &recipient);
        values += "<t:Value>" + entryId + "</t:Value>\n";
    });
    // Both properties carry the same identifiers in the same order. A list without recipients gets
    // neither, rather than an empty array.
    if (!values.empty())
        xml += binaryArray(32852, values) + binaryArray(32853, values);
    xml += "</t:" + element + ">\n</Items>\n";
    return xml;
}

// The "(2)" here and the "(1)" in the other writer show in the log which form was refused.
int WriteDistListMembers(EwsState &state, MessageRecord &record, const std::string &workDir) {
    return createList(state, record, workDir, distListMembersRequest(record, state.target.gTargetFolderId),
                      kListMembersForm, "QP Warning: unable to create contact (2)");
}

int WriteDistListAsProperties(EwsState &state, MessageRecord &record, const std::string &workDir) {
    return createList(state, record, workDir,
                      distListPropertiesRequest(record, state.target.gTargetFolderId, state.logon.gExchangeVersion),
                      kListPropsForm, "QP Warning: unable to create contact (1)");
}

} // namespace qp::ews
