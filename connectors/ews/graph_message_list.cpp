// The message list of a Graph mail folder.
#include "connectors/ews/graph_message_list.h"

#include <filesystem>
#include <system_error>

#include "base/text_buffer.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Lists the messages of a mail folder into a text file, and splits the lines of that file again.
// Each page is fetched, each element of it becomes a GraphMessageLine, and its text form is
// appended to the open list; the page's next link then drives the loop until it is empty or
// refused. Writing and parsing are a pair: they share the field order and the caret as separator,
// so a change to one needs the same change in the other.
constexpr std::size_t kIdLimit = 500;
constexpr std::size_t kValueLimit = 250;
// The limit counts the ";" after each category as well.
constexpr std::size_t kCategoriesLimit = 2047;
// The two property ids in the filter are the escaped spellings of kMarkerPropertyId and
// kConversationIndexPropertyId. They must stay in step, since messageLineOf picks the values out
// by those ids.
constexpr const char *kListQuery =
    "/messages?$top=1000&select=id,isRead,categories,flag,SingleValueExtendedProperties"
    "&$expand=singleValueExtendedProperties($filter=(id%20eq%20'String%200x3004')%20or%20(id%20eq%20'Binary%200x71'))";

// A value as one field of a line: no line end inside it, and no "^" where
// `caret` says the field must not hold one.
std::string fieldText(std::string_view value, bool caret) {
    std::string out(value);
    // Each replacement puts one character in place of one, so a value keeps the length it was cut
    // to.
    for (char &c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
        else if (!caret && c == '^')
            c = '?';
    }
    return out;
}

// The response of a failed page, kept for whoever looks into it.
void keepBadAnswer(EwsState &state) {
    const std::string folder = debugFolder(state);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string path = folder + "badrequest.htm";
    const TransportState &t = state.transport;
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        // The buffer can be larger than the answer in it, so the smaller of pageLength and the
        // buffer size is written. Mode "wb" means that the latest failure replaces an earlier one.
        if (!t.gPageData.empty())
            (void)std::fwrite(t.gPageData.data(), 1, std::min(t.pageLength, t.gPageData.size()), file);
        std::fclose(file);
        com_Log("Error file in %s", path.c_str());
    }
}

} // namespace

GraphMessageLine messageLineOf(const cJSON *message) {
    GraphMessageLine line;
    GetJsonMemberString(line.id, "id", kIdLimit, message);
    // A missing member gives a null item, which cJSON_IsTrue answers with false.
    line.isRead = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(message, "isRead"));
    GetJsonMemberString(line.flagStatus, "flagStatus", kValueLimit, cJSON_GetObjectItemCaseSensitive(message, "flag"));
    const cJSON *category = nullptr;
    cJSON_ArrayForEach(category, cJSON_GetObjectItemCaseSensitive(message, "categories")) {
        if (!cJSON_IsString(category) || !category->valuestring)
            continue;
        // The ";" is added before the size check, so the list always ends with a complete entry.
        // With entries of 251 characters, eight make 2,008; a ninth would make 2,259, so it and
        // whatever follows are dropped.
        const std::string text = cutUtf8(category->valuestring, kValueLimit) + ";";
        if (line.categories.size() + text.size() > kCategoriesLimit)
            break;
        line.categories += text;
    }
    const cJSON *property = nullptr;
    cJSON_ArrayForEach(property, cJSON_GetObjectItemCaseSensitive(message, "singleValueExtendedProperties")) {
        std::string id;
        GetJsonMemberString(id, "id", kValueLimit, property);
        if (id == kMarkerPropertyId)
            GetJsonMemberString(line.marker, "value", kValueLimit, property);
        else if (id == kConversationIndexPropertyId)
            GetJsonMemberString(line.conversationIndex, "value", kValueLimit, property);
    }
    return line;
}

std::string messageLineText(const GraphMessageLine &line) {
    // The conversation index may not hold a "^" either: parseMessageLine finds it by the last
    // caret of the line. Categories may, because they lie between the fourth caret and the last.
    return fieldText(line.id, true) + "^" + fieldText(line.marker, false) + "^" + (line.isRead ? "1" : "0") + "^" +
           fieldText(line.flagStatus, false) + "^" + fieldText(line.categories, true) + "^" +
           fieldText(line.conversationIndex, false) + "\n";
}

GraphMessageLine parseMessageLine(std::string_view text) {
    GraphMessageLine line;
    std::string_view fields[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t caret = text.find('^', start);
        if (caret == std::string_view::npos) {
            if (i == 0)
                line.id = std::string(text);
            return line; // an id alone, or a line cut short: what it holds
        }
        fields[i] = text.substr(start, caret - start);
        start = caret + 1;
    }
    line.id = std::string(fields[0]);
    line.marker = std::string(fields[1]);
    line.isRead = fields[2] == "1";
    line.flagStatus = std::string(fields[3]);
    const std::string_view rest = text.substr(start);
    // For example, the rest "a^b;^AQ==" splits at its last caret into the categories "a^b;" and
    // the index "AQ==".
    const std::size_t last = rest.rfind('^');
    if (last == std::string_view::npos) {
        line.categories = std::string(rest);
        return line;
    }
    line.categories = std::string(rest.substr(0, last));
    line.conversationIndex = std::string(rest.substr(last + 1));
    return line;
}

int listGraphMessages(EwsState &state, const folder_info &folder, std::FILE *list) {
    const EwsSettings &s = state.settings;
    std::string next = RequestUrl(graphBase(state, "v1.0"))
                           .path("/users")
                           .segment(state.logon.gGraphUser)
                           .path("/mailfolders")
                           .segment(folder.FolderId)
                           .path(kListQuery)
                           .text();
    // The search goes into the first URL only; later pages are asked for by the link the server
    // returned.
    if (!s.gKqlQuery.empty()) {
        // gKqlQuery is URL-escaped already; the quotes around it too.
        next += "&$search=%22" + s.gKqlQuery + "%22";
        com_Log("Using search string %s", s.gKqlQuery.c_str());
    }
    int written = 0;
    while (!next.empty()) {
        // Checked before each page, since the listing of a large folder can outlast one token.
        refreshTokenIfExpired(state);
        GraphPage page = getGraphPage(state, next);
        if (page.status != 200) {
            com_Log("QP Warning: unable to retrieve message list, error=%d", page.status);
            keepBadAnswer(state);
            break;
        }
        if (s.mailDebug || s.dataDebug)
            printGraphPage(state, page, "msglist");
        // Status 200 alone is not enough: the answer must also have parsed into a list, or the
        // loop below would take a broken page for an empty one.
        if (!page.unreadable().empty()) {
            com_Log("QP Warning: the message list of folder %s cannot be read (%s); the %d messages listed before "
                    "are read, the rest of the folder is left out",
                    folder.SortPath.c_str(), page.unreadable().c_str(), written);
            keepBadAnswer(state);
            break;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, page.value()) {
            const GraphMessageLine line = messageLineOf(element);
            // An element without an id could not be fetched later, so it gets no line and is not
            // counted.
            if (line.id.empty())
                continue;
            const std::string text = messageLineText(line);
            // A short write ends the listing at once. No answer is kept here, because the fault
            // lies with the list file and not with the page.
            if (std::fwrite(text.data(), 1, text.size(), list) != text.size()) {
                com_Log("QP Warning: cannot write the message list of folder %s; the %d messages listed before are "
                        "read, the rest of the folder is left out",
                        folder.SortPath.c_str(), written);
                return written;
            }
            ++written;
        }
        // The link is taken up to the longest URL a GET takes (graph_page.h):
        // a link cut to fewer characters would ask for another page.
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the messages of " + folder.SortPath))
            break;
    }
    return written;
}

} // namespace qp::ews
