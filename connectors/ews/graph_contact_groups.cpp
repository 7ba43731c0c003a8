// The contact groups of the default contacts folder.
#include "connectors/ews/graph_contact_groups.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "connectors/ews/graph_item_list.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/one_off_entry.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Finds the distribution lists of the default contacts folder and writes them as text blocks that
// the contact reader parses again. ExportGraphContactGroups first asks for the mailbox id, then
// pages through the folder's items to collect group ids, and then has ExpandGraphDistList fetch
// and write each group. Member entries arrive as encoded binary, are decoded and converted to
// UTF-8, and become one line each. ParseDistListMemberLine is the reading counterpart of that line
// format, so the two must change together.
constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kNameLimit = 500;
constexpr std::size_t kPropertyIdLimit = 250;
constexpr std::size_t kEntryLimit = 1000;
constexpr int kAnsiCodePage = 1252;
constexpr int kUtf8CodePage = 65001;

// Selects the items whose message class is IPM.DistList, which leaves the ordinary contacts of the
// same folder out.
constexpr std::string_view kGroupFilter =
    "singleValueExtendedProperties/any(p:p/id eq 'String 0x001A' and p/value eq 'IPM.DistList')";
constexpr std::string_view kGroupExpansion =
    "singleValueExtendedProperties($filter=id eq 'String 0x001A' or id eq 'String 0x0037')";
// ExpandGraphDistList uses the name (0x0037) and the members (0x8054) from this answer. Adjacent
// literals are joined without a separator, so the blank that ends a piece belongs to the filter.
constexpr std::string_view kMemberExpansion =
    "singleValueExtendedProperties($filter = id eq 'String 0x0037' or id eq 'Binary "
    "{00062004-0000-0000-C000-000000000046} Id 0x8064'),multiValueExtendedProperties($filter = id eq 'BinaryArray "
    "{00062004-0000-0000-C000-000000000046} Id 0x8054' or id eq 'BinaryArray {00062004-0000-0000-C000-000000000046} "
    "Id 0x8055')";

std::string stringMember(const cJSON *object, const char *name, std::size_t limit) {
    std::string value;
    GetJsonMemberString(value, name, limit, object);
    return value;
}

// A text of the list file keeps to its line and its field: line ends
// become blanks (a ";" in a name is read back from the right).
std::string lineSafe(std::string text) {
    // Each list and each member is one line of the file, so a line end inside a name would split
    // the record and be read as a member line of its own.
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// An ANSI text of an entry (Windows-1252 bytes) as UTF-8.
std::string utf8OfAnsi(const std::string &text) {
    // Pure ASCII is the same in both encodings and needs no conversion.
    bool plain = true;
    for (char c : text)
        plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain)
        return text;
    // The conversion works in place, so the buffer is sized for growth: a Windows-1252 byte needs
    // at most three bytes in UTF-8 (0x80, the euro sign, becomes E2 82 AC), plus the final NUL.
    std::vector<char> buffer(text.size() * 3 + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    if (com_CodepageToWindows(buffer.data(), kAnsiCodePage, kUtf8CodePage) == 0)
        return text;
    return std::string(buffer.data());
}

std::string mailboxItemsBase(const EwsState &state, const std::string &mailboxId) {
    return RequestUrl(graphBase(state, "beta"))
        .path("/admin/exchange/mailboxes")
        .segment(mailboxId)
        .path("/folders/Contacts/items")
        .text();
}

} // namespace

bool ParseDistListMemberLine(std::string_view line, DistListMember &member) {
    // Searching from the right lets the name keep its semicolons: "Smith; Ann;SMTP;x" has its last
    // two at 15 and 10, which gives the name "Smith; Ann", the type "SMTP" and the address "x".
    const std::size_t last = line.rfind(';');
    // A semicolon at position 0 must stop here, because last - 1 would wrap around and the next
    // search would find the same semicolon again. On false the member is left unchanged.
    if (last == std::string_view::npos || last == 0)
        return false;
    const std::size_t before = line.rfind(';', last - 1);
    if (before == std::string_view::npos)
        return false;
    member.name = std::string(line.substr(0, before));
    member.addressType = std::string(line.substr(before + 1, last - before - 1));
    member.address = std::string(line.substr(last + 1));
    return true;
}

int ExpandGraphDistList(EwsState &state, const std::string &mailboxId, const std::string &itemId,
                        const std::string &expandText, std::FILE *file) {
    // The token is checked before each group, since a long run over many groups can outlast it.
    refreshTokenIfExpired(state);
    const std::string url =
        RequestUrl(mailboxItemsBase(state, mailboxId)).segment(itemId).text() + "?$expand=" + expandText;
    GraphPage page = getGraphPage(state, url);
    if (page.status != 200) {
        com_Log("QP Warning: unable to retrieve expanded dlist, error=%d", page.status);
        return 0;
    }
    if (state.settings.mailDebug || state.settings.dataDebug)
        printGraphPage(state, page, "expanded_dlist");
    if (!page.parsed()) {
        com_Log("QP Warning: contact group %s is not JSON, it is left out", itemId.c_str());
        return 0;
    }
    const cJSON *first =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(page.json.get(), "singleValueExtendedProperties"), 0);
    // Only the first property is looked at, and it must be the name. The test expects the answer
    // to spell the id without leading zeros: "0x37" does not occur in "0x0037" as the request
    // writes it.
    if (!ContainsNoCase(stringMember(first, "id", kPropertyIdLimit), "0x37")) {
        com_Log("QP Info: contact group %s has no name first, it is left out", itemId.c_str());
        return 0;
    }
    const std::string name = lineSafe(stringMember(first, "value", kNameLimit));
    const cJSON *multi = cJSON_GetObjectItemCaseSensitive(page.json.get(), "multiValueExtendedProperties");
    const cJSON *members = nullptr;
    // The request asks for two multi-value properties and their order is not relied on. When
    // neither is 0x8054, members stays null, the loop below does nothing and the list is written
    // without members.
    for (int i = 0; i < 2 && !members; ++i) {
        const cJSON *property = cJSON_GetArrayItem(multi, i);
        if (ContainsNoCase(stringMember(property, "id", kPropertyIdLimit), "0x8054"))
            members = cJSON_GetObjectItemCaseSensitive(property, "value");
    }
    // The header is written only after the checks that can give up on the group, so a group that
    // is left out leaves no half block in the file.
    std::fprintf(file, "dlist: %s\n", name.c_str());
    int position = 0;
    const cJSON *value = nullptr;
    cJSON_ArrayForEach(value, members) {
        // Counted before the checks, so the number in a warning is the entry's place in the array,
        // starting at 1, with skipped entries included.
        ++position;
        if (!cJSON_IsString(value) || !value->valuestring) {
            com_Log("QP Warning: contact group \"%s\": member %d is no text, it is left out", name.c_str(), position);
            continue;
        }
        // The cut applies to the encoded text: 1000 Base64 characters stand for at most 750 bytes
        // of entry.
        std::string text(value->valuestring, std::min(std::strlen(value->valuestring), kEntryLimit));
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        const int decoded = com_Decode_MimeLine(buffer.data());
        // The decoder overwrites the buffer and returns the length. Holding that to the text's
        // length keeps the span inside the buffer, and a result of zero or less gives an empty
        // span.
        const std::size_t size = decoded > 0 ? std::min(static_cast<std::size_t>(decoded), text.size()) : 0;
        const OneOffMember member =
            ReadOneOffEntry(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(buffer.data()), size));
        if (!member.read) {
            com_Log("QP Warning: contact group \"%s\": member %d cannot be read (%s), it is left out", name.c_str(),
                    position, member.problem.c_str());
            continue;
        }
        // ANSI parts are converted first and made line-safe afterwards; parts marked unicode are
        // taken as they are.
        auto utf8 = [&](const std::string &part) { return lineSafe(member.unicode ? part : utf8OfAnsi(part)); };
        std::fprintf(file, "%s;%s;%s\n", utf8(member.name).c_str(), utf8(member.addressType).c_str(),
                     utf8(member.address).c_str());
    }
    std::fprintf(file, "end dlist\n");
    return 0;
}

int ExportGraphContactGroups(EwsState &state, std::FILE *file) {
    const EwsSettings &s = state.settings;
    refreshTokenIfExpired(state);
    GraphPage settings = getGraphPage(state, RequestUrl(graphBase(state, "beta"))
                                                 .path("/users")
                                                 .segment(state.logon.gGraphUser)
                                                 .path("/settings/exchange")
                                                 .text());
    if (settings.status != 200) {
        com_Log("QP Warning: unable to retrieve Exchange mailbox id, error=%d", settings.status);
        return 0;
    }
    if (s.mailDebug || s.dataDebug)
        printGraphPage(state, settings, "exchange_settings");
    const std::string mailboxId = stringMember(settings.json.get(), "primaryMailboxId", kNameLimit);
    if (mailboxId.empty()) {
        com_Log("QP Warning: the Exchange settings name no primaryMailboxId, the contact groups are not read");
        return 0;
    }
    // Escaped once here because the same value serves each group; ExpandGraphDistList expects it
    // ready for the URL.
    const std::string expand = percentEscape(kMemberExpansion);
    std::string next = mailboxItemsBase(state, mailboxId) + "?$top=999&$filter=" + percentEscape(kGroupFilter) +
                       "&$expand=" + percentEscape(kGroupExpansion);
    // The ids are collected over the pages before any group is fetched. The breaks below leave
    // only the paging, so groups found before a failure are still written.
    std::vector<std::string> ids;
    while (!next.empty()) {
        refreshTokenIfExpired(state);
        GraphPage page = getGraphPage(state, next);
        if (page.status != 200) {
            com_Log("QP Warning: unable to retrieve contact groups, error=%d", page.status);
            break;
        }
        if (s.mailDebug || s.dataDebug)
            printGraphPage(state, page, "contact_groups");
        if (!page.unreadable().empty()) {
            com_Log("QP Warning: a page of the contact groups cannot be read (%s); the %zu groups listed before are "
                    "read",
                    page.unreadable().c_str(), ids.size());
            break;
        }
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, page.value()) {
            const std::string id = stringMember(item, "id", kIdLimit);
            if (!id.empty())
                ids.push_back(id);
        }
        // An empty link ends the loop after the last page; one that followableNextLink turns down
        // ends it as well.
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the contact groups"))
            break;
    }
    for (const std::string &id : ids)
        (void)ExpandGraphDistList(state, mailboxId, id, expand, file);
    return 0;
}

} // namespace qp::ews
