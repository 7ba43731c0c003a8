// The logon state of the PST and OST connector qpost.so: one instance per
// loaded library. The real Logon opens the store and builds the folder
// table; Logoff frees both. The switches and the folder settings are read
// at the real logon too. Each data type of a job loads the library afresh,
// so every job step starts from a fresh state.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/folder.h"
#include "connectors/pst/pstfile/store.h"
#include "qp/codes.h"

namespace qp::pst {

// The most folders the folder table lists.
inline constexpr std::size_t kMaxFolderEntries = 30000;

// The sizes of the state's text fields in bytes, the terminating NUL
// included: a longer text is cut at a UTF-8 character boundary, with a
// warning (fitField, below).
inline constexpr std::size_t kFolderPathSize = 512;     // FolderEntry::Path and SlashPath
inline constexpr std::size_t kContainerClassSize = 128; // FolderEntry::ContainerClass
inline constexpr std::size_t kDisplayNameSize = 256;    // a folder's name during the walk
inline constexpr std::size_t kFolderSettingSize = 1024; // ContactsFolder, CalendarFolder, TasksFolder
inline constexpr std::size_t kSwitchTextSize = 256;     // PathCharset, RootName

inline constexpr int kDefaultAttachSizeLimit = 4294900;
inline constexpr int kDefaultRecipientLimit = 5000;

// One listed folder of the store.
struct FolderEntry {
    std::string Path;           // the names from the first listed level down, joined by '^'
    std::string SlashPath;      // Path with every '^' made '/'
    int ItemCount = 0;          // PR_CONTENT_COUNT; 0 when missing or unreadable
    std::string ContainerClass; // PR_CONTAINER_CLASS; empty when missing
    int FolderClass = FolderMail;
    // A mail folder that also holds contacts or distribution lists is
    // listed twice: as itself, with the count of those items in
    // `ContactItems` (the mail loop leaves them out), and as a contacts
    // folder of the same path with `ContactsOnly` set (the contact loop
    // takes only them).
    int ContactItems = 0;
    bool ContactsOnly = false;
    // A folder whose node cannot be read: its ItemCount (from its parent's
    // hierarchy table) is all that is known, and converting it counts that
    // many items as failed.
    bool Unreadable = false;
};

struct PstLogonState {
    // The opened store (its database and named-property map), from a
    // successful OpenStore to Logoff; `StoreOpen` says that it is.
    std::shared_ptr<fairport::PstStore> PstStore;
    bool StoreOpen = false;

    // The folder table, indexed by FolderNumber, and the folder objects
    // of the walk at the same indexes, so that a folder's tables are
    // opened without a second walk.
    std::vector<FolderEntry> folderTable;
    std::vector<fairport::folder> folderObjects;

    // Switches.
    bool ListSubjects = false;                     // /LSUB
    bool LogUuid = false;                          // /LOGUUID
    bool DebugLog = false;                         // /DEBUG
    int AttachSizeLimit = kDefaultAttachSizeLimit; // /MAXATTACHSIZE
    std::string PathCharset;                       // /CHARSET, up to its first blank
    std::string RootName = "root";                 // /GN
    // The folder settings of /CF, /CAF, /CAT and Misc, in '^' form.
    std::string ContactsFolder;
    std::string CalendarFolder;
    std::string TasksFolder;

    bool UpcomingOnly = false;   // calendar logon (AdrType 99) with CheckValue 1
    int ItemLimit = ::ItemLimit; // InitRead's
    int RecipientLimit = kDefaultRecipientLimit;
};

// This loaded library's state.
PstLogonState &pstLogonState();

// `text` as it fits a field of `fieldSize` bytes (NUL included): whole, or
// cut at a UTF-8 character boundary after the line "QP Warning: <what> is
// longer than <fieldSize - 1> bytes and is cut: <text>".
std::string fitField(std::string text, std::size_t fieldSize, const char *what);

} // namespace qp::pst
