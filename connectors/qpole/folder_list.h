// The connector's folder list and the reader's entry points around it: the
// folders of an Outlook Express store (its folders.nch index, else its .dbx
// and .mbx files, or the store library's folder tree), the /ZFOLDERS
// folders of a web mail server, and the "Contacts", "Calendar" and "Tasks"
// pseudo-folders of contact, calendar and task sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/qpole/ole_state.h"
#include "qp/connector.h"

namespace qp::qpole {

// folders.nch: a 1712-byte header, then records of 624 bytes holding the
// folder name (NUL-terminated at offset 0) and the store file name
// (NUL-terminated at offset 259).
inline constexpr std::size_t kFoldersNchHeaderSize = 1712;
inline constexpr std::size_t kFoldersNchRecordSize = 624;
inline constexpr std::size_t kFoldersNchFileNameOffset = 259;

struct FoldersNchRecord {
    std::string folderName;
    std::string storeFileName;
};

// The whole records of a folders.nch image (a record cut short is not
// one). A text without its NUL ends at the end of its record's bytes.
std::vector<FoldersNchRecord> parseFoldersNch(std::string_view bytes);

// The file-name part of a store file name taken from folders.nch: what
// follows the last '/' or '\'; "" for ".", ".." or nothing.
std::string storeFileNameOnly(std::string_view name);

// `StoreItemCount`: the messages of a .dbx (first blocks) or .mbx ("From -"
// lines) store file; 0 under /QPGUI or /NOINVENTORY or when the file
// cannot be opened.
int StoreItemCount(OleState &state, const std::string &path);

// `AddWebServerFolders`: the /ZFOLDERS folders of one class.
void AddWebServerFolders(OleState &state, int folderClass);

// Builds the folder list for the Database text (GetFolderNames' steps 1
// and 2); the callback texts come from folderNameTexts().
void buildFolderList(OleState &state, const std::string &database);

// "%s {QP:%d:FCLASS:%d}" (Name, ItemCount, FolderClass) per entry.
std::vector<std::string> folderNameTexts(const OleState &state);

// `GetFolderNames`: builds the list and reports each entry. Returns 0.
int GetFolderNames(OleState &state, const std::string &database, FolderNameCallback callback);

// `GetTrueFolder`: the entry's Name into `path` (QP_PATH_BUFFER bytes); ""
// and 1 for a folder number outside the list.
int GetTrueFolder(const OleState &state, int folderNumber, char *path);

// `InitRead`: keeps the item limit and sets the record's GroupFolder ("" under
// /SSTORE, else RootName). Returns 0.
int InitRead(OleState &state, MessageRecord *record, int itemLimit);

} // namespace qp::qpole
