// The Transport File session: the one file that a loaded copy of the
// connector works on, as a source or a target, from Logon to Logoff. It
// holds the file's path and password, the one key schedule of the library,
// the header as last read or built, the folder list, the class folder names
// and the switches, plus the writer's state while a folder is open. The
// logon checks or creates the file; file creation lives here too because
// logon, the exported CreateTRF and the writer's split all use it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "connectors/kit/item_note.h"
#include "connectors/trf/block_cipher.h"
#include "connectors/trf/file_salvage.h"
#include "connectors/trf/sealed_block.h"
#include "connectors/trf/trf_format.h"
#include "connectors/trf/trf_switches.h"
#include "connectors/trf/viewer_render.h"
#include "connectors/trf/viewer_rows.h"
#include "platform/exclusive_file.h"
#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::trf {

// Longest file path the session keeps (and the size of the caller's
// Database buffer that logon may extend in place, NUL included: 256).
inline constexpr std::size_t FilePathLimit = 255;
inline constexpr std::size_t ClassFolderNameLimit = 255;
inline constexpr std::size_t FolderListLimit = 10000;
inline constexpr std::string_view AllMessagesFolder = "(All Messages)";

// One folder of the file, as listed for readers and the viewer.
struct FolderListEntry {
    std::string name;
    std::int32_t itemCount = 0;
    int folderClass = 0; // FolderType
    // Where its record is; 0 for a folder of recovered items (file_salvage.h),
    // which lists the positions of its items instead.
    std::uint64_t recordPosition = 0;
    std::vector<std::uint64_t> recoveredItems;
};

// The writer's state while a folder of the file is open for writing.
struct WriterState {
    std::string currentFolderName;
    int currentFolderClass = 0;
    platform::ExclusiveFile file; // held from InitWrite to CloseWrite
    std::uint64_t folderRecordPosition = 0;
    FolderRecord folderRecord; // the open folder's record, name enciphered
    int splitCounter = 2;      // the number of the next split file
    // The file was made in this session, or mended for appending
    // (chain_repair.h) when a folder of it was first opened.
    bool fileChecked = false;
    // What the writer wrote last, so the next item needs no look at the
    // file: its end, and the header of the folder's last item as it stands
    // there. Known only from the first item stored after the folder was
    // opened, and forgotten when writing an item fails.
    std::optional<std::uint64_t> fileEnd;
    std::optional<MessageHeader> lastItemHeader;
    // Under /DEDUP: folders (class and name) opened in this session, and
    // the last item of the open folder as it stood when the session first
    // opened it, which the folder's first item is compared with
    // (interrupted_item.h); 0 once compared.
    std::set<std::pair<int, std::string>> openedFolders;
    std::uint64_t interruptedCandidate = 0;
    // Under /DEDUP, the note of the item being stored
    // (connectors/kit/item_note.h), by "<class>:<folder name>"; its place
    // is "<position> <file path>".
    connector::ItemNote note{"trf-item.tmp"};
    // Work areas of the items, kept from one item to the next.
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> chunk;
};

struct SessionState {
    std::string filePath;
    std::string password; // at most PasswordLimit bytes; never logged
    BlockCipher cipher;   // the one key schedule of the library
    BlockSealer sealer;
    HeaderImage header;
    bool headerKnown = false; // header holds the open file's header (and salt)
    std::vector<FolderListEntry> folderList;
    std::int64_t totalItems = 0;
    std::string contactFolderName, calendarFolderName, taskFolderName;
    std::string rootFolderName;
    int targetSystem = 0;
    int daylightBias = 0;
    TrfSwitches switches;
    WriterState writer;
    bool readerRole = false; // logged on as the source
    // The job's, given at the real logon. The writer tells the job through
    // it of each file it goes on in past its size limit, with the text
    // "output continues in <path>" (the runner names them in its result).
    StatusCallback statusCallback = nullptr;
    std::optional<FileSalvage> salvage; // the scan of a damaged file, once made
    ViewerLists viewer;                 // the outside viewer's row lists
    RenderState render;                 // the viewer's last rendered item
};

// The session of this loaded library.
SessionState &session();

// ---- Keys ----

// Makes the key of `password` with the salt of the session's file and sets
// up the key schedule (the exported InitTwofish). Returns the key check the
// header stores for that password. Fails when the session knows no file
// header (no salt) or the derivation fails; the schedule is then cleared.
Result<std::array<std::uint8_t, KeyCheckSize>> makeFileKey(SessionState &state, std::string_view password);

// ---- Files ----

// The path with the extension of its file name replaced by ".trf" (a "."
// at the start of the file name is no extension).
std::string withTrfExtension(std::string_view path);

// Creates a new, empty Transport File at `path` (its extension replaced by
// ".trf"): a new random salt, the key of `password`, the header with the
// key check. On success the file is the session's file, the password its
// password, and the folder list is loaded; returns 0. When the file cannot
// be created logs "QP Error: fsopen failed" and returns -2 (the session's
// file and key are then those of no file).
int createTransportFile(SessionState &state, std::string_view path, std::string_view password);

// Reads and checks the header of an open file.
Result<HeaderImage> readHeader(const platform::ExclusiveFile &file);

// ---- Entry points ----

struct LogonArguments {
    const char *password = nullptr;
    char *database = nullptr; // in/out: ".trf" may be appended (buffer of FilePathLimit + 1 bytes)
    const char *misc = nullptr;
    char *logonInfo = nullptr; // cleared
    int param = 0;
    int reader = 0;
    int adrType = 0;
    StatusCallback statusCallback = nullptr;
};

// Logon: the probe call, the switches, the checks of the file (reader) or
// its creation (writer). Returns a LogonResult.
int logon(SessionState &state, const LogonArguments &arguments);

// Logoff: frees the lists; the path, key and settings stay. Returns 0.
int logoff(SessionState &state);

// InitRead: the record's GroupFolder becomes the root folder text.
int initRead(SessionState &state, MessageRecord *record);

struct LogonParameterTexts {
    char *userLabel, *passwordLabel, *databaseLabel, *miscLabel, *checkLabel;
    char *defaultDatabase, *browseFilter, *switchList;
};
// GetLogonParameters: the logon dialog's texts for a Transport File.
int getLogonParameters(SessionState &state, const LogonParameterTexts &texts);

// Logs a "debug: " line of the connector when /DEBUG is on.
void debugLog(const SessionState &state, const std::string &line);

} // namespace qp::trf
