// The drive export's file lists.
#include "connectors/ews/drive_file_list.h"

#include "base/ascii.h"
#include "connectors/ews/json_member.h"

namespace qp::ews {
namespace {

// A listed text as a field of a tab-separated line.
std::string fieldText(std::string_view value) {
    std::string out(value);
    // One blank per separator keeps the line at exactly two tabs and one line end, which
    // parseDriveFileLine counts on.
    for (char &c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

} // namespace

std::optional<DriveFile> driveFileOf(const cJSON *element, bool sharePoint) {
    // The mere presence of "folder" decides, whatever its value.
    if (!cJSON_IsObject(element) || cJSON_GetObjectItemCaseSensitive(element, "folder"))
        return std::nullopt;
    DriveFile file;
    // Read for SharePoint as well, as the fallback when the element has no download URL.
    GetJsonMemberString(file.id, "id", kDriveIdLimit, element);
    if (sharePoint) {
        std::string url;
        GetJsonMemberString(url, "@microsoft.graph.downloadUrl", kDownloadUrlLimit, element);
        if (!url.empty())
            file.id = url;
    }
    GetJsonMemberString(file.name, "name", kDriveTextLimit, element);
    GetJsonMemberString(file.created, "createdDateTime", kDriveTextLimit, element);
    return file;
}

// With the listed limits a line takes at most 4000 + 250 + 250 bytes plus two tabs and a line end,
// 4503 in all, well below kDriveFileLineLimit.
std::string driveFileLine(const DriveFile &file) {
    return fieldText(file.id) + "\t" + fieldText(file.name) + "\t" + fieldText(file.created) + "\n";
}

std::optional<DriveFile> parseDriveFileLine(std::string_view line) {
    const std::size_t tab = line.find('\t');
    const std::size_t secondTab = tab == std::string_view::npos ? std::string_view::npos : line.find('\t', tab + 1);
    if (secondTab == std::string_view::npos)
        return std::nullopt;
    // Only the first two tabs split; a further one would stay in the creation text.
    return DriveFile{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1, secondTab - tab - 1)),
                     std::string(line.substr(secondTab + 1))};
}

std::optional<SharedLine> parseSharedLine(std::string_view line) {
    if (!startsWithNoCase(line, "shared="))
        return std::nullopt;
    const std::string_view rest = line.substr(7);
    const std::size_t tab = rest.find('\t');
    const std::size_t secondTab = tab == std::string_view::npos ? std::string_view::npos : rest.find('\t', tab + 1);
    // Searching from the second tab keeps an "id=" inside the name from being taken: in
    // "grid=2.txt" it would match at position 2. With only one tab the search covers the whole
    // rest, and the creation text stays empty.
    const std::size_t id = rest.find("id=", secondTab == std::string_view::npos ? 0 : secondTab);
    SharedLine shared;
    // Returned with named still false, which lets exportShared warn about the line instead of
    // passing over it silently.
    if (tab == std::string_view::npos || id == std::string_view::npos)
        return shared;
    shared.named = true;
    shared.file = DriveFile{
        std::string(rest.substr(id + 3)), std::string(rest.substr(0, tab)),
        secondTab == std::string_view::npos ? std::string() : std::string(rest.substr(tab + 1, secondTab - tab - 1))};
    return shared;
}

std::optional<PermissionRecipient> permissionRecipientOf(const cJSON *permission) {
    std::string role;
    const cJSON *roles = cJSON_GetObjectItemCaseSensitive(permission, "roles");
    // Only the first role counts. If there is none, role stays empty, which is neither owner nor
    // write, so the user still becomes a recipient with status 0.
    if (const cJSON *first = cJSON_IsArray(roles) ? cJSON_GetArrayItem(roles, 0) : nullptr;
        cJSON_IsString(first) && first->valuestring)
        role = std::string(first->valuestring).substr(0, kDriveRoleLimit);
    // cJSON returns null for a lookup in a null object, so a missing "grantedTo" ends in the
    // object test below.
    const cJSON *user =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(permission, "grantedTo"), "user");
    if (equalsNoCase(role, "owner") || !cJSON_IsObject(user))
        return std::nullopt;
    PermissionRecipient recipient;
    GetJsonMemberString(recipient.name, "displayName", kDriveTextLimit, user);
    GetJsonMemberString(recipient.address, "email", kDriveTextLimit, user);
    recipient.status = equalsNoCase(role, "write") ? 1 : 0;
    return recipient;
}

} // namespace qp::ews
