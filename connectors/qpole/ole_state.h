// The module state of the Outlook Express and PIM files connector (qpole):
// one instance per loaded library. The switches keep their last values for
// as long as the library is loaded; the logon state lives from a real Logon
// to Logoff. The reader and the writer of one job never share it: the
// writer of a job whose reader holds qpole.so is loaded from qpvcs.so.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/oestore/folder_manager.h"
#include "qp/codes.h"
#include "qp/time_types.h"
#include "toolkit/toolkit_state.h"

namespace qp::qpole {

// The text fields of the logon state and of the folder list hold at most
// this many bytes (and the NUL of their 512-byte fields).
inline constexpr std::size_t kPathFieldLimit = 511;
// Most /ZFOLDERS entries kept.
inline constexpr std::size_t kMaxZimbraFolders = 500;
// Most source folders.
inline constexpr std::size_t kMaxSourceFolders = 10000;
// Largest attachment unless /MAXATTACHSIZE gives one.
inline constexpr int kDefaultMaxAttachSize = 9999999;
inline constexpr int kDefaultRecipientCap = 5000;

// One flag or value per switch of the connector's switch table.
struct OleSwitches {
    bool logUuid = false;           // /LOGUUID: "[UUID:START]"/"[UUID:END]" around mail items
    bool d153 = false;              // /D153: contacts as "name;address" lines
    bool d153AddressFirst = false;  // /D153 followed by a token beginning with '1'
    bool curlDebug = false;         // /CURLDEBUG
    bool d179 = false;              // /D179: recurring entries expanded
    bool d301 = false;              // /D301: one VCALENDAR frame per event
    bool d288 = false;              // /D288: RECURRENCE-ID ignored
    bool d149 = false;              // /D149: only CUTYPE=INDIVIDUAL attendees
    bool utf8 = false;              // /UTF8
    bool cp850 = false;             // /CP850
    bool qpGui = false;             // /QPGUI: folders not counted
    bool debug = false;             // /DEBUG
    bool noInventory = false;       // /NOINVENTORY: folders not counted
    bool sstore = false;            // /SSTORE: empty GroupFolder
    bool fas = false;               // /FAS
    bool actDir = false;            // /ACTDIR
    bool csvTask = false;           // /CSVTASK
    bool ximian = false;            // /XIMIAN
    bool oed = false;               // /OED: the store's files are read directly
    bool dedup = false;             // /DEDUP
    bool eih = false;               // /EIH
    bool d68 = false;               // /D68
    bool d74 = false;               // /D74
    bool d81 = false;               // /D81
    bool lsub = false;              // /LSUB
    bool d77 = false;               // /D77
    int utcFlag = 1;                // /D84 clears it: times written without 'Z'
    bool unid = false;              // /UNID
    bool nhs = false;               // /NHS
    int cloneStep = 1;              // /D133 clears it
    bool d220 = false;              // /D220: CONFIDENTIAL entries private
    bool organizerFromOwner = true; // /D242 clears it
    bool keepBareUid = false;       // /D226, /D230
    std::string zimbraFoldersFile;  // /ZFOLDERS, completed by com_AddSystemDir
    std::string fieldLabelFile;     // /D223
    std::string prodIdFilter;       // /D160
    std::string ownerAddress;       // /D159
    bool evcs = false;              // /EVCS
    int evcsAttachmentBits = 0;     // /EVCS's number, 3 when none follows
    bool d161 = false;              // /D161: the owner's events only
    int maxAttachSize = kDefaultMaxAttachSize;
    std::string attachDir; // /ATTACHDIR, "/" at the end
    std::string d55Domain; // /D55
    int d47Reminder = 0;   // /D47
};

// A folder of a web mail server named by the /ZFOLDERS file.
struct ZimbraFolder {
    std::string Name;
    int ItemCount = 0;
    int FolderClass = 0; // 1 contacts, 2 calendar, 3 tasks
};

// One folder of the source; the list index is the engine's FolderNumber.
struct SourceFolderEntry {
    std::string Name;        // levels joined by '^'
    std::string Path;        // what the reader opens
    std::string DisplayName; // Name with '/' as '\' and then '^' as '/'
    int FolderId = 0;        // the Outlook Express store's folder id, 0 for other sources
    int ItemCount = 0;
    int FolderClass = FolderMail;
};

// The calendar and task writer's output, open from InitWrite to CloseWrite
// of a calendar or task folder.
struct CalendarOutput {
    std::FILE *OutputFile = nullptr;  // `OutputPath`, appended to
    std::FILE *CsvTaskFile = nullptr; // the /CSVTASK list beside it
    bool FrameStarted = false;        // InitWrite wrote a frame that CloseWrite ends
    bool KeptFileChecked = false;     // the file as earlier runs left it was checked (once a job)
    // The UIDs of the whole entries and tasks in the file as earlier runs
    // left it: an item written there is not written again.
    std::unordered_set<std::string> KeptUids;
};

// The texts of the DNs that /ACTDIR writes.
struct DirectoryTexts {
    std::string DcText = "mydomain";
    std::string OuText = "department";
    std::string OrgText = "olddept";
};

// The contact writer's output, open from InitWrite to CloseWrite of a
// contact folder, and the directory texts of /ACTDIR.
struct ContactOutput {
    std::FILE *OutputFile = nullptr; // `OutputPath`, appended to
    std::vector<char> NotesBuffer;   // a contact's notes; allocated with the file
    DirectoryTexts Directory;        // /ACTDIR: from "uadomain.dat" beside the file
    bool KeptFileChecked = false;    // the file as earlier runs left it was checked (once a job)
    // The whole rows of the file as earlier runs left it, with how many
    // times each stands there: an item whose row is there is not written
    // again.
    std::unordered_map<std::string, int> KeptRows;
};

// The Outlook Express mail writer's target: the store folder that receives
// the items of the current folder, and the group folder every folder path
// of the job goes under.
struct MailTarget {
    int TargetFolderId = 0;         // the folder receiving the items
    int ParentFolderId = 0;         // where each folder path starts: the store's top, then the group folder
    bool RootFolderCreated = false; // the group folder exists (once per loaded connector)
    bool TargetReady = false;       // the current folder path was created whole
    std::string FolderName;         // the current folder path, for the lines that name it
    bool FirstItemDone = false;     // the current folder received an item in this job
};

// What the web downloads leave for their callers (web_download.h).
struct WebDownloadState {
    int LastHttpStatus = 0;      // the status of the last status line a transfer received; 0 before each
    int LastCurlResult = 0;      // libcurl's result of the last attempt
    bool CalDavListMode = false; // the last download was a CalDAV listing page, its names are in the list file
};

struct OleState {
    // `toolkit`: this connector's copy of the toolkit.
    explicit OleState(toolkit::ToolkitState &toolkit = toolkit::toolkitState()) : toolkit(toolkit) {}
    OleState(const OleState &) = delete;
    OleState &operator=(const OleState &) = delete;

    toolkit::ToolkitState &toolkit;

    std::string SourceSpec;        // the reader's Database text, unchanged (may hold "|user|password")
    std::string CurrentSourcePath; // what the calendar and task readers open
    std::string ContactSourcePath; // what the contact readers open
    std::string OutputPath;        // the writer's Database text
    std::string OeStoreDir;        // /OED: the store folder, "/" at the end
    std::string KerioUserDir;      // the Database text of a "VCSK" logon
    std::unique_ptr<oestore::FolderManager> FolderManager;
    bool OeApiInUse = false;
    std::string GlobalWorkDir; // the engine's work folder, "/" at the end
    int TargetSystem = 0;
    FILETIME LogonTime{};
    int LocalBias = 0;
    int DstOffset = 0;
    std::string UtcOffsetText; // "+0530"
    bool UpcomingOnly = false;
    int EffectiveAdrType = 0;
    std::vector<ZimbraFolder> ZimbraFolderList;
    std::vector<SourceFolderEntry> SourceFolderList;
    std::string RootName = "root"; // /GN
    int ItemLimit = ::ItemLimit;   // InitRead's item limit
    // The most recipients a record takes from this connector's readers: the
    // folder's MaxDList, at most kDefaultRecipientCap.
    int RecipientCap = kDefaultRecipientCap;
    OleSwitches switches;
    CalendarOutput Calendar;
    ContactOutput Contacts;
    MailTarget Mail;
    WebDownloadState Web;
};

// This loaded library's state.
OleState &oleState();

// Appends an entry to the source folder list; false (and nothing added)
// when the list holds kMaxSourceFolders entries.
bool AddFolderEntry(OleState &state, const std::string &name, const std::string &path, int folderId, int itemCount,
                    int folderClass);

} // namespace qp::qpole
