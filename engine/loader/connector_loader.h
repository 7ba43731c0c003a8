// Loading the job's connectors: system numbers become plug-in files of the
// program folder (through the job's system table, the undo, consumer-account
// and twin rules and the client checks), the reader's and the writer's
// plug-ins are opened by full path and their entry points bound by name,
// and both are unloaded at the end of the job. The console's questions about
// one connector without a job (its logon dialog, a file the user picked) are
// answered here too.
//
// A plug-in is loaded only when it exports every entry point of its role, so
// whoever calls through the bound entry points never meets an unbound one.
#pragma once

#include <string>

#include "engine/job/globals.h"
#include "engine/loader/system_table.h"
#include "platform/plugin_loader.h"
#include "qp/connector.h"

namespace qp::engine {

// The reader's entry points.
struct ReaderEntryPoints {
    LogonProc logon = nullptr;
    LogoffProc logoff = nullptr;
    TestFileProc testFile = nullptr;
    GetFolderNamesProc getFolderNames = nullptr;
    GetTrueFolderProc getTrueFolder = nullptr;
    InitReadProc initRead = nullptr;
    ConvertFolderProc convertFolder = nullptr;
    CloseReadProc closeRead = nullptr;
};

// The writer's entry points.
struct WriterEntryPoints {
    LogonProc logon = nullptr;
    LogoffProc logoff = nullptr;
    TestFileProc testFile = nullptr;
    InitWriteProc initWrite = nullptr;
    WriteMsgProc writeMsg = nullptr;
    CloseWriteProc closeWrite = nullptr;
    FlushWrittenProc flushWritten = nullptr; // optional: null when the writer has none
};

// One loaded plug-in.
struct LoadedPlugin {
    platform::PluginHandle handle = nullptr;
    std::string path;      // full path it was opened from
    int systemNumber = -1; // the row it was loaded for
    bool loaded() const { return handle != nullptr; }
};

struct EngineJob;

struct LoaderState {
    SystemTable table = builtInSystemTable(); // the job's writable copy
    LoadedPlugin reader;
    ReaderEntryPoints readerEntries;
    LoadedPlugin writer;
    WriterEntryPoints writerEntries;
};

// The folder the plug-ins are loaded from: the job's program folder
// (global slot 1), else the folder of the running program. Ends in "/".
std::string pluginFolder(const EngineGlobals &globals);

// The error code reported for a plug-in that lacks an entry point of its
// role ("Function not implemented").
inline constexpr unsigned long kMissingEntryPointError = 38;

// `com_LoadLibraries`: loads the reader for `convertFrom` and the writer for
// `convertTo` (-1: none), after logging off and unloading the ones loaded
// before. 0 loaded; 1 the reader's client check or load failed (or the
// detach folder for an IMAP target cannot be made); 2 the writer's load
// failed (its client check failing gives 1).
int loadLibraries(EngineJob &job, int convertFrom, int convertTo);

// `com_Terminate`: unloads both plug-ins (the writer is left alone under
// /API) without calling their Logoff, releases the data type's duplicate
// table with its totals, and logs the job's out-of-range totals. Returns 0.
int terminateLibraries(EngineJob &job);

// `com_TestFile`: the loaded reader's (`reader`) or writer's TestFile
// result; 0 without a call when that side is not loaded.
int testFile(LoaderState &state, char *path, char *dir, bool reader);

// The connector's GetLogonParameters arguments, passed on unchanged.
struct LogonParameterArguments {
    int dataType;
    int adrType;
    char *tag;
    char *userLabel, *passwordLabel, *databaseLabel, *miscLabel, *checkLabel;
    char *defaultUser, *defaultPassword, *defaultDatabase, *defaultMisc, *browseFilter;
    int *browseFlag;
    char *switchList;
};

// `com_GetLogonParameters`: loads the plug-in of the row on its own, calls
// its GetLogonParameters and unloads it again; the job's reader and writer
// stay as they are. The connector's result; 1 when the client check or the
// load fails or the entry point is missing; 0 with "API in use!" in the
// database label under /API for the job's target or a plug-in that cannot
// be loaded.
int getLogonParameters(EngineJob &job, int systemNumber, const LogonParameterArguments &arguments);

} // namespace qp::engine
