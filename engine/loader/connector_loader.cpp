// Loading, binding and unloading the job's connector plug-ins.
#include "engine/loader/connector_loader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text_buffer.h"
#include "engine/checks/duplicate_store.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/job_parameters.h"
#include "engine/job/switches.h"
#include "engine/loader/client_checks.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/utilities/file_utils.h"
#include "engine/utilities/time_utils.h"
#include "platform/file_times.h"
#include "platform/file_version.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/message_box.h"

namespace qp::engine {

namespace {

constexpr const char *kApiInUse = "API in use!";

// The name of a row in the job's table ("" for a number outside it).
std::string rowName(const LoaderState &state, int row) {
    return isSystemNumber(row) ? state.table[static_cast<std::size_t>(row)] : std::string();
}

std::string rowFileName(const LoaderState &state, int row) { return pluginFileName(rowName(state, row)); }

// The plug-in file's last-write time as com_FormatFILETIME writes it, or ""
// when the file cannot be read.
std::string fileDateText(const std::string &path, unsigned locale) {
    auto ticks = platform::fileLastWriteTicks(path);
    if (!ticks.ok())
        return {};
    FileTimeStyle style = (locale & 0xFFFF) == kFrenchLocale ? FileTimeStyle::DayFirst : FileTimeStyle::Numeric;
    return formatFileTime(platform::fromTicks(*ticks), style);
}

std::string fileVersionText(const std::string &path) {
    return platform::fileVersions().versionOf(path).value_or(std::string());
}

// A failed load: the system's reason as the code, and what went wrong.
struct LoadFailure {
    unsigned long code = 0;
    std::string reason;
};

template <typename Entry>
void bindEntry(platform::PluginHandle handle, const char *name, Entry &entry, std::vector<std::string> &missing) {
    void *address = platform::pluginLoader().symbol(handle, name);
    if (!address)
        missing.emplace_back(name);
    entry = reinterpret_cast<Entry>(address);
}

// Binds every entry point of a role; false (with the missing names) when
// the plug-in lacks any of them.
bool bindReader(platform::PluginHandle handle, ReaderEntryPoints &entries, std::vector<std::string> &missing) {
    bindEntry(handle, "GetTrueFolder", entries.getTrueFolder, missing);
    bindEntry(handle, "GetFolderNames", entries.getFolderNames, missing);
    bindEntry(handle, "ConvertFolder", entries.convertFolder, missing);
    bindEntry(handle, "InitRead", entries.initRead, missing);
    bindEntry(handle, "CloseRead", entries.closeRead, missing);
    bindEntry(handle, "Logon", entries.logon, missing);
    bindEntry(handle, "TestFile", entries.testFile, missing);
    bindEntry(handle, "Logoff", entries.logoff, missing);
    return missing.empty();
}

bool bindWriter(platform::PluginHandle handle, WriterEntryPoints &entries, std::vector<std::string> &missing) {
    bindEntry(handle, "WriteMsg", entries.writeMsg, missing);
    bindEntry(handle, "InitWrite", entries.initWrite, missing);
    bindEntry(handle, "CloseWrite", entries.closeWrite, missing);
    bindEntry(handle, "Logon", entries.logon, missing);
    bindEntry(handle, "TestFile", entries.testFile, missing);
    bindEntry(handle, "Logoff", entries.logoff, missing);
    entries.flushWritten = reinterpret_cast<FlushWrittenProc>(platform::pluginLoader().symbol(handle, "FlushWritten"));
    return missing.empty();
}

std::string joinNames(const std::vector<std::string> &names) {
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Opens a plug-in and binds the entry points of its role. A plug-in that
// lacks one is closed again and counts as not loadable.
template <typename Entries, typename Bind>
bool openAndBind(const std::string &path, LoadedPlugin &plugin, Entries &entries, Bind bind, LoadFailure &failure) {
    auto opened = platform::pluginLoader().open(path);
    if (!opened.ok()) {
        failure = {static_cast<unsigned long>(opened.status().code()), opened.message()};
        return false;
    }
    Entries bound;
    std::vector<std::string> missing;
    if (!bind(*opened, bound, missing)) {
        platform::pluginLoader().close(*opened);
        failure = {kMissingEntryPointError, path + " lacks the entry points " + joinNames(missing)};
        return false;
    }
    plugin.handle = *opened;
    plugin.path = path;
    entries = bound;
    return true;
}

void logLoadFailure(const std::string &fileName, const LoadFailure &failure) {
    logFormat("QP Error: Cannot load %s, error: %lu", fileName.c_str(), failure.code);
    if (!failure.reason.empty())
        logFormat("QP Info: %s", failure.reason.c_str());
}

void freeReader(LoaderState &state) {
    platform::pluginLoader().close(state.reader.handle);
    state.reader = LoadedPlugin{};
    state.readerEntries = ReaderEntryPoints{};
}

void freeWriter(LoaderState &state) {
    platform::pluginLoader().close(state.writer.handle);
    state.writer = LoadedPlugin{};
    state.writerEntries = WriterEntryPoints{};
}

// Makes a missing plug-in file by copying another one of the folder. The
// copy goes to a temporary name first and is renamed into place, so another
// job never opens a half-written file. False (logged) when it fails.
bool copyPluginFile(const std::string &source, const std::string &destination) {
    std::string partial = destination + "." + platform::identity().newUuid() + ".tmp";
    CopyResult copy = copyFile(source, partial, CreateMode::New, 1 << 16);
    std::error_code renamed;
    if (copy.ok())
        std::filesystem::rename(partial, destination, renamed);
    if (copy.ok() && !renamed)
        return true;
    int error = copy.ok() ? renamed.value() : copy.error;
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    logFormat("QP Error: unable to copy %s to %s, error=%d", source.c_str(), destination.c_str(), error);
    return false;
}

// Step 6 of the loading: a missing copy-twin file is made from its
// connector's file before the writer is loaded.
void makeCopyTwin(const LoaderState &state, const std::string &folder, int source, int target) {
    const CopyTwin *twin = findCopyTwin(target);
    if (!twin)
        return;
    std::string twinPath = folder + rowFileName(state, target);
    if (fileReadable(twinPath))
        return;
    // From a partner source, its own file; from any other source, the file
    // of the twin's connector, which is what everything expects a twin to be.
    int from = isCopyTwinPartner(*twin, source) ? source : twin->partners[0];
    (void)copyPluginFile(folder + rowFileName(state, from), twinPath);
}

void logLoading(const char *side, int number, const std::string &fileName, const std::string &path, unsigned locale) {
    logFormat("%s=%d, loading %s %s, date created %s, version=%s", side, number,
              std::strcmp(side, "ConvertFrom") == 0 ? "readlib" : "writelib", fileName.c_str(),
              fileDateText(path, locale).c_str(), fileVersionText(path).c_str());
}

// Clears the job's record for the connectors about to be loaded and stores
// their system numbers in it; sub-records left from an earlier run are freed
// first rather than lost.
void clearJobRecord(RecordState &records, const EngineGlobals &globals, int from, int to) {
    deallocateAll(records, records.record, globals.workDir, globals);
    std::memset(static_cast<void *>(&records.record), 0, sizeof records.record);
    records.record.Fields.ConvertFrom = from;
    records.record.Fields.ConvertTo = to;
    records.nestedCount = 0;
}

} // namespace

std::string pluginFolder(const EngineGlobals &globals) {
    const std::string &exe = globals.exeDir;
    return platform::withTrailingSlash(exe.empty() ? platform::folders().programFolder() : exe);
}

int loadLibraries(EngineJob &job, int from, int to) {
    LoaderState &state = job.loader;
    EngineSwitches &s = job.switches;
    EngineGlobals &g = job.globals;
    ClientCheckContext checks = clientCheckContext(s, g);
    std::string folder = pluginFolder(g);

    // 1. Undo: the former target is read back and the job only reports.
    if (s.undo) {
        logFormat("QP Info: Undo migration requested, switching original target system %s to source. New target "
                  "is Migration Report Only",
                  rowName(state, to).c_str());
        ProblemList problems;
        (void)AddJobParameter(job.parameters, "/DELETEMSG", true, problems);
        for (const auto &line : problems)
            logLine(line);
        from = to;
        to = kReportOnlyRow;
    }

    // 2. The numbers, and a clear record that carries them.
    g.convertFrom = from;
    g.convertTo = to;
    clearJobRecord(job.records, g, from, to);
    logFormat("In LoadLibraries, ConvertFrom=%d, ConvertTo=%d", from, to);

    // 3.-10. The reader.
    if (from != -1) {
        if (!isSystemNumber(from)) {
            logFormat("QP Error: unable to load reader dll: no system number %d", from);
            return 1;
        }
        // 4. Consumer Microsoft accounts are served by their own row.
        if (from == kEwsRow && isConsumerMicrosoftAddress(g.sourceAddress))
            from = kConsumerMicrosoftRow;
        if (to == kEwsRow && isConsumerMicrosoftAddress(g.targetAddress))
            to = kConsumerMicrosoftRow;
        // 5. An IMAP target cannot take dynamic detachment.
        if (to == kImapRow && g.detachDir == "dynamic") {
            g.detachDir = s.alternativeDetachFolder;
            logFormat("QP Info: /DETACHDYNAMIC is not allowed with IMAP target, switching to local directory %s",
                      g.detachDir.c_str());
            // An empty folder names no folder at all (not the current one).
            bool usable = !g.detachDir.empty() && outputFolderUsable(g.detachDir, true);
            if (!usable && !g.detachDir.empty()) {
                (void)makeFolders(g.detachDir);
                usable = outputFolderUsable(g.detachDir, true);
            }
            if (!usable) {
                logLine("QP Error: unable to create /DETACH directory");
                g.detachDir.clear();
                return 1;
            }
        }
        // 6. Same-system jobs load the writer from the twin's file.
        if (from == to)
            if (auto twin = sameSystemTwin(from))
                to = *twin;
        if (isSystemNumber(to))
            makeCopyTwin(state, folder, from, to);

        // 7. The previous reader goes.
        if (state.reader.loaded()) {
            state.readerEntries.logoff(0);
            if (s.debug)
                logLine("debug: at free read library");
            freeReader(state);
        }
        // 8. The reader's client check.
        if (runClientCheck(from, state.table, checks) != 0) {
            logLine("QP Error: unable to load reader dll");
            return 1;
        }
        // 9.-10. Load and bind by full path.
        std::string fileName = rowFileName(state, from);
        std::string path = folder + fileName;
        logLoading("ConvertFrom", from, fileName, path, g.locale);
        LoadFailure failure;
        if (!openAndBind(path, state.reader, state.readerEntries, bindReader, failure)) {
            logLoadFailure(fileName, failure);
            return 1;
        }
        state.reader.systemNumber = from;
        if (to == -1)
            return 0;
    }

    // 11. No writer under /API (or when none is asked for).
    if (s.api || to == -1)
        return 0;
    if (!isSystemNumber(to)) {
        logFormat("QP Error: unable to load writer dll: no system number %d", to);
        return 2;
    }

    // 12. The previous writer goes.
    if (state.writer.loaded()) {
        state.writerEntries.logoff(0);
        if (s.debug)
            logLine("debug: at free write library");
        freeWriter(state);
    }
    // 13. The writer's client check.
    if (runClientCheck(to, state.table, checks) != 0) {
        logLine("QP Error: unable to load writer dll");
        return 1;
    }
    // 14.-15. Load and bind. A writer whose file the reader holds already is
    // loaded from a copy of that file, so the two keep separate state.
    std::string fileName = rowFileName(state, to);
    std::string path = folder + fileName;
    if (state.reader.loaded() && state.reader.path == path) {
        fileName = secondInstanceFileName(rowName(state, to));
        std::string copy = folder + fileName;
        if (!fileReadable(copy))
            (void)copyPluginFile(path, copy);
        path = copy;
    }
    logLoading("ConvertTo", to, fileName, path, g.locale);
    LoadFailure failure;
    if (!openAndBind(path, state.writer, state.writerEntries, bindWriter, failure)) {
        logLoadFailure(fileName, failure);
        return 2;
    }
    state.writer.systemNumber = to;
    return 0;
}

int terminateLibraries(EngineJob &job) {
    LoaderState &state = job.loader;
    const EngineSwitches &s = job.switches;
    const EngineGlobals &g = job.globals;
    if (state.reader.loaded()) {
        if (s.debug)
            logLine("debug: at free read library");
        freeReader(state);
    }
    if (state.writer.loaded() && !s.api) {
        if (s.debug)
            logLine("debug: at free write library");
        freeWriter(state);
    }
    // The data type's duplicate table goes; the next one loads it again.
    terminateDuplicateStore(job.duplicates, s);
    if (g.messagesOutOfRange)
        logFormat("QP Info: messages out of date range (total): %d", g.messagesOutOfRange);
    if (g.calendarOutOfRange)
        logFormat("QP Info: calendar entries out of date range (total): %d", g.calendarOutOfRange);
    if (g.tasksOutOfRange)
        logFormat("QP Info: task entries out of date range (total): %d", g.tasksOutOfRange);
    return 0;
}

int testFile(LoaderState &state, char *path, char *dir, bool reader) {
    if (reader)
        return state.reader.loaded() ? state.readerEntries.testFile(path, dir) : 0;
    return state.writer.loaded() ? state.writerEntries.testFile(path, dir) : 0;
}

int getLogonParameters(EngineJob &job, int systemNumber, const LogonParameterArguments &arguments) {
    LoaderState &state = job.loader;
    const EngineSwitches &s = job.switches;
    const EngineGlobals &g = job.globals;
    auto apiInUse = [&] {
        if (arguments.databaseLabel)
            (void)qp::copyToBuffer(arguments.databaseLabel, std::strlen(kApiInUse) + 1, kApiInUse);
        return 0;
    };
    // 1. The console asks about the target the job reaches through its API.
    if (s.api && systemNumber == g.convertTo)
        return apiInUse();
    if (!isSystemNumber(systemNumber)) {
        logFormat("QP Error: unable to load dll: no system number %d", systemNumber);
        return 1;
    }
    // 2. The row's client check.
    if (runClientCheck(systemNumber, state.table, clientCheckContext(s, g)) != 0) {
        logLine("QP Error: unable to load dll");
        return 1;
    }
    // 3. The plug-in is opened on its own handle: a reader of the job, if
    //    one is loaded, stays loaded and bound.
    std::string fileName = rowFileName(state, systemNumber);
    std::string path = pluginFolder(g) + fileName;
    if (s.debug)
        logFormat("debug: get logon params for systemId %d, loading library %s, date created %s", systemNumber,
                  path.c_str(), fileDateText(path, g.locale).c_str());
    auto opened = platform::pluginLoader().open(path);
    // 4. A plug-in that cannot be loaded.
    if (!opened.ok()) {
        if (s.api)
            return apiInUse();
        std::string text = "QP Error: Cannot load " + fileName + ", error: " + std::to_string(opened.status().code());
        if (systemNumber == kNotesRow)
            text += "\nSee \"Frequently Asked Questions\" in Help";
        logLine(text);
        logFormat("QP Info: %s", opened.message().c_str());
        if (!s.jobNumberFlag)
            platform::messageBoxes().show(text, "QPCOM Error", platform::MessageBoxButton::Ok);
        return 1;
    }
    // 5.-6. Ask the connector, then let the plug-in go.
    int result = 1;
    auto entry =
        reinterpret_cast<GetLogonParametersProc>(platform::pluginLoader().symbol(*opened, "GetLogonParameters"));
    if (!entry) {
        logLine("QP Error: Cannot locate GetLogonParameters routine");
    } else {
        result = entry(arguments.dataType, arguments.adrType, arguments.tag, arguments.userLabel,
                       arguments.passwordLabel, arguments.databaseLabel, arguments.miscLabel, arguments.checkLabel,
                       arguments.defaultUser, arguments.defaultPassword, arguments.defaultDatabase,
                       arguments.defaultMisc, arguments.browseFilter, arguments.browseFlag, arguments.switchList);
        if (s.debug)
            logLine("debug: at free read library (GetLogonParameters)");
    }
    platform::pluginLoader().close(*opened);
    return result;
}

} // namespace qp::engine
