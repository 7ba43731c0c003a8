// Everything one loaded copy of the GroupWise Web Services connector keeps
// from its logon to its logoff: the transport's state (the one libcurl
// handle, the SOAP address and session, the status of the last answer, the
// response file of the transfer in progress), the switches it reads, the
// login (who, in which form, what the server said), the folder and category
// tables, the item lists' date filter and the failed-items file.
// One GwsState per loaded library (gwsState()); functions take it by
// reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "connectors/groupwise-ws/categories.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/gws_switches.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/kept_group_members.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/recurring_series.h"
#include "connectors/kit/item_note.h"
#include "connectors/kit/xml_line_layout.h"
#include "qp/connector.h"
#include "toolkit/failed_ids_file.h"

namespace qp::gws {

// The transport of Part one: one handle, one request in flight.
struct TransportState {
    CURL *curl = nullptr;
    curl_slist *headers = nullptr;     // the request's header list, built and freed per request
    std::string SoapUrl;               // "<server>/soap", set at logon
    std::string SessionId;             // the session of the current login; "" before one
    int gHTTPResponse = 0;             // status of the last answer (0: no status line)
    int LastStatusCode = 0;            // the GroupWise code of the last answer (0: none)
    std::FILE *responseFile = nullptr; // the answer of the transfer in progress
    connector::XmlLineLayout layout;   // WriteResponseLines' look-ahead
    std::string layoutBuffer;          // the laid-out block
    bool TransferActive = false;
    std::int64_t NextKeepAlive = 0; // seconds since 1970
    StatusCallback statusCallback = nullptr;
    std::string defaultCaFile;            // libcurl's own CA bundle, for when no CA file is set
    char errorText[CURL_ERROR_SIZE] = ""; // libcurl's words for the last failure
};

// The switches and folders the transport reads (set by the logon; tests
// set them directly).
struct TransportSettings {
    bool curlDebug = false; // /CURLDEBUG
    std::string logDir;     // the log folder ("/" at the end): "posterror.xml" goes there
};

// The login and what the server told of the user. The credentials stay
// for RenewSession, which logs on again in the same form.
struct SessionState {
    bool LoggedOn = false;        // a login answer carried status 0
    LoginCredentials credentials; // as last sent
    std::string LoginUser;        // the mailbox owner's user name
    std::string UserName;         // from the login answer
    std::string UserRecipType;    // "Resource" marks a resource account
    std::string UserEmail;
    std::string ServerVersion;
    std::string DebugFolderName; // the debug copies' folder in "<log>debug/"
    std::string workDir, logDir; // the engine's, ending in "/"
};

// What the item readers share while items are read: the organizer of the
// appointment in hand (the appointment parser empties it for each
// appointment and sets it from its "from" element; the person reader
// compares it with the user's address) and the running number of the
// attachment answers copied to the debug folder; the running number of the
// item answers copied there ("msg%d.xml"); whether this logon exported the
// mail rules (/MAILRULES exports them once, before the first mail folder);
// the recurring series of the calendar folder being read (/D127).
struct ItemReadingState {
    std::string CurrentOrganizerEmail;
    SeriesTable series;
    int attachmentCopies = 0;
    int itemCopies = 0;
    bool rulesExported = false;
};

// What the writer keeps between InitWrite and CloseWrite: the container
// of the folder being written ("" with `targetMissing` when the folder could
// be neither found nor created, so its items fail) and the running numbers
// of the debug copies of folder, mail, contact, member and calendar
// requests.
struct WritingState {
    std::string TargetContainerId;
    bool targetMissing = false;
    std::string targetFolder; // the folder InitWrite was called for, for the log
    int folderCopies = 0;
    int mailCopies = 0;
    int contactCopies = 0;
    int memberCopies = 0;
    int calendarCopies = 0;
    // Under /DEDUP, the group being written (connectors/kit/item_note.h),
    // by "contacts:<container id>": its place is the ids of the members
    // created so far, or "=" and the group's id once it is created, so that
    // a rerun after a kill creates neither the members nor the group again.
    connector::ItemNote groupNote{"gws-group.tmp"};
    // Under /DEDUP, the members of groups whose create failed, for the run
    // that hands them over again; opened beside the group note.
    std::optional<KeptGroupMembers> keptMembers;
};

struct GwsState {
    TransportSettings settings;
    TransportState transport;
    GwsSwitches switches;
    SessionState session;
    FolderTable folders;
    CategoryTable categories;
    ItemIdsState itemIds;
    int ItemLimit = 0; // InitRead's: the readers stop a folder after this many items
    toolkit::FailedIdsFile failedIds;
    ItemReadingState reading;
    WritingState writing;
};

// The state of this loaded library.
GwsState &gwsState();

} // namespace qp::gws
