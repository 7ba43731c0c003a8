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
#include "connectors/ews/xml_dates.h"
#include "qp/com_log.h"
#include "qp/message_record.h"
#include "qp/migrated_marker.h"

namespace qp::ews {

namespace {

// Subjects longer than this are compared on this many bytes.
constexpr std::size_t kSubjectLimit = 4'096;

// Makes subjects comparable despite folding and case: each run of white space becomes one blank,
// none is left at either end, and letters are lowered. "  Re:\r\n Budget " becomes "re: budget".
std::string folded(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            // The blank is only noted here and written before the next visible character, so
            // trailing white space leaves nothing; with out still empty, leading white space is
            // not noted either.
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

// Posts a look-up's FindItem and gives its answer's text; false (with a
// "QP Info:" naming `what`) when the server did not answer it.
bool postLookup(EwsState &state, const std::string &query, const std::string &what, std::string &text) {
    const std::string answer = state.logon.gWorkDir + "lookup.xml";
    const int posted = SoapRequest(state, "FindItem", "Traversal=\"Shallow\"", query, answer, "", "");
    std::string code;
    // The response code is read only after a successful post; otherwise code stays empty and the
    // log line says "no answer".
    const bool answered = posted == 1 && GetEwsResponseCode(answer, code) == 0;
    text.clear();
    if (answered) {
        std::ifstream in(answer, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    // Removed whether or not the look-up worked, so the next one cannot read an old answer.
    std::filesystem::remove(answer, ignored);
    if (!answered)
        com_Log("QP Info: cannot look up %s in the target folder (HTTP %d, %s)", what.c_str(),
                state.transport.gHTTPResponse, code.empty() ? "no answer" : code.c_str());
    return answered;
}

// The property is inserted as finished XML, while the value is plain text and is escaped here; a
// value escaped beforehand would be escaped twice.
std::string isEqualTo(const std::string &property, std::string_view value) {
    return "<t:IsEqualTo>\n" + property + "\n<t:FieldURIOrConstant>\n<t:Constant Value=\"" + htmlEscaped(value) +
           "\"/>\n</t:FieldURIOrConstant>\n</t:IsEqualTo>\n";
}

// A missing or unreadable date gives 0, so a caller's 0 for "no date" matches a stored task
// without one.
std::uint64_t dateTicks(std::string_view block, std::string_view name) {
    std::string text;
    FILETIME date{};
    if (!ReadElementValue(block, name, text, 60) || !ParseXmlDate(text, date, false))
        return 0;
    return record::ticks(date);
}

} // namespace

std::string storedItemQueryWhere(std::string_view folderId, const std::vector<LookupCondition> &conditions) {
    std::string out = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
                      "<t:FieldURI FieldURI=\"item:Subject\"/>\n</t:AdditionalProperties>\n</ItemShape>\n"
                      "<IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\"/>\n"
                      "<Restriction>\n<t:And>\n";
    for (const LookupCondition &condition : conditions)
        out += isEqualTo(condition.first, condition.second);
    // The marker condition is always added, so an item that merely has the same identifier but was
    // not marked by a migration does not match. Only the first 50 matches are asked for.
    out += isEqualTo("<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>", MigratedMarkerComment) +
           "</t:And>\n</Restriction>\n<ParentFolderIds>\n<t:FolderId Id=\"" + htmlEscaped(folderId) +
           "\"></t:FolderId>\n</ParentFolderIds>\n";
    return out;
}

std::string storedItemQuery(std::string_view folderId, std::string_view messageId) {
    return storedItemQueryWhere(folderId,
                                {{"<t:FieldURI FieldURI=\"message:InternetMessageId\"/>", std::string(messageId)}});
}

bool sameSubject(std::string_view sent, std::string_view stored) {
    // Both sides are cut on their raw bytes before folding, so differences after the limit do not
    // count.
    return folded(sent.substr(0, kSubjectLimit)) == folded(stored.substr(0, kSubjectLimit));
}

StoredItem FindStoredItem(EwsState &state, const std::string &folderId, const std::string &messageId,
                          const std::string &subject) {
    // Without an identifier there is nothing to search by, so no request is sent.
    if (messageId.empty())
        return StoredItem::NotFound;
    return FindStoredItemWhere(state, folderId, {{"<t:FieldURI FieldURI=\"message:InternetMessageId\"/>", messageId}},
                               subject, "message " + messageId);
}

StoredItem FindStoredItemWhere(EwsState &state, const std::string &folderId,
                               const std::vector<LookupCondition> &conditions, const std::string &subject,
                               const std::string &what) {
    if (folderId.empty())
        return StoredItem::NotFound;
    std::string text;
    // Unknown means that the server gave no usable answer; it must not be read as proof that the
    // item is absent.
    if (!postLookup(state, storedItemQueryWhere(folderId, conditions), what, text))
        return StoredItem::Unknown;
    // Each found item's subject, in turn.
    std::string_view rest(text);
    for (std::size_t at = rest.find("<t:Subject"); at != std::string_view::npos; at = rest.find("<t:Subject")) {
        rest.remove_prefix(at);
        // A new string for each item, so a subject that cannot be read does not inherit the
        // previous one.
        std::string stored;
        ReadElementValue(rest, "Subject", stored, kSubjectLimit);
        if (sameSubject(subject, stored))
            return StoredItem::Found;
        // Steps past the "<" of the current tag; without this, the next find would stop at the
        // same place forever.
        rest.remove_prefix(1);
    }
    return StoredItem::NotFound;
}

std::string storedTaskQuery(std::string_view folderId, std::string_view subject) {
    // The dates are requested as well because the restriction covers just subject and marker;
    // FindStoredTask compares the dates itself.
    return "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
           "<t:FieldURI FieldURI=\"item:Subject\"/>\n<t:FieldURI FieldURI=\"task:DueDate\"/>\n"
           "<t:FieldURI FieldURI=\"task:StartDate\"/>\n</t:AdditionalProperties>\n</ItemShape>\n"
           "<IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\"/>\n"
           "<Restriction>\n<t:And>\n" +
           isEqualTo("<t:FieldURI FieldURI=\"item:Subject\"/>", subject) +
           isEqualTo("<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>", MigratedMarkerComment) +
           "</t:And>\n</Restriction>\n<ParentFolderIds>\n<t:FolderId Id=\"" + htmlEscaped(folderId) +
           "\"></t:FolderId>\n</ParentFolderIds>\n";
}

StoredItem FindStoredTask(EwsState &state, const std::string &folderId, const std::string &subject, std::uint64_t start,
                          std::uint64_t due) {
    if (folderId.empty())
        return StoredItem::NotFound;
    std::string text;
    if (!postLookup(state, storedTaskQuery(folderId, subject), "task \"" + subject + "\"", text))
        return StoredItem::Unknown;
    // Each found task in turn: its own text up to its end tag.
    std::string_view rest(text);
    for (std::size_t at = rest.find("<t:Task>"); at != std::string_view::npos; at = rest.find("<t:Task>")) {
        rest.remove_prefix(at + 1);
        const std::size_t end = rest.find("</t:Task>");
        // Confines the reads to one task. Otherwise a task without a DueDate would be given that
        // of the task after it. If the end tag is missing, the block runs to the end of the text.
        const std::string_view block = rest.substr(0, end);
        std::string stored;
        (void)ReadElementValue(block, "Subject", stored, kSubjectLimit);
        // All three must agree, so that tasks with the same subject but other dates, as in a
        // series, are kept apart.
        if (sameSubject(subject, stored) && dateTicks(block, "StartDate") == start &&
            dateTicks(block, "DueDate") == due)
            return StoredItem::Found;
    }
    return StoredItem::NotFound;
}

// ---- Contacts and distribution lists ----

std::string storedContactQuery(std::string_view folderId, const std::vector<LookupCondition> &conditions, bool marked) {
    // No subject is requested, since FindStoredContact looks only at whether an item came back.
    std::string out = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n"
                      "<IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\"/>\n"
                      "<Restriction>\n<t:And>\n";
    for (const LookupCondition &condition : conditions)
        out += isEqualTo(condition.first, condition.second);
    // With marked false, items without the migration marker match too.
    if (marked)
        out += isEqualTo("<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>", MigratedMarkerComment);
    out += "</t:And>\n</Restriction>\n<ParentFolderIds>\n<t:FolderId Id=\"" + htmlEscaped(folderId) +
           "\"></t:FolderId>\n</ParentFolderIds>\n";
    return out;
}

StoredItem FindStoredContact(EwsState &state, const std::string &folderId,
                             const std::vector<LookupCondition> &conditions, bool marked, const std::string &what) {
    // Without conditions the restriction would name no particular contact, so the answer would say
    // nothing about the one sought.
    if (folderId.empty() || conditions.empty())
        return StoredItem::NotFound;
    std::string text;
    if (!postLookup(state, storedContactQuery(folderId, conditions, marked), what, text))
        return StoredItem::Unknown;
    // The server has already applied every condition, so a single item identifier in the answer is
    // enough.
    return text.find("<t:ItemId") != std::string::npos ? StoredItem::Found : StoredItem::NotFound;
}

} // namespace qp::ews
