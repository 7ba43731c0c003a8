// Everything the runner qpcmd keeps for its one job: the settings of its
// command line, the job control file's contents (the data-type flags, the
// twelve sides, the batch variables, the folder lists and the folder map),
// the runner's own switches from [SwitchData], the progress it reports (the
// status record and the folders it selects), and the values the job's steps
// hand on to each other.
//
// One job per process: the program uses runnerState(); the functions take
// the state by reference so tests can start each case from a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/processor_load.h"
#include "platform/unix_socket.h"
#include "platform/work_area.h"
#include "qp/com_translate.h"
#include "qp/status_records.h"
#include "runner/folder_tally.h"
#include "runner/status_file.h"
#include "runner/system_tags.h"

namespace qp::runner {

// Longest path or text setting of the command line; a longer value is
// refused (the engine's folder arguments hold 256 bytes).
inline constexpr std::size_t kMaxSettingText = 255;
// Longest meaningful host text (the status record's host field holds 64
// bytes).
inline constexpr std::size_t kMaxHostText = 63;

// The settings of the command line.
struct CommandLineSettings {
    std::string programFolder;              // where qpcmd runs from, ends in "/"
    std::string systemFolder;               // /S; the data folder by default; ends in "/"
    std::string tempFolder;                 // /D: the engine's work folder; ends in "/"
    bool tempFolderGiven = false;           // /D was on the command line
    std::string jobFilePath;                // /F: the job control file
    std::string logPath;                    // /LN, else derived from the job file path
    bool logPathGiven = false;              // /LN was on the command line
    std::string hostText;                   // /IP, cut to kMaxHostText bytes
    int jobNumber = 0;                      // /JOBNO
    int instanceNumber = 0;                 // /INST
    int dupSwitch = 0;                      // /DUPSW: hand the engine the duplicate store
    int syncSwitch = 0;                     // /SYNSW: the synchronisation-state file
    int threadSwitch = 0;                   // /THRSW: the thread file
    int errorSwitch = 0;                    // /ERRSW: the failed-items file
    std::string userName;                   // /USER: names the per-user state files
    std::string consoleVersion = "Unknown"; // /QPCVER
    bool verbose = false;                   // /V
    bool localRun = false;                  // /QP12
    bool logTextFlag = false;               // /QPLT
    bool monitorMode = false;               // /QPMM
    bool debug = false;                     // /DEBUG
    bool inventoryMode = false;             // /INVENT
    bool logonTestMode = false;             // /LOGON
    // Switches of the command line that qpcmd does not take (each once, as
    // first written), named in the job log as ignored.
    std::vector<std::string> unknownSwitches;
};

// The runner's own switches and flags from [SwitchData]. Every one of them
// also reaches the engine in the switch text.
struct RunnerSwitches {
    // Flag tokens: they set their flag and are left out of the token list.
    bool d120b = false; // synchronisation-state file switches
    bool d257b = false;
    bool d280b = false;
    bool d303b = false;
    bool d320b = false;               // thread file switch
    bool d327b = false;               // failed-items file switch
    bool undo = false;                // /UNDO: both logons use the target's texts
    bool ttDebug = false;             // /TTDEBUG
    bool rcDebug = false;             // /RCDEBUG
    bool dataDebug = false;           // /DATADEBUG
    bool skipIfNoTranslation = false; // /SKIPIFNOTRANSLATION
    bool skipIfOwner = false;         // /SKIPIFOWNER

    // Switches read from the token list.
    bool reverseLogon = false;                 // /RL: target logon first
    bool skipEmptyFolders = false;             // /D172
    bool d186 = false;                         // /D186: [FolderConvert] names lose a trailing "(...)"
    bool d264 = false;                         // /D264: email target folders keep their names
    bool noInventory = false;                  // /NOINVENTORY
    bool mailRules = false;                    // /MAILRULES
    bool fakeStall = false;                    // /FAKESTALL
    bool ulmex = false;                        // /ULMEX
    int rcPauseMinutes = 10;                   // /RCPAUSE (given in seconds)
    int MaxAttachSize = 9999999;               // /MAXATTACHSIZE
    int MaxDList = 5000;                       // /MAXDLIST
    std::string translationTablePath;          // /TT, /TT2
    std::string includePrefix;                 // /INCLUDE
    int messageStore = 1;                      // /MSGSTORE, at least 1
    std::string preBatch;                      // /PREBATCH
    std::string postBatch;                     // /POSTBATCH
    std::string batchVars;                     // /BATCHVARS
    std::string rcM365Region = "global";       // /RCM365REGION (source)
    std::string rcM365Region2 = "global";      // /RCM365REGION2 (target)
    std::string rcOptions;                     // /RCOPTIONS
    std::string fileDate;                      // /FILEDATE
    std::string rcWarnings;                    // /RCWARNINGS
    std::string rcMode = "copy";               // /RCMODE: "copy", "move" or "sync"
    std::string driveScope = "drive.readonly"; // "drive" under the move mode
    std::string sourceFolder;                  // /SOURCEFOLDER
    std::string sourceRootName = "root";
    std::string targetFolder; // /TARGETFOLDER
};

// One side (source or target) of one data type, as its side section gives
// it. `position` is the 1-based position of the tag in the section's
// SystemTagList; 0 when not found, "UNLISTED" or the section is missing.
struct SideSpec {
    std::string tag;
    std::string Database; // first logon text
    std::string UserId;   // second logon text
    std::string Password; // third logon text: never logged
    std::string Misc;     // fourth logon text
    int CheckValue = 0;
    int position = 0;
};

// The [Migrating] line's data-type flags.
struct MigratingFlags {
    int email = 0;
    int contacts = 0;
    int calendar = 0;
    int tasks = 0;
    int driveFiles = 0;
    int sharedDrives = 0;
    int rules = 0;
};

// What the job control file describes beyond its switches.
struct JobDescription {
    std::string migratingLine; // the [Migrating] line as the file holds it
    MigratingFlags migrating;
    std::array<SideSpec, kSideSectionCount> sides{};
    std::array<std::string, 8> batchVariables{}; // "$var1" to "$var8"

    SideSpec &side(SideSection section) { return sides[static_cast<int>(section)]; }
    const SideSpec &side(SideSection section) const { return sides[static_cast<int>(section)]; }
};

// Folder classes: the data type a folder belongs to.
enum FolderClass { FolderClassMail = 0, FolderClassContacts = 1, FolderClassCalendar = 2, FolderClassTasks = 3 };
inline constexpr int kFolderClassCount = 4;

// One selection entry of [FolderConvert] and its class markers.
struct FolderListEntry {
    std::string Name; // as written, levels separated by "/"
    int FolderClass = FolderClassMail;
};

// The job control file's folder sections, read once before the data types.
struct FolderLists {
    std::vector<FolderListEntry> entries; // [FolderConvert], in file order
    std::vector<std::string> exclusions;  // [FolderExclude] lines, in file order
    std::vector<FolderMapRow> map;        // [FolderMap] rows, names in the "^" form
};

// One source folder the job converts.
struct SelectedFolder {
    std::string Path;     // levels separated by "^"
    int FolderNumber = 0; // the connector's number of the folder
    int ItemCount = 0;
};

// The folders of the running data type that the folder callback selected.
struct FolderSelection {
    std::vector<SelectedFolder> SelectedFolderList;
    int folderCalls = 0; // folder callback calls since the driver's reset
    int CurrentFolderClass = FolderClassMail;
};

// The progress the runner reports.
struct StatusReporting {
    JobStatusRecord record{}; // updated in place, written whole
    float totalKilobytes = 0; // kilobytes moved in the job (never reset)
    int writeCounter = 0;     // status events since the last counted write (0..3)
    // The counts a file transfer of the engine set aside ("ftp start").
    std::int32_t savedMailboxMessageCount = 0;
    std::int32_t savedMessageCount = 0;
    std::int32_t savedActionCode = 0;
    // Monitor mode: the console's monitor socket, connected at start.
    std::unique_ptr<platform::DatagramSender> monitor;
    // Otherwise the status file, kept open from its first record.
    StatusFileAppender file;
    // The processor load of the last sample and when it was taken (the
    // clock's milliseconds): records written closer together share it.
    std::int32_t cpuPercent = 0;
    std::uint64_t loadSampledAt = 0;
    bool loadSampled = false;
};

// What the file-sync program reported during the job: its counters and
// flags start at 0 with the job and live on across the job's two drive
// runs (drive files, then shared drives), which add to them.
struct FileMigratorCounts {
    int FilesTransferred = 0;        // files reported copied or moved
    std::int64_t KBTransferred = 0;  // kilobytes transferred (-1 when rclone's stats said -1 bytes)
    int FilesToTransfer = 0;         // files reported as needing a transfer, skipped or up to date
    int AllowedErrors = 0;           // error lines that matched an allowed text
    bool UnexpectedError = false;    // an error line matched no allowed text
    bool MigratorCrashed = false;    // a panic line: nothing further is read
    bool TerminateRequested = false; // the job's terminate request file appeared
    // rclone's last stats object: whether one was read and whether it
    // carried a listed count (not every version writes one), and its values.
    bool statsSeen = false;
    bool statsListed = false;
    double speed = 0;
    std::int64_t listed = 0;
    std::int64_t totalTransfers = 0;
    std::int64_t transfers = 0;
    FolderTally folders; // the `FolderTally`
};

// What the job did, summed over its data types, for its result line.
struct JobTotals {
    int folders = 0;     // folders converted
    int items = 0;       // items written
    int failedItems = 0; // items reported as not written
    int notTried = 0;    // items of the selected folders that were never read: a
                         // folder cut short, the folders after it, a folder the
                         // target could not open
};

struct RunnerState {
    CommandLineSettings settings;
    RunnerSwitches switches;
    JobDescription job;
    FolderLists folderLists;
    FolderSelection folderSelection;
    StatusReporting status;
    bool runawayMark = false;          // [FolderExclude] or [FolderMap] held more than 200 lines
    bool PerFolderTargetLogon = false; // the email target's Database names the folder ("$foldername")

    std::int64_t startTime = 0; // seconds since 1970 (UTC)
    long processId = 0;
    platform::ProcessorLoadCounter processorLoad;
    std::FILE *InventoryFile = nullptr; // inventory and logon-test modes
    bool engineLoggingOn = false;       // set once com_Initialize has run
    int gFailed = 0;                    // 0 none yet, 1 error, 2 completed, 3 source logon
                                        // failed, 4 target logon failed, 6 terminated
    // The job control file could not be read as a whole or asks for what
    // cannot be done: the data types do not run and the file is kept.
    bool jobRefused = false;
    std::string jobFileReadFailure; // why ReadJobControlFile returned 0
    JobTotals totals;
    int itemsReportedInFolder = 0; // item reports of the folder being converted, any reason
    // Why the job ended before its work was done (a target that stopped
    // taking items, a work folder that cannot take a file); empty when it
    // did not. The first reason is kept.
    std::string endedEarlyReason;
    // Why the work folder could not take a file when an item failed; the
    // job stops there, since no later item can succeed either.
    std::string workFolderFailure;
    // When that check last ran (monotonic milliseconds) and whether it has
    // run at all: a source that reports many items as not written checks the
    // folder at most once a second, not for each of them.
    std::uint64_t workFolderCheckedAt = 0;
    bool workFolderChecked = false;
    // The files a writer went on in past its size limit, in order.
    std::vector<std::string> continuationFiles;
    // The job's own work folder: made new inside the temp folder at the
    // job's start, so no work file (the engine's, the connectors', the
    // inventory, the batch copy) can be a file that was there before; the
    // job removes it whole at its end. Ends in "/".
    std::string workFolder;
    // This run's claim on its work folder, held for the run's whole life:
    // a later run removes the folder only once no run holds it (the run
    // was killed). Null when the folder could not be claimed.
    std::shared_ptr<platform::FolderClaim> workFolderClaim;
    // The work folders of killed runs that this run removed at its start.
    std::vector<std::string> abandonedFoldersRemoved;

    std::string jobFolder;                       // folder part of the log path, ends in "/"
    std::string switchText;                      // [SwitchData] as "^"-separated tokens
    std::string parameterString;                 // the JobParameterString handed to the engine
    std::string statusPath;                      // "<job folder><job number>.status"
    std::string terminateRequestPath;            // "<job folder><job number>.terminated"
    std::array<int, 8> transportFilePositions{}; // position of "TF" in the lists [EmailFrom]..[TaskTo]
    std::string programDate;                     // last-write date of the qpcmd program file
    FileMigratorCounts fileMigrator;             // the drive runs' counts

    RunnerState() = default;
    RunnerState(const RunnerState &) = delete;
    RunnerState &operator=(const RunnerState &) = delete;
    ~RunnerState();
    // Back to a fresh job's state (closes an open inventory file).
    void reset();
};

// The runner's one state (one job per process).
RunnerState &runnerState();

} // namespace qp::runner
