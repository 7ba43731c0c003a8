// Everything one loaded copy of the connector keeps from its probe logon
// to its logoff: the switch values, the logon's values that the transport
// reads, and the transport's own state (the one libcurl handle, the page
// buffer, the response status). The reader and the writer of a job are two
// loaded copies, so each has its own. One EwsState per loaded library
// (ewsState()); functions take it by reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "connectors/ews/calendar_writer_state.h"
#include "connectors/ews/contact_writer_state.h"
#include "connectors/ews/ews_settings.h"
#include "connectors/ews/folder_table.h"
#include "connectors/ews/graph_pim_writer_state.h"
#include "connectors/ews/mail_writer_state.h"
#include "connectors/ews/reader_state.h"
#include "connectors/ews/task_writer_state.h"
#include "connectors/ews/token_renewal.h"
#include "connectors/ews/writer_target.h"
#include "connectors/ews/xml_response.h"
#include "qp/connector.h"

namespace qp::ews {

// Bytes of the page buffer.
inline constexpr std::size_t kPageDataSize = 5'000'000;
// Bytes of the notes buffer of Graph mode.
inline constexpr std::size_t kNotesBufferSize = 49'152;

// The logon's values the transport reads (set by the logon and the
// sign-in; tests set them directly).
struct LogonValues {
    std::string gEWSUser, gPassword;
    std::string gEwsUrl;                // the EWS endpoint
    std::string gGraphToken, gEwsToken; // access tokens
    std::string gProxyHost, gProxyPort = "8080", gProxyProtocol, gProxyUser, gProxyPassword;
    std::string gRefreshToken; // a logon password longer than 100 characters
    int gReader = 1;           // the side after /UNDO: 1 reader, 0 writer
    std::string gLogDir;       // the log folder ("/" at the end)
    StatusCallback gStatusCallback = nullptr;
    std::string gWorkDir; // the job's work folder ("/" at the end): "soap.xml" goes there
    // ---- Graph folder and drive discovery (graph_folders.h, drive_folders.h) ----
    std::string gTopFolderId;                    // the mailbox's top folder: the Inbox's parentFolderId
    std::string SharePointSite;                  // the SharePoint site host, derived once from gEWSUser
    std::map<std::string, int> graphDebugCopies; // running numbers of the debug copies, per file stem

    // What shapes the SOAP envelope (soap_request.h).
    bool gArchive = false;         // the archive mailbox
    bool gPublicFolders = false;   // public folders
    int gExchangeVersion = 0;      // the server's major version; 0 until the logon GetFolder answered
    bool gTimeZoneContext = false; // send a TimeZoneContext
    std::string gEventZoneId;      // its id when set, else gStandardZoneId
    std::string gStandardZoneId;
    std::string gDelegateMailbox; // replaces the first "#Delegate" of a body
    bool gNoPrimarySmtp = false;  // the server demanded a primary SMTP address
    // ---- Modern authentication (sign_in_microsoft.h) ----
    // The cloud's hosts and EWS scope, chosen by the logon; empty: the
    // worldwide cloud of the installation's settings.
    std::string gLoginHost, gGraphHost, gEwsScope;
    bool gConsumerAccount = false; // a consumer mail domain: tenant path "consumers", Graph mode
    std::string gGraphUser;        // the mailbox as Graph names it (the anchor header's is settings.gUPN)
    std::string gSignedInUser;     // userPrincipalName of the account that signed in
    std::string gSignedInName;     // its displayName
    int gMailboxGmtOffset = -1;    // the mailbox's zone in minutes from GMT; -1 unknown
    TokenRenewal tokenRenewal;     // gTokenLifetime and gTokenExpiry

    // ---- What the real logon decides (logon.h): the accounts, the cloud,
    // the machine's zone texts, the class folders' names ----
    bool gOneDrive = false;       // tag "ONEDRIVE": the drive is migrated
    std::string gDriveFolderId;   // the OneDrive folder of detached attachments ("" the root)
    int gSourceSystem = 0;        // the job's source system number
    bool gUpcomingOnly = false;   // only upcoming calendar entries (AdrType 99 reader, CheckValue 1)
    std::string gUtcOffset;       // the machine's offset now, "+0100"
    std::string gUtcOffsetColon;  // the same as "+01:00"
    std::string gStandardName;    // the machine zone's standard name after normalisation
    std::string gMeetingTimeZone; // the machine's zone as an EWS 2007 MeetingTimeZone element
    std::string gUserFilePrefix;  // the mailbox address before "@", a valid file name
    std::string gRootFolderId;    // the listing's root: msgfolderroot, archivemsgfolderroot, publicfoldersroot
    struct AttendeeTexts {        // the attendee list's texts ("[EWS:gAttendee]" of the language file)
        std::string heading = "Attendee List";
        std::string noResponse = "No response", accepted = "Accepted", declined = "Declined", tentative = "Tentative";
    } gAttendee;
    struct DistinguishedFolderName { // /D264: a distinguished folder's English and listed names
        std::string english, listed;
    };
    std::vector<DistinguishedFolderName> distinguishedFolders;
    // ---- Graph mode's text buffer (logon.h): the Graph contact and task
    // writers build list, notes and task bodies in it ----
    std::vector<char> gNotesBuffer; // kNotesBufferSize bytes, allocated once by a Graph logon, freed at logoff
};

struct TransportState {
    CURL *gCurl = nullptr;
    int gHTTPResponse = 0;
    // The page buffer: GET answers without a response file, JSON read back
    // from response files, the segment of an upload PUT. Allocated by
    // openTransport.
    std::vector<char> gPageData;
    std::size_t pagePosition = 0; // where the next received byte goes
    std::size_t pageLength = 0;   // bytes received into the page
    bool pageOverflow = false;    // the last GET's answer did not fit
    std::size_t uploadReadCount = 0;
    std::size_t uploadSegmentLength = 0;
    std::FILE *gResponseFile = nullptr;
    std::FILE *gRequestFile = nullptr;
    XmlLineLayout lineLayout; // WriteXmlResponse's state
    std::string layoutBuffer; // WriteXmlResponse's laid-out block
    std::string gFaultString; // the last SOAP fault or connection error (at most 250 characters)
    curl_slist *gSoapHeaders = nullptr;
    std::int64_t gNextKeepAlive = 0;      // seconds
    char errorText[CURL_ERROR_SIZE] = ""; // libcurl's words for the last failure
    std::string defaultCaFile;            // libcurl's own CA bundle, for when no CA file is set
    int postFileCopies = 0;               // running number of the /CURLDEBUGX copies
    int badMessageCopies = 0;             // running number of the /MAILDEBUG copies of a TNEF check
    bool singleAttempt = false;           // a file POST is not repeated after a lost answer (CreateItem)
    bool singleGraphPost = false;         // nor a Graph POST (a message's create)
};

struct EwsState {
    EwsSettings settings;
    LogonValues logon;
    TransportState transport;
    FolderTable folders; // filled by the logon's discovery, emptied by Logoff
    // ---- The reader's values across folders (reader_state.h): the fatal
    // flag, the skipped calendar responses, the failed-items file ----
    ReaderValues reader;
    // ---- The writer's target of the latest InitWrite (write_target.h):
    // the EWS and Graph ids, the drafts and notes marks ----
    WriterTarget target;
    // ---- The mail writer's pending bundle and answer counters
    // (mail_writer.h) ----
    MailWriterValues mailWriter;
    // ---- The task writer's notes of tasks in flight (task_writer.h) ----
    TaskWriterValues taskWriter;
    // ---- The calendar writer's running count (calendar_writer.h) ----
    CalendarWriterValues calendarWriter;
    // ---- The contact writer's notes of contacts and lists in flight
    // (contact_writer.h) ----
    ContactWriterValues contactWriter;
    // ---- The Graph contact and task writers' counts (graph_pim_writer_state.h) ----
    GraphPimWriterValues graphPimWriter;
};

// The state of this loaded library.
EwsState &ewsState();

} // namespace qp::ews
