// Everything the IMAP connector keeps from its probe logon to its logoff:
// the settings, the one connection with its buffers and marks, and the
// arguments of the first real logon, which a reconnection logs on with
// again. One ImapState per loaded library (imapState()); functions take it
// by reference so tests can make their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/file_handle.h"
#include "connectors/imap/append_note.h"
#include "connectors/imap/channel.h"
#include "connectors/imap/imap_settings.h"
#include "qp/connector.h"
#include "toolkit/failed_ids_file.h"

namespace qp::imap {

// The transfer buffer's size, the most bytes one receive takes, the longest
// response line handed out, and the longest command line (the line, CR LF
// and a NUL fill the buffer).
inline constexpr std::size_t kTransferBufferSize = 36000;
inline constexpr std::size_t kReceiveLimit = 26000;
inline constexpr std::size_t kResponseLineLimit = 25999;
inline constexpr std::size_t kCommandLimit = 35997;
inline constexpr std::size_t kResponseSize = 100000;

struct TransportState {
    // The receive buffer: the bytes of the last receive (at most
    // kReceiveLimit and a NUL). Sends never go through it, so lines a
    // receive brought stay readable across a command, and a dump of it
    // after a failed receive holds received bytes only.
    std::vector<char> gTransferBuffer = std::vector<char>(kTransferBufferSize, '\0');
    int gTransferLength = 0;     // valid bytes after the last receive
    int gTransferPos = 0;        // next unread byte
    int gLastTransferLength = 0; // bytes of the last send or receive
    int gLastReceiveLength = 0;  // bytes of the last receive
    // The send buffer: a command line with its CR LF, or the raw bytes a
    // writer fills before SendRawBuffer.
    std::vector<char> gSendBuffer = std::vector<char>(kTransferBufferSize, '\0');
    std::string gResponse; // the shared response line

    bool gKeepAlive = true; // cleared by every transport failure
    // How often long exchanges (the inventory, a message's fetch) tell the
    // runner they are alive.
    std::chrono::milliseconds keepAliveInterval = std::chrono::seconds(30);
    bool gTcpErrors = false;

    std::unique_ptr<Channel> channel; // the open connection, or none
    // Connection marks: socket open, connection and capability exchange
    // done, authenticated, TLS up.
    bool HaveSocket = false, HaveConnected = false, HaveLoggedon = false, SSLOn = false;

    int gReconnects = 0;

    // What the server's CAPABILITY answer offered on this connection:
    // non-synchronizing literals ("{n+}", RFC 7888), of any size
    // (LITERAL+) or of at most 4,096 bytes (LITERAL-).
    bool literalPlus = false, literalMinus = false;

    // The writer's target mailbox this session has selected (or tried to
    // select) for its APPENDs; "" when none.
    std::string appendTargetSelected;
};

// The arguments of the first real logon of the run, for Reconnect.
struct SavedLogon {
    std::string gSavedUser, gSavedPassword, gSavedServer, gSavedMisc, gSavedTag;
    int gSavedReader = 0, gSavedAdrType = 0;
    StatusCallback gStatusCallback = nullptr;
};

// What the real logon keeps for the later steps of the job.
struct LogonState {
    int gReaderSide = 1;             // the Reader argument after the /UNDO inversion
    std::string gPasswordRefreshKey; // a password longer than 200 characters (a Microsoft 365 refresh key)
    std::string gTrustedAppToken;    // the GroupWise trusted-application token
    bool gFileSource = false;        // the logon opened a groupware file instead of a server
    bool gFileLogon = false;         // ... or took an output path
    std::string gOutputPath;         // the target's output path when no server is used
    bool gCheckValue = false;        // only upcoming occurrences of a WorldClient calendar
    // The run's failed items (/D327), built in the work folder's
    // "failedIds.tmp": UIDs, lines ending in CR LF.
    toolkit::FailedIdsFile gFailedIds{toolkit::FailedIdsForm{1, "0", "\r\n"}};
    std::vector<char> gSearchResults; // the reader's SEARCH results (with /IMAPSEARCH)
};

// Texts of a folder entry hold at most this many bytes.
inline constexpr std::size_t kFolderTextLimit = 1023;
// The folder list holds at most this many entries.
inline constexpr std::size_t kMaxFolders = 30000;

// One folder of the server's list.
struct FolderEntry {
    std::string FolderPath;  // levels joined by "^": the FolderTag text and GetTrueFolder's answer
    std::string MailboxName; // the name as the LIST line gave it (quoted when it was): SELECT's
                             // argument and the key of the state files
    std::string SlashPath;   // FolderPath with "/" between levels: sort key, log and failed-items name
    int ItemCount = 0;
    int FolderType = 0;                // 0 mail, 1 contacts, 2 calendar, 3 tasks
    std::uint32_t LastUid = 0;         // where an incremental run starts; 0: not incremental
    std::uint32_t UidNext = 0;         // UIDNEXT of the inventory's SELECT
    std::uint32_t UidValidity = 0;     // UIDVALIDITY of the inventory's SELECT
    std::uint32_t LastUidValidity = 0; // UIDVALIDITY the incremental file kept (0: none)
    int SearchFolder = 0;              // 1: SELECT said it is a search folder
    int InventoryState = 0;            // RECENT count; -1: the inventory of this folder failed
    int RecoveryCount = 0;             // message reached by an earlier run; -1: finished
};

// The folder pass: the sorted list, the shared folders left out of it and
// the running SELECT counter of the session.
struct FolderState {
    std::vector<FolderEntry> FolderList;
    std::vector<std::string> sharedFolders; // names of the SharedFolderFile
    int selectCounter = 0;
};

// What the reader keeps from folder to folder.
struct ReaderState {
    bool fatal = false;             // an unwritable detach folder: every later folder is skipped
    std::int64_t gSessionBytes = 0; // message bytes fetched in this session (/MAXIMAP)
    std::chrono::steady_clock::time_point lastRecoveryWrite{};
    // Waits before a reconnection and between the tries of a session
    // renewal (tests shorten them).
    std::chrono::milliseconds reconnectPause = std::chrono::seconds(1);
    std::chrono::milliseconds renewalPause = std::chrono::seconds(5);
    // The GroupWise auto-date keys ("X-GWAUTODATE-KEY:") of the calendar
    // entries read in this logon: a second entry with a known key is the
    // same entry again. At most kMaxAutoDateKeys are remembered.
    std::unordered_set<long> autoDateKeys;
};

inline constexpr std::size_t kMaxAutoDateKeys = 10000;

// What the writer keeps from folder to folder.
struct WriterState {
    std::string gAppendTarget; // the quoted mailbox name of the last InitWrite
    int appendTag = 1;         // the next APPEND's tag number, for as long as the library is loaded
    // The note of the message in flight (append_note.h): the one a killed
    // run left, read at the first message; the work folder of the last
    // note written, emptied of it when the folder ends.
    bool leftNoteRead = false;
    std::optional<AppendNote> leftNote;
    std::string notedWorkDir;
    // The rendered message's stream buffer and the block an APPEND's bytes
    // go out in, kept from message to message.
    std::vector<char> workFileBuffer;
    std::vector<char> uploadBlock;

    // The WorldClient file target (a target logon that took an output
    // path): the work file of the folder being written (the items' lines,
    // every folder of the job in one file), which kind it holds (1 the
    // address book, 2 the calendar), whether this job began each kind's
    // work file and whether its last folder reached the output, the
    // counters and the notes buffer.
    FileHandle wcWork;
    int wcKind = 0;
    bool wcAddressBegun = false, wcCalendarBegun = false;
    bool wcAddressFinished = false, wcCalendarFinished = false;
    int wcEventCounter = 1;      // the next event's ID
    int wcIdentifierCounter = 0; // the next identifier's number
    std::vector<char> wcNotes;
};

struct ImapState {
    ImapSettings settings;
    TransportState transport;
    SavedLogon saved;
    LogonState logon;
    FolderState folders;
    ReaderState reader;
    WriterState writer;
};

// The state of this loaded library.
ImapState &imapState();

// True when the switches allow a reconnect and the session has not used up
// its reconnects (the caller counts the one it makes).
inline bool canReconnect(const ImapState &state) {
    return state.settings.gAllowReconnect && state.transport.gReconnects < state.settings.gMaxReconnects;
}

} // namespace qp::imap
