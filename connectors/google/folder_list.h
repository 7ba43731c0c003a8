// The connector's folder list: every folder a logon offers, whatever the
// data type (Gmail labels and the connector's own mail folders, the
// contacts folder, calendars, task lists, Drive folders, the Vault
// folder). The logon fills it, GetFolderNames sorts and reports it, after
// which a folder number is a position in the sorted list; Logoff empties it.
//
// Texts are kept whole inside; the two outputs that cross into the engine
// (the FolderTag text of GetFolderNames and the path of GetTrueFolder) are
// 512-byte buffers written by one checked copy each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qp/connector.h"

namespace qp::google {

// The most folders the list holds.
inline constexpr std::size_t kMaxFolders = 10'000;
// The most bytes of a folder name (the engine's 512-byte texts less the NUL).
inline constexpr std::size_t kFolderNameLimit = 511;
// The engine's folder texts, the NUL included.
inline constexpr std::size_t kFolderTextSize = 512;

struct GoogleFolder {
    std::string GoogleId;        // label id, "snoozed", "unlabeled", "vault", "shared", calendar key, list or file id
    std::string DisplayPath;     // the path the runner sees, levels joined by "^"
    std::string Name;            // the trimmed name as Google gave it (labels keep their "/")
    std::string ParentId;        // Drive folders: the parent's GoogleId
    std::uint64_t HistoryId = 0; // highest Gmail history id seen in the folder (64-bit, as Google gives it)
    int ItemCount = 0;           // the FolderTag's item count
    int FolderClass = 0;         // FolderType: 0 mail, 1 contacts, 2 calendar, 3 tasks
};

struct FolderList {
    std::vector<GoogleFolder> gFolders;
    // Folders that came while the list was full; reported once
    // (warnFolderListFull), so that no folder goes missing unsaid.
    std::size_t leftOut = 0;

    std::size_t nfolder() const { return gFolders.size(); }
};

// A name as the list keeps it: blanks, tabs, CR and LF trimmed at both
// ends, then cut to kFolderNameLimit bytes at a UTF-8 character boundary.
std::string folderNameOf(std::string_view name);

// Appends a folder whose DisplayPath and Name are folderNameOf(name). A
// name that had to be cut logs one "QP Warning:" naming the folder's id.
// Returns the new folder, or null when the list is full (the folder is
// counted in leftOut and nothing is added).
GoogleFolder *AddFolder(FolderList &list, std::string_view name, std::string_view googleId, std::string_view parentId,
                        int itemCount, int folderClass);

// Logs once "QP Warning:" with the number of folders that did not fit.
void warnFolderListFull(FolderList &list);

// The sort order: the DisplayPaths byte by byte, ASCII letters without
// regard to case (<0, 0, >0).
int CompareFolderNames(const GoogleFolder &a, const GoogleFolder &b);

// The FolderTag text of a folder as it crosses into the engine: "%s
// {QP:%d:FCLASS:%d}" in at most 511 bytes, the path cut at a UTF-8
// boundary when path and tag do not fit together.
std::string folderTagText(const GoogleFolder &folder);

// Sorts the list and reports every folder's FolderTag text to `report`, in
// the new order, each through one 512-byte buffer. Returns 0.
int GetFolderNames(FolderList &list, FolderNameCallback report);

// Copies the DisplayPath of folder `folderNumber` into `path` (512 bytes)
// and returns 0; a number outside the list gives an empty path and 1.
int GetTrueFolder(const FolderList &list, int folderNumber, char *path);

// Frees every folder (Logoff).
void clearFolderList(FolderList &list);

} // namespace qp::google
