// Everything one loaded copy of the Google connector keeps from its first
// logon to its logoff: the switch values, the logon's values that the
// transport reads, and the transport's own state (the one libcurl handle,
// the response page, the status of the last answer). The reader and the
// writer of a job are two loaded copies (qpggl.so and its twin qpgoo.so),
// so each has its own. One GoogleState per loaded library (googleState());
// functions take it by reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "connectors/google/contact_list.h"
#include "connectors/google/folder_list.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/google_switches.h"
#include "connectors/google/thread_map.h"
#include "connectors/kit/background_transfer.h"
#include "connectors/kit/proxy_endpoint.h"
#include "qp/connector.h"
#include "toolkit/failed_ids_file.h"

namespace qp::google {

// Bytes of the response page; an answer holds at most one byte less, so
// that its terminating NUL fits.
inline constexpr std::size_t kPageSize = 6'000'000;

// The response page's allocator: a page made to its size is left as the
// allocator gives it, its bytes neither written nor its memory touched
// until answers fill it (every answer is terminated where it ends).
template <class T>
struct PageAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = PageAllocator<U>;
    };
    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U> &) noexcept {}
    template <class U>
    void construct(U *place) noexcept {
        ::new (static_cast<void *>(place)) U;
    }
    template <class U, class... Args>
    void construct(U *place, Args &&...args) {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }
};

using ResponsePage = std::vector<char, PageAllocator<char>>;

// The logon's values the transport reads (set by the logon and the
// sign-in; tests set them directly).
struct LogonValues {
    std::string gUser;                   // the account's address
    std::string gToken;                  // the OAuth 2.0 access token
    std::string gWorkDir, gLogDir;       // "/" at the end
    connector::ProxyEndpoint proxy;      // gProxyHost, gProxyPort, gProxyProtocol, gProxyUser, gProxyPassword
    StatusCallback gKeepAlive = nullptr; // the runner's StatusCallback

    // ---- Set by the logon ----
    std::string gRefreshKey;                  // Tag "GOOGLE": the password, used as the refresh key
    int gSourceSystem = 0, gTargetSystem = 0; // the job's system numbers
    std::string gTimeZoneCity;                // the engine's time-zone city text
    int gBias = 0, gDaylightBias = 0;         // minutes, UTC minus local
    std::string gGmtOffset;                   // "+05:30" at logon time
    std::string gGmtOffsetShort;              // "+0530"
    bool gIsSource = false;                   // the role after /UNDO
    int gAdrType = 0;                         // the logon's data type (0 mail)
    bool gUpcomingOnly = false;               // calendar source, CheckValue 1
    bool gDriveFileScope = false;             // the token's scopes hold "auth/drive.file"
    bool gDriveMode = false;                  // Tag "GDRIVE"
    bool gIncludeSharedChoice = false;        // the logon's CheckValue with Tag "GDRIVE": list "Shared With Me"
    bool gTwoLegged = false;                  // the logon signs with OAuth 1.0
    bool gFillMissingAddress = false;         // set by every real logon
    std::string gContactGroupName;            // Misc with a nonzero AdrType
    std::string gDatabase;                    // the Database argument
    std::string gDebugName;                   // the account's folder in "<log>/debug/"
    std::string gMatterId;                    // Vault: the matter that holds the exports
    std::int64_t gNextRenewal = 0;            // seconds since 1970
    int gRenewInterval = 3000;                // seconds between sign-ins
    int gDebugCount = 0;                      // the job-wide number of debug copies
    std::string gSnoozedQuery = "in:snoozed";
    std::string gUnlabeledQuery = "has:nouserlabels%20-label:draft%20-label:sent%20-label:inbox%20-is:chat";
};

struct GoogleState;

// The steps that later parts of the connector add to the logon and the
// logoff. An empty hook is a step not built yet: the logon says so in the
// job log when the job asks for it.
struct LogonHooks {
    using Step = std::function<int(GoogleState &)>;
    Step deleteFailedIdsWork; // /D327 at logon
    Step prepareVaultMatter;  // Vault mode, after the sign-in (0 or a Logon result)
    Step readThreadFile;      // /D320 on the target
    Step setUpDrive;          // Drive mode or /DETACH to Drive (0 or a Logon result)
    Step readSyncState;       // /D280 at logon
    Step writeSyncState;      // /D280 at logoff
    Step createGmailFilters;  // /MAILRULES at logoff
    Step reportFailedIds;     // /D327 at logoff
    Step writeThreadFile;     // the thread map at logoff
    Step exportGmailFilters;  // /MAILRULES: the filter list in the page, read by the first label folder
    // Producers of CreateFolderList's non-mail folders.
    Step countGoogleContacts; // returns the contacts count
    Step countGoogleTasks;
    Step countGoogleCalendars;
    Step countGoogleResources;
};

struct TransportState {
    CURL *gCurl = nullptr;
    int gResponse = 0; // the status of the last answer, 0 when none arrived
    // The response page: every DoGet and DoRequest answer, terminated with
    // a NUL. Allocated by openTransport.
    ResponsePage gPage;
    std::size_t pagePosition = 0;       // where the next received byte goes
    std::size_t gPageLen = 0;           // bytes received by the current transfer
    bool pageOverflow = false;          // the current answer did not fit the page
    curl_slist *gHeaders = nullptr;     // lines sent before the connector's own
    std::FILE *gResponseFile = nullptr; // DoGetToFile, DoPostFile
    std::FILE *gBodyFile = nullptr;     // DoPostFile
    bool gKeepAliveOn = false;
    std::int64_t gNextKeepAlive = 0; // seconds since 1970
    std::minstd_rand random;         // the jitter of the back-off waits
    char errorText[CURL_ERROR_SIZE] = "";
    std::string defaultCaFile; // libcurl's own CA bundle, for when no CA file is set
    // What the installation's settings name, read by the first transfer
    // that wants it and kept until the transport closes: the CA file the
    // servers are checked against, and the hosts.
    std::optional<std::string> trustedCaFile;
    GoogleHosts hosts;
    // A GET sent before it is asked for (SendGetAhead), its URL and the
    // token it went with; made by the first such GET, released with the
    // transport.
    std::unique_ptr<connector::BackgroundTransfer> ahead;
    std::string aheadUrl;
    std::string aheadToken;
};

// What the Gmail reader keeps from logon to logoff.
struct MailReaderState {
    // The failed-items file of a mail reader instance: "msgid=<id>;<subject>"
    // lines, each folder's block ended by "msgid=;".
    toolkit::FailedIdsFile failedIds{toolkit::FailedIdsForm{1, "", "\n"}};
    bool gFatalError = false; // the detach folder became unwritable: later folders are skipped
    int gEmailDebugCount = 0; // running number of the message debug copies
};

// An attachment of the message in flight that went to Drive: the part's
// index and size, and the Drive file's id ("" while its upload is under way).
struct DriveNote {
    int part = 0;
    long long size = 0;
    std::string fileId;
};

// An upload the Gmail writer had sent when its run stopped: the label it
// went to, the message's Message-ID (without angle brackets), and the
// message's attachments sent to Drive before it.
struct UploadNote {
    std::string labelId;
    std::string messageId;
    std::vector<DriveNote> driveFiles;
};

// What the Gmail writer keeps from logon to logoff.
struct MailWriterState {
    std::string gLabelId;   // the current mail folder's label; empty: none could be found or made
    int gThrottleCount = 0; // uploads answered 429 since the last stored one, across folders
    ThreadMap threads;      // /D320: conversation keys and Gmail thread ids
    // Uploads of earlier runs whose outcome is not known (read from the
    // upload note at the first mail folder), until their message comes again.
    std::vector<UploadNote> strayUploads;
    bool notesRead = false;
};

// What the Drive uploads of detached attachments keep from logon to logoff.
struct DriveState {
    std::string gAttachFolderId; // the folder that receives uploads; empty: the Drive root
    std::string gDriveRootId;    // the Drive root's id (Drive mode)
    // The Drive target: the parts (folder id, name, size) of the item an
    // earlier run left noted as in flight, read at the first InitWrite.
    std::vector<std::vector<std::string>> targetStrays;
    bool targetNoteRead = false;
};

// What the calendar pieces keep from logon to logoff.
struct CalendarState {
    // The offset text ("-05:00") of the last FormatGoogleDateTime call that
    // computed one, for the calls that reuse it.
    std::string gLastOffset;
    // The job-wide number of the access-control list debug copies.
    int aclDebugCount = 0;
    // The Windows display text of the zone of the calendar being read ("":
    // the zone-name table has none for it).
    std::string gCalTimeZone;
    // The job-wide numbers of the event and work-file debug copies.
    int eventDebugCount = 0;
    int tempDebugCount = 0;
};

// An event the calendar writer sent whose outcome a stopped run may not
// have recorded: the calendar, the item's key (its digest in hex) and the
// iCalUID it was sent with; `done` once its WriteMsg stored it.
struct EventNote {
    std::string calendarId, key, iCalUid;
    bool done = false;
};

// What the calendar writer keeps from logon to logoff.
struct CalendarWriterState {
    std::string gTargetCalendarId; // the calendar of the current target folder
    std::string gCalendarName;     // the requested target calendar name
    std::string gNotes;            // the description under construction
    bool notesAllocated = false;
    int gDebugFileNumber = 0;      // running number of the debug copies
    int resultNumber = 0;          // running number of the stored events' answer copies
    std::vector<EventNote> notes;  // this run's events in the note file (calendar-event.txt)
    std::vector<EventNote> strays; // an earlier run's, until their item comes again
    bool notesRead = false;
};

// What the task writer keeps from logon to logoff.
struct TaskWriterState {
    // The task an earlier run had in flight when it stopped (its title and
    // the notes it was sent with, as the note "google-task.txt" keeps
    // them), until that task comes again.
    std::string strayTitle, strayNotes;
    bool hasStray = false;
    bool noteRead = false;
    int gTaskDebugCount = 0; // numbers "taskin%d.js"
};

struct GoogleState {
    GoogleSwitches switches;
    LogonValues logon;
    TransportState transport;
    FolderList folders;
    LogonHooks hooks;
    MailReaderState reader;
    MailWriterState writer;
    DriveState drive;
    CalendarState calendar;
    ContactsWriterState contactsWriter;
    CalendarWriterState calendarWriter;
    TaskWriterState tasksWriter;
};

// The state of this loaded library.
GoogleState &googleState();

} // namespace qp::google
