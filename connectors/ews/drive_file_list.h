// The drive export's file lists: a listing page's elements as the lines of
// "folderids.tmp" and those lines split back, the lines of "sharedids.tmp",
// and a permission as the recipient it gives. Pure text and JSON work, so
// that each can be tried on any answer by itself.
#pragma once

#include <cjson/cJSON.h>

#include <optional>
#include <string>
#include <string_view>

namespace qp::ews {

// One file of a folder's list.
struct DriveFile {
    std::string id; // item id, a shared item's "<drive id>/items/<item id>", or a download URL
    std::string name;
    std::string created; // "createdDateTime" as listed
};

// The limits of a listed element's texts, in bytes.
inline constexpr std::size_t kDriveIdLimit = 1000;
inline constexpr std::size_t kDownloadUrlLimit = 4000;
inline constexpr std::size_t kDriveTextLimit = 250;
inline constexpr std::size_t kDriveRoleLimit = 200;
// The longest line of the file lists that is read back; a line written by
// driveFileLine always fits.
inline constexpr std::size_t kDriveFileLineLimit = 8192;

// The file an element of a listing page's "value" names; none for a folder
// (an element with a "folder" member). A SharePoint element's
// "@microsoft.graph.downloadUrl" takes the id's place when it has one.
std::optional<DriveFile> driveFileOf(const cJSON *element, bool sharePoint);

// The file's line of "folderids.tmp": "<id>\t<name>\t<created>\n", a tab or
// a line end inside a text made a blank.
std::string driveFileLine(const DriveFile &file);

// A line of "folderids.tmp" (its line end removed) split back; none when it
// has fewer than two tabs.
std::optional<DriveFile> parseDriveFileLine(std::string_view line);

// A line of "sharedids.tmp" (its line end removed): "shared=<name>\t
// <created>\t...id=<drive id>/items/<item id>"; none when it does not begin
// with "shared=" (any case); `named` false when it does but names no item.
struct SharedLine {
    bool named = false;
    DriveFile file;
};
std::optional<SharedLine> parseSharedLine(std::string_view line);

// What a permission of a file's list adds: a To recipient for a user the
// file is granted to whose first role is not "owner" (any case); status 1
// for the role "write" (any case), else 0.
struct PermissionRecipient {
    std::string name, address;
    int status = 0;
};
std::optional<PermissionRecipient> permissionRecipientOf(const cJSON *permission);

} // namespace qp::ews
