// The module state of the Outlook and Exchange connector (qpexh): one
// instance per loaded library. An Outlook-to-Outlook job loads the
// connector twice, the second time from its copy qppst.so, so each
// instance keeps its own switches, session and MAPI binding. The switches
// keep their last values for as long as the library is loaded.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/mapi/mapi_binding.h"
#include "connectors/mapi/meeting_db_state.h"
#include "connectors/mapi/smime_keys.h"
#include "platform/com/com_object.h"
#include "qp/connector.h"

namespace qp::exh {

// The most characters a text switch value holds (folder, store and service
// names, paths); a longer value is refused, never cut.
inline constexpr std::size_t kSwitchTextLimit = 127;
// /SMIME's certificate path, and its password, each.
inline constexpr std::size_t kSmimePartLimit = 255;
// The PST size limit in kilobytes that /MAXPST sets when it has no value.
inline constexpr int kDefaultMaxPstKilobytes = 1750000;

// One flag, number or text per switch the connector acts on. Member names
// follow the switch: /D204 is d204, /MAXPST is maxPst.
struct ExhSwitches {
    // Logging and MAPI start-up.
    bool debug = false, hpw = false, tev = false, d254 = false, d208 = false, d217 = false;
    int fakeIt = 0;
    int jobNo = 0;
    std::string charset; // /CHARSET, up to its first blank
    // Profiles and logon.
    bool nms = false, fems = false, d117 = false, nhs = false, d89 = false;
    bool oldPst = false, noUnicode = false, noPrPw = false, d32 = false, d294 = false, d51 = false;
    std::string pfn = "Personal Folders";
    std::string oaProxy, oaProxy2;
    int authHttp = 8;
    int msn = 1;
    // The PST switch of the writer: on with /MAXPST, at maxPst kilobytes.
    bool pstSwitch = false;
    int maxPst = 0;
    std::string gal = "Global";
    // Folders (names escaped: '^' between levels).
    std::string cf, caf, cat, can = "Notes", cap = "All Public Folders";
    bool d151 = false, d150 = false, sstore = false, noSubFolder = false;
    std::string gn = "root"; // '_' as blanks
    std::string skip;        // '_' as blanks
    int d49 = 0;
    // .msg file mode: on with /D54; d54 is its folder ("/" at the end), ""
    // when none was given or it could not be made.
    bool msgFileMode = false;
    std::string d54;
    bool qpGui = false;
    // Writer.
    bool d214 = false, d90 = false;
    std::string smime; // certificate file, optionally "|password"
    bool d1 = false, d88 = false, d33 = false, d130 = false, d29 = false, d218 = false, dedup = false;
    bool srcTag = false, d171 = false, d125 = false, d139 = false, orwen = false, tavelo = false;
    bool fakeFull = false, d120 = false, deleteMsg = false, unid = false;
    // Readers.
    bool logUuid = false, lsub = false, emptyFolder = false, api = false, d114 = false;
    int minMsgSize = 0;
    int maxAttachSize = 4294900;
    bool d224 = false, d71 = false;
    int d231 = 0;
    std::string viaQp; // "YES" or "NO"
    std::string eid;   // entry id in hexadecimal, or a file of them
    bool eidGiven = false;
    bool rtfAttach = false;
    int d181 = 4000;
    bool d106 = false, d93 = false;
    std::string d222;
    // Debug folders.
    bool mailDebug = false, conDebug = false;
    std::string dataDebug = "OutlookUser";
    // .msg files.
    int odf = 800;
    bool d174 = false;
    // Contacts and lists.
    bool d190 = false;
    int d210 = 0;
    bool d219 = false, fas = false, d17 = false, d221 = false, d182 = false;
    // MIME writer and message text.
    bool d110 = false, d68 = false, d28 = false, d50 = false, noHtml = false, d87 = false, noDeleteTemp = false;
    // Calendar and tasks.
    bool d289 = false, d230 = false, allDay = false;
    int d47 = 30;
    bool d121 = false, d227 = false, d179 = false;
    std::string d226; // file DSN of the meeting duplicate database
    // /D226 given (with or without a DSN): the meeting duplicate database is on.
    bool meetingDb = false;
};

// The most stores a session opens, and the most entries of the folder table.
inline constexpr int kStoreSlots = 20;
inline constexpr std::size_t kMaxFolderEntries = 25000;
// Level of a store root in the folder table.
inline constexpr int kStoreRootLevel = -1;

// One entry of the folder table: a store root (level -1) or a folder.
struct FolderEntry {
    std::string name;        // display name ("^" shown as "<"), or the store's name
    int level = 0;           // -1 store root, 0 top level, n deeper
    int itemCount = 0;       // items inside the job's date range
    int store = 0;           // root: its store-table row; folder: its store slot
    std::string path;        // levels joined by "^" (empty for roots)
    std::string displayPath; // the path, or the store's name for roots
    std::string folderClass; // PR_CONTAINER_CLASS, "" when none
    int folderType = FolderMail;
    std::string entryId; // PR_ENTRYID bytes (none for roots)
};

// A row of the session's message-store table.
struct StoreRow {
    std::string entryId;
    std::string name; // UTF-8
};

// Closes a C stream.
struct CloseFile {
    void operator()(std::FILE *file) const {
        if (file)
            std::fclose(file);
    }
};

// The writer's target folders: the root under which written folders are
// made and the current target folder, from InitWrite to CloseWrite.
struct ExhWriter {
    std::string rootEntryId;     // where written folders are made
    std::string trueRootEntryId; // the IPM subtree of the root store
    int rootStoreSlot = 0;
    com::ComPtr<mapi::IMAPIFolder> target; // the current target folder (none after a failed InitWrite)
    std::string lastFolderName;            // of the last mail InitWrite
    bool notesFolder = false;              // the target is the notes folder: sticky notes
    bool sameSystem = false;               // a Transport File source: as /D139
    int convertFrom = 0, convertTo = 0;    // the job's system numbers
    std::unique_ptr<std::FILE, CloseFile> unidFile;
    std::vector<char> taskText; // the task writer's work text
    // The folder of the last deletion request, open until a request for
    // another folder or Logoff.
    com::ComPtr<mapi::IMAPIFolder> deletionFolder;
    std::string deletionFolderText;
    // The contacts writer: the store of the contacts folder, the lists of
    // /D190 whose members wait in "members.tmp" (open for writing while
    // /D190 is on) and the lists written so far (name and entry id).
    int contactsStoreSlot = 0;
    std::unique_ptr<std::FILE, CloseFile> membersFile;
    std::string membersPath;
    bool membersFileFailed = false; // /D190 is off for the rest of the job
    std::vector<std::pair<std::string, std::string>> writtenLists;
    // The distribution lists of the contacts target folder (`folderId`):
    // the entry ids of each list, in table order, by the first 63
    // characters of its 8-bit subject. Read from the folder at the first
    // list written into it, then kept up to date with the lists written.
    struct ListNames {
        std::string folderId;
        bool read = false;
        std::map<std::string, std::vector<std::string>> entryIds;
    } listNames;
    // The writers' folder per address book under /D219 (the legacy
    // address-book writer's contacts folders, the calendar writer's
    // calendar folders; each conversion starts them afresh): the address
    // book whose folder is open, and how many such folders were opened; the
    // legacy task entry points' work folder.
    std::string lastAddressBook;
    int addressBookFolders = 0;
    std::string legacyTaskWorkDir;
};

// The continuation PST files of the mail writer: the first PST's path and
// the number of the next file outlive the re-logon onto each new file.
struct ExhContinuation {
    std::string firstPath;
    int nextNumber = 2;
    bool started = false; // the running size was taken from the session
    unsigned long runningKilobytes = 0;
};

// What one logon opens and keeps until Logoff, and the settings the
// readers take from it.
struct ExhSession {
    bool mapiInitialized = false;
    bool mapiOn = false;
    com::ComPtr<mapi::IMAPISession> session;
    com::ComPtr<mapi::IAddrBook> addressBook;
    std::array<com::ComPtr<mapi::IMsgStore>, kStoreSlots> stores;
    int storesOpened = 0;
    std::vector<StoreRow> storeRows;
    int primaryStoreRow = -1;
    std::vector<FolderEntry> folders;
    std::array<void *, 2> noteTexts{nullptr, nullptr};
    bool reader = false;
    bool rollOver = false; // the PST switch re-logon ("RollOverX")
    int adrType = 0;
    std::string tag;
    std::string serviceName = "Personal Folders";
    bool profilePlusPst = false;
    std::string pstFile;
    std::string archiveSuffix;
    bool makeProfile = false, makePst = false;
    // The profile admin of a temporary profile, and that profile's name
    // until it is deleted again.
    com::ComPtr<mapi::IProfAdmin> profileAdmin;
    std::string temporaryProfile;
    int newPstStoreNumber = 0;
    std::string inboxName, contactsName, calendarName, tasksName;
    std::string inboxEntryId;
    std::string mailboxOwner;
    bool upcomingOnly = false;
    std::string utcOffsetText;
    int daylightBias = 0, bias = 0;
    StatusCallback statusCallback = nullptr;
    std::vector<std::string> domains;
    std::unique_ptr<std::FILE, CloseFile> usersFile;
    std::string proxy;
    std::string logDir;
    bool msgFileWriter = false;
    long long databaseFileSize = 0;
    int itemLimit = 0;
    // The global address list /D51 loads: "name;smtp;native address".
    std::vector<std::string> galList;
    ExhWriter writer;
    // The PST file the writer's logon made ("" when none).
    std::string madePstPath;
    ExhContinuation continuation;
};

// The buffers of the body routines, shared by the readers: the body
// buffer that body streams are read into (in chunks of 16,384 bytes), the
// body line writer's current line, and the UTF-8 form of a chunk.
inline constexpr std::size_t kBodyBufferSize = 65536;
inline constexpr std::size_t kLineBufferSize = 100000;
struct ExhBodyBuffers {
    ExhBodyBuffers() : body(kBodyBufferSize) { line.reserve(kLineBufferSize); }
    std::vector<char> body;
    std::string line;
    std::string text;
};

// What the mail readers keep for the whole job.
struct ExhReaderFlags {
    // The .msg copy flag: items (and embedded messages) also get their
    // "Outlook Message.msg" part.
    bool msgCopy = false;
    // The running number of the /MAILDEBUG copies of message attachments.
    int mailDebugCopies = 0;
    // The same-format flag: the follow-up values go over raw (the target
    // is this system's own archive, or /D139).
    bool sameFormat = false;
    // Set when the detach folder could not be written: every later folder
    // is skipped.
    bool fatal = false;
    // The recipient limit of address lists the last folder was given.
    int maxDList = 5000;
};

struct ExhState {
    ExhState() = default;
    // A state whose MAPI library is the one in `mapiProgramFolder` (tests).
    explicit ExhState(const std::string &mapiProgramFolder) : mapi({}, nullptr, mapiProgramFolder) {}
    ExhState(const ExhState &) = delete;
    ExhState &operator=(const ExhState &) = delete;

    ExhSwitches switches;
    // The switch whose row is being applied (set by the switch table).
    std::string_view switchName;
    // The MAPI library of this instance.
    MapiBinding mapi;
    // The session on it (released before the library).
    ExhSession session;
    ExhBodyBuffers bodies;
    ExhReaderFlags readers;
    // The /SMIME certificate, once read.
    SmimeKeys smime;
    // The meeting duplicate database of /D226, from logon to logoff.
    ExhMeetingDb meetingDb;
};

// This loaded library's state.
ExhState &exhState();

} // namespace qp::exh
