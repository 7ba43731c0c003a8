// The FindItem look-up of a sent message.
#include "connectors/ews/stored_item_lookup.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/html_text.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"

namespace qp::ews {

namespace {

// Subjects longer than this are compared on this many bytes.
constexpr std::size_t kSubjectLimit = 4'096;

std::string folded(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += static_cast<char>(std::tolower(byte));
    }
    return out;
}

} // namespace

std::string storedItemQuery(std::string_view folderId, std::string_view messageId) {
    auto isEqualTo = [](const std::string &property, std::string_view value) {
        return "<t:IsEqualTo>\n" + property + "\n<t:FieldURIOrConstant>\n<t:Constant Value=\"" + htmlEscaped(value) +
               "\"/>\n</t:FieldURIOrConstant>\n</t:IsEqualTo>\n";
    };
    return "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
           "<t:FieldURI FieldURI=\"item:Subject\"/>\n</t:AdditionalProperties>\n</ItemShape>\n"
           "<IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\"/>\n"
           "<Restriction>\n<t:And>\n" +
           isEqualTo("<t:FieldURI FieldURI=\"message:InternetMessageId\"/>", messageId) +
           isEqualTo("<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>", MigratedMarkerComment) +
           "</t:And>\n</Restriction>\n<ParentFolderIds>\n<t:FolderId Id=\"" + htmlEscaped(folderId) +
           "\"></t:FolderId>\n</ParentFolderIds>\n";
}

bool sameSubject(std::string_view sent, std::string_view stored) {
    return folded(sent.substr(0, kSubjectLimit)) == folded(stored.substr(0, kSubjectLimit));
}

StoredItem FindStoredItem(EwsState &state, const std::string &folderId, const std::string &messageId,
                          const std::string &subject) {
    if (messageId.empty() || folderId.empty())
        return StoredItem::NotFound;
    const std::string answer = state.logon.gWorkDir + "lookup.xml";
    const int posted =
        SoapRequest(state, "FindItem", "Traversal=\"Shallow\"", storedItemQuery(folderId, messageId), answer, "", "");
    std::string code;
    const bool answered = posted == 1 && GetEwsResponseCode(answer, code) == 0;
    std::string text;
    if (answered) {
        std::ifstream in(answer, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(answer, ignored);
    if (!answered) {
        com_Log("QP Info: cannot look up message %s in the target folder (HTTP %d, %s)", messageId.c_str(),
                state.transport.gHTTPResponse, code.empty() ? "no answer" : code.c_str());
        return StoredItem::Unknown;
    }
    // Each found item's subject, in turn.
    std::string_view rest(text);
    for (std::size_t at = rest.find("<t:Subject"); at != std::string_view::npos; at = rest.find("<t:Subject")) {
        rest.remove_prefix(at);
        std::string stored;
        ReadElementValue(rest, "Subject", stored, kSubjectLimit);
        if (sameSubject(subject, stored))
            return StoredItem::Found;
        rest.remove_prefix(1);
    }
    return StoredItem::NotFound;
}

} // namespace qp::ews
