// ExpandDistributionList.
#include "connectors/ews/distribution_list.h"

#include <filesystem>
#include <string>

#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Turns one distribution list item into recipients of a message record. ExpandDistributionList
// cuts the list's two ids out of the item's text with valueAfter, posts them and walks the answer
// file line by line, holding a name and an address until the closing Mailbox line passes both to
// save_ews_recipient. ListEditFlagUpdateBody stands apart from that path: it only builds the text
// of an update and sends nothing.
constexpr std::size_t kLineLimit = 2000;

// The value after `marker` and its quote, to the next double quote or
// blank; false when the marker is missing.
bool valueAfter(std::string_view text, std::string_view marker, std::string &value) {
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos)
        return false;
    std::size_t start = at + marker.size();
    // The opening quote is optional: Id="AB" and Id=AB both give AB.
    if (start < text.size() && text[start] == '"')
        ++start;
    const std::size_t end = text.find_first_of("\" ", start);
    value.assign(text.substr(start, (end == std::string_view::npos ? text.size() : end) - start));
    // An empty value counts as missing, so Id="" gives false too.
    return !value.empty();
}

} // namespace

int ExpandDistributionList(EwsState &state, std::string_view text, MessageRecord &record) {
    const std::size_t itemId = text.find("<t:ItemId Id=");
    if (itemId == std::string_view::npos)
        return 0;
    std::string_view line = text.substr(itemId);
    // Keeps the search on the line of the first ItemId, so that its Id is not paired with the
    // ChangeKey of a later element.
    line = line.substr(0, line.find('\n'));
    std::string id, changeKey;
    if (!valueAfter(line, "Id=", id) || !valueAfter(line, "ChangeKey=", changeKey))
        return 0;
    const std::string answer = state.logon.gWorkDir + "dlist.xml";
    const std::string body = "<Mailbox>\n<t:ItemId Id=\"" + id + "\" ChangeKey=\"" + changeKey + "\"/>\n</Mailbox>\n";
    // A refused expansion is no list without members.
    std::string code;
    if (!SoapRequest(state, "ExpandDL", "", body, answer, "", "") || GetEwsResponseCode(answer, code) != 0) {
        std::filesystem::remove(answer);
        return 0;
    }
    // The copy has to be taken before the answer is removed below.
    if (state.settings.conDebug)
        copyToDebugFolder(state, answer, "dlist" + std::to_string(++state.reader.dlistDebugCopies) + ".xml",
                          "debug: copied dlist xml to ");
    FileHandle file = openFile(answer, "rb");
    if (!file)
        return 0;
    std::string read, name, address;
    while (readResponseLine(file.get(), kLineLimit, read)) {
        // Tags are compared as whole lines, with the value expected on the next one: after the
        // t:Name line, "Ann" is what stays of its text once the closing tag is cut off.
        if (read == "<t:Name>" && readResponseLine(file.get(), kLineLimit, read))
            name = unescapedText(cutAt(read, "</t:"));
        else if (read == "<t:EmailAddress>" && readResponseLine(file.get(), kLineLimit, read))
            address = unescapedText(cutAt(read, "</t:"));
        else if (read == "<t:RoutingType>")
            (void)readResponseLine(file.get(), kLineLimit, read);
        else if (read == "</t:Mailbox>") {
            save_ews_recipient(state, RecipTo, record, name, address, 0);
            // Without the clearing, a member that lacks a name or address would inherit the one
            // before it.
            name.clear();
            address.clear();
        }
    }
    // Closed first, because Windows does not delete a file that is still open this way.
    file.reset();
    std::filesystem::remove(answer);
    return 1;
}

std::string ListEditFlagUpdateBody(const std::string &id, const std::string &changeKey) {
    return "<ItemChanges>\n<t:ItemChange>\n<t:ItemId Id=\"" + htmlEscaped(id) + "\" ChangeKey=\"" +
           htmlEscaped(changeKey) +
           "\"/>\n<t:Updates>\n<t:SetItemField>\n<t:ExtendedFieldURI PropertyTag=\"0x3016\" "
           "PropertyType=\"Boolean\"/>\n<t:DistributionList>\n<t:ExtendedProperty>\n<t:ExtendedFieldURI "
           "PropertyTag=\"0x3016\" PropertyType=\"Boolean\"/>\n<t:Values>\n<t:Value>true</t:Value>\n</t:Values>\n"
           "</t:ExtendedProperty>\n</t:DistributionList>\n</t:SetItemField>\n</t:Updates>\n</t:ItemChange>\n"
           "</ItemChanges>\n";
}

} // namespace qp::ews
