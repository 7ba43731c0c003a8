// The module state of the mail-file store connector (qppop): one instance
// per loaded library, from the real Logon to Logoff. The probe logon sets
// the switches and the local zone values; the real logon the source (a
// Kerio store or a message-file directory) and, for a Kerio store, the
// folder list. Each data type of a job loads the library afresh, so each
// starts from the load-time state.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectors/kit/item_note.h"
#include "platform/file_commit.h"
#include "qp/codes.h"

namespace qp::qppop {

// Most folders in the folder list, and most Kerio index entries of a folder.
inline constexpr std::size_t kMaxFolders = 10000;
inline constexpr std::size_t kMaxExclusions = 99;
inline constexpr std::size_t kMaxPstUsers = 100;
inline constexpr std::size_t kNotesBufferSize = 98304;
// The most recipients read per item, unless the folder's MaxDList is lower.
inline constexpr int kDefaultRecipientCap = 5000;

// One folder of the source.
struct StoreFolder {
    std::string Name;      // reported to the runner, levels joined by '^'
    std::string Directory; // holds the folder's item files; ends in "/"
    std::string SortName;  // Name with '^' as '/': the list's order and the log's name
    int ItemCount = 0;     // item files found
    int FolderType = FolderMail;
};

// One flag or value per switch of the connector's switch table.
struct StoreSwitches {
    bool d335 = false;           // no file-date filter under /MSGDATE
    bool msgDate = false;        // mail files tested by creation time first
    bool mhs = false;            // MHS message files
    bool unixLines = false;      // the raw copy gets CR LF line ends
    bool logUuid = false;        // each mail file framed by "[UUID:START]"/"[UUID:END]"
    bool undelete = false;       // deleted folders and messages are read
    bool d169 = false;           // message builder option
    bool d188 = false;           // parser: part charsets, Latin-1 from quoted-printable umlauts
    bool utf8 = false;           // vCard and iCalendar texts are UTF-8, and so are messages that name no charset
    bool cp850 = false;          // iCalendar texts are code page 850
    bool htmlMetaCharset = true; // cleared by /D253
    bool debug = false;          // "debug:" lines of this connector
    bool ndci = false;           // message builder option
    bool mim = false;            // *.MIM files read through the file without ".MIM"
    bool d22 = false;            // *.*; '_' names skipped; first 256 bytes skipped
    bool d293 = false;           // writer: one folder per user of pstusers.txt
    bool d204 = false;           // message builder option
    bool ol = false;             // *.*, except paths holding ".MIM" or ".EMB"
    bool pellan = false;         // exclusion list and "#R" lines
    bool eml = true;             // *.EML; cleared by /DE and /MHS
    bool iml = false;            // *.IML
    bool dedup = false;          // message builder option
    bool cms = false;            // *.CMS, leading lines to the first empty one skipped
    bool eih = false;            // message builder option
    bool d68 = false;            // message builder option
    bool d74 = false;            // message builder option
    bool d81 = false;            // a raw copy "RAWRFC.dat" of each message
    bool d110 = false;           // message builder option
    bool writeTree = true;       // cleared by /D240: the writer puts every item into UserDirectory
    bool d86 = false;            // writer: unique time-based names
    bool lsub = false;           // subject lines in the log and the skip-subjects test
    bool d85 = false;            // a message starts at its first "Return-Path: "
    bool d119 = false;           // writer: names from the item digest
    bool d205 = false;           // writer: names from the item's UID
    bool d218 = false;           // ItemFileName := the file name without its extension
};

struct StoreState {
    std::string UserDirectory; // message-file directory, ends in "/"
    std::string KerioRoot;     // Kerio store directory, as the logon gave it
    bool KerioMode = false;
    std::vector<StoreFolder> FolderList;
    std::string MessageExtension = "MSG";
    std::string RootName = "root";
    std::string AttachmentDirectory; // ends in "/" when set
    std::string DefaultCharset;      // /CHARSET: the charset of messages that name none
    int RecipientCap = kDefaultRecipientCap;
    std::vector<std::string> ExclusionList;
    std::vector<std::string> PstUserList;
    // The contact reader's notes text: kNotesBufferSize bytes (a terminated
    // text) from the real logon to Logoff, handed to the vCard parser.
    std::string NotesBuffer;
    int ItemLimit = ::ItemLimit;
    bool FatalStop = false;
    std::string LocalOffsetText; // "+0530"
    int LocalBias = 0;
    int DstOffset = 0;
    StoreSwitches switches;
    // Set by the first UTF-16 mail file of the job: from then on the parser
    // keeps text outside multiparts (see the mail folder loop).
    bool Utf16FileSeen = false;
    // vCard and iCalendar texts are UTF-8 for the rest of the job: set by a
    // counted vCard file line that begins with byte EF (a byte-order mark),
    // or by a "charset=" mark naming utf-8 that the parser met.
    bool CardsUtf8 = false;
    // The writer's current target folder (ends in "/"), set by InitWrite,
    // and under /D293 the folder's path inside each user's tree.
    std::string OutputFolder;
    std::string PstFolder;
    // Target folders the writer has cleared of files an interrupted run left
    // unfinished (unfinished_files.h).
    std::set<std::string> CheckedOutputFolders;
    // Under /DEDUP, per target folder this run has not written into yet: the
    // newest message file it held, which the folder's first item written is
    // compared with (interrupted_write.h); "" once compared.
    std::map<std::string, std::string> InterruptedWriteCandidates;
    // Under /DEDUP (without /D293), the note of the message file being
    // written (connectors/kit/item_note.h), by the source folder InitWrite
    // named (NoteFolder); its place is the file's path.
    connector::ItemNote WriteNote{"qppop-item.tmp"};
    std::string NoteFolder;
    // Message files written and renamed into place since the writer last
    // flushed them to disk (flushWrittenFiles, message_file_writer.h).
    platform::UnflushedFiles UnflushedOutput;
    // The stream buffer of the message file being written (kept between
    // files, so that each is written in few large writes without a buffer
    // of its own to size and free).
    std::vector<char> OutputBuffer;
    // This process's id in the temporary names of message files (0: not
    // taken yet). Taken at the first file of each folder (InitWrite clears
    // it), so that a process forked from this one names its files by its
    // own id, and not asked of the system for every file.
    long WriterProcessId = 0;
};

// This loaded library's state.
StoreState &storeState();

} // namespace qp::qppop
