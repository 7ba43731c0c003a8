// Job start: com_Initialize's phases, in order (initializeJob lists them).
#include "engine/job/job_initialize.h"

#include <utility>

#include <curl/curl.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/attachments/attachment_preparation.h"
#include "engine/attachments/detach_folder.h"
#include "engine/checks/date_checks.h"
#include "engine/checks/duplicate_store.h"
#include "engine/checks/item_filter.h"
#include "engine/checks/subject_exclusion.h"
#include "engine/job/engine_job.h"
#include "engine/job/extended_error.h"
#include "engine/job/global_slots.h"
#include "engine/job/globals.h"
#include "engine/job/job_parameters.h"
#include "engine/job/local_time.h"
#include "engine/job/switch_reader.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/loader/connector_loader.h"
#include "engine/log/job_log.h"
#include "engine/log/job_service_log.h"
#include "engine/log/secret_masking.h"
#include "engine/record/body_text.h"
#include "engine/record/message_record.h"
#include "engine/services/timezone_database.h"
#include "engine/services/zone_tables.h"
#include "engine/translation/folder_map.h"
#include "engine/translation/translation_table.h"
#include "engine/utilities/time_utils.h"
#include "platform/clock.h"
#include "platform/file_times.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/log_sink.h"
#include "platform/message_box.h"
#include "platform/system_locale.h"
#include "platform/timezone.h"

namespace qp::engine {

namespace {

constexpr const char *kConverterVersion = "12.9";
constexpr int kConverterBuild = 1562;
constexpr const char *kEngineFileName = "libqpcom.so";

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// Writes a folder back into the caller's buffer; a folder that does not fit
// is reported instead of being cut silently.
void writeBackFolder(char *buffer, const std::string &folder, const char *what, ProblemList &problems) {
    if (!buffer)
        return;
    if (!copyToBuffer(buffer, kFolderArgumentSize, folder))
        problems.push_back(std::string("QP Error: the ") + what + " " + folder + " is longer than " +
                           std::to_string(kFolderArgumentSize - 1) + " characters");
}

void logProblems(ProblemList &problems) {
    for (const auto &line : problems)
        logLine(line);
    problems.clear();
}

// "Tue Mar  5 09:07:03 2024": English day and month names, the day padded
// to two places, the time, the year.
std::string startTimeText(const SYSTEMTIME &t) {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", days[t.wDayOfWeek % 7],
                  months[(t.wMonth + 11) % 12], t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear);
    return text;
}

void replaceFirstNoCase(std::string &text, std::string_view what, const std::string &with) {
    std::size_t at = findNoCase(text, what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
}

// The log name of an HTML log: the text from the first ".txt" (any case)
// on becomes ".html".
void htmlLogName(std::string &name) {
    std::size_t at = findNoCase(name, ".txt");
    if (at != std::string::npos)
        name = name.substr(0, at) + ".html";
}

void fillLogNamePlaceholders(std::string &name) {
    SYSTEMTIME now = localNow();
    char time[16], date[32];
    std::snprintf(time, sizeof time, "%02d-%02d", now.wHour, now.wMinute);
    std::snprintf(date, sizeof date, "%d-%d-%d", now.wMonth, now.wDay, now.wYear);
    replaceFirstNoCase(name, "$time", time);
    replaceFirstNoCase(name, "$date", date);
}

// The last-write date of a file as com_FormatFILETIME writes it for the
// job's locale; empty when it cannot be read.
std::string fileDate(const std::string &path, unsigned locale) {
    Result<std::uint64_t> written = platform::fileLastWriteTicks(path);
    if (!written)
        return {};
    return formatFileTime(platform::fromTicks(*written), fileTimeStyleForLocale(locale));
}

// Up to `limit` bytes of a file as they stand; false when it cannot be opened.
bool readFilePrefix(const std::string &path, std::size_t limit, std::string &out) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    out.assign(limit, '\0');
    out.resize(std::fread(out.data(), 1, limit, file));
    std::fclose(file);
    return true;
}

// Opens the log for the job and points the platform's report lines at it.
// A log that cannot be written is reported on standard error (the log cannot
// hold the report) and counted as an error, so the job ends with errors.
void openJobLog(LogState &log) {
    if (!log.settings.enabled) {
        platform::setLogSink([](std::string_view line) { logLine(line); });
        return;
    }
    bool ready = jobLogWritable(log);
    int reason = errno;
    if (ready) {
        platform::setLogSink([](std::string_view line) { logLine(line); });
        return;
    }
    std::string line = "QP Error: unable to open the job log " + jobLogPath(log) + ": " + std::strerror(reason);
    platform::setLogSink({});
    platform::logLine(line);
    tallyLogLine(log, line);
}

void logTransition(const char *kind, const SYSTEMTIME &date, const char *biasName, int bias) {
    logFormat("Start of %s time: mon=%d, dayofweek=%d, day=%d, hr=%d, %s bias: %d", kind, date.wMonth, date.wDayOfWeek,
              date.wDay, date.wHour, biasName, bias);
}

void openReport(LogState &log, const EngineSwitches &settings, const EngineGlobals &g) {
    closeReport(log);
    log.reportLevel = settings.reportLevel;
    log.reportOn = false;
    if (settings.jobNumber == -1 || settings.noXmlReport)
        return;
    char name[32];
    std::snprintf(name, sizeof name, "job%d.dat", settings.jobNumber);
    std::string path = g.workDir + name;
    log.report = std::fopen(path.c_str(), "wb");
    if (!log.report) {
        logFormat("QP Warning: unable to open xml data file %s, err=%d", path.c_str(), errno);
        return;
    }
    log.reportOn = true;
    logFormat("Opened XML data file %s", path.c_str());
    writeReportLine(log, logTimeStamp());
}

} // namespace

bool &firstJobOfProcess() {
    static bool first = true;
    return first;
}

void resetJobState(EngineJob &job) {
    // What the job that ends leaves behind is let go first: its report data
    // file is closed, and what it left in the record in the middle of an
    // item is freed with its part files (which lie in that job's work
    // folder).
    closeReport(job.log);
    deallocateAll(job.records, job.records.record, job.globals.workDir, job.globals);

    EngineJob fresh;
    // What belongs to the process rather than to one job goes on: the
    // program folder (a job start without one keeps it), the plain log's
    // byte-order mark (once per process), the blank-folder numbers (counted
    // from the library's load) and the loaded connectors (the next
    // com_LoadLibraries or com_Terminate logs them off and unloads them).
    fresh.globals.exeDir = std::move(job.globals.exeDir);
    fresh.log.byteOrderMarkPending = job.log.byteOrderMarkPending;
    fresh.folderFlow.blankFolderCounter = job.folderFlow.blankFolderCounter;
    fresh.loader.reader = std::exchange(job.loader.reader, LoadedPlugin{});
    fresh.loader.readerEntries = job.loader.readerEntries;
    fresh.loader.writer = std::exchange(job.loader.writer, LoadedPlugin{});
    fresh.loader.writerEntries = job.loader.writerEntries;
    job = std::move(fresh);
}

int LoadTZDb(EngineJob &job) {
    JobServiceLog log(job.log);
    return loadTimeZoneDatabase(job.timeZones, platform::registry(), job.switches.logTimeZoneDb, log);
}

namespace {

// What the phases of a job start share: the job, the caller's arguments, the
// machine's zone, the system folder as far as it is settled, and the
// problems found before the log could take them.
struct JobStart {
    EngineJob &job;
    char *systemFolder;
    char *workFolder;
    char *parameters;
    const char *exeFolder;
    const platform::ZoneRules *zone = nullptr;
    std::string system;
    ProblemList problems;
};

// A new job: the start time is taken first, then every per-job structure
// starts again from its defaults. The job's writable copy of the system
// table is the built-in one and the shared record is empty: both come new
// with the job.
void startAgain(EngineJob &job) {
    refreshLocalZone();
    const std::int64_t startTime = platform::unixSecondsFromTicks(platform::clock().nowTicks());
    const std::string startText = startTimeText(localNow());
    resetJobState(job);
    job.globals.jobStartTime = startTime;
    job.globals.jobStartText = startText;
}

// The machine's zone and locale. The area-and-city name is the one the zone
// tables give the zone's Windows standard name (empty when they have none).
void takeZoneAndLocale(JobStart &start) {
    EngineGlobals &g = start.job.globals;
    start.zone = &localZoneRules();
    g.timeZoneBias = start.zone->bias;
    g.daylightBias = start.zone->daylightBias;
    g.locale = platform::systemLocaleId() & 0xFFFF;
    const char *city = ianaNameForStandardName(start.zone->standardName);
    g.timeZoneCity = city ? city : "";
}

// The work folder: the caller's, else the platform's (written back).
void chooseWorkFolder(JobStart &start) {
    std::string work = textOf(start.workFolder);
    if (work.empty()) {
        work = platform::withTrailingSlash(platform::folders().workFolder());
        writeBackFolder(start.workFolder, work, "work folder", start.problems);
    }
    start.job.globals.workDir = work;
}

// The system folder: the caller's, else the data folder, created when
// missing (written back).
void chooseSystemFolder(JobStart &start) {
    start.system = textOf(start.systemFolder);
    if (start.system.empty()) {
        start.system = platform::withTrailingSlash(platform::folders().dataFolder());
        std::error_code ignored;
        std::filesystem::create_directories(start.system, ignored);
        writeBackFolder(start.systemFolder, start.system, "system folder", start.problems);
    }
}

// The parameter list; the flag switches are read while splitting. The
// caller's string is split in place.
void splitParameters(JobStart &start) {
    std::string text = textOf(start.parameters);
    if (start.parameters)
        for (char *p = start.parameters; *p; ++p)
            if (*p == '^')
                *p = '\0';
    EngineSwitches &s = start.job.switches;
    buildJobParameterList(start.job.parameters, text, kMaxTokenLength, start.problems,
                          [&s](std::string_view asSplit) { applyFlagSwitch(s, asSplit); });
}

// The switches read from the stored list, the log folder defaulting to the
// system folder; the detach folder must take files.
void readSwitches(JobStart &start) {
    EngineJob &job = start.job;
    if (!start.system.empty())
        job.log.settings.folder = start.system;
    SwitchTargets targets{job.switches, job.log.settings, job.globals, job.parameters, start.problems};
    readListSwitches(targets);
    job.globals.detachDir = job.switches.detachFolder;
    checkJobDetachFolder(job.switches, job.globals);
}

// The log folder, the metadata file (removed), the log's name, and a fresh
// log unless /LAP. A fresh plain log begins with the byte-order mark, also
// when it is not the process's first.
void prepareJobLog(LogState &log, const EngineSwitches &s, EngineGlobals &g) {
    log.settings.folder = platform::withTrailingSlash(log.settings.folder);
    g.metadataPath = log.settings.folder + "metadata.csv";
    {
        std::error_code ignored;
        std::filesystem::remove(g.metadataPath, ignored);
    }

    if (log.settings.html)
        htmlLogName(log.settings.name);
    fillLogNamePlaceholders(log.settings.name);

    if (!s.appendLog && log.settings.enabled) {
        std::error_code ignored;
        std::filesystem::remove(jobLogPath(log), ignored);
        log.byteOrderMarkPending = true;
        if (log.settings.html)
            (void)startHtmlLog(log);
    }
    openJobLog(log);
}

// /SHOWLOGFILE, at the first job of the process only.
void showLogFileOnce(const LogState &log, const EngineSwitches &s) {
    if (firstJobOfProcess() && s.showLogFile) {
        if (log.settings.enabled)
            platform::messageBoxes().show(jobLogPath(log), "Logging to file", platform::MessageBoxButton::Ok);
        else
            platform::messageBoxes().show("Logging NOT enabled", "Error", platform::MessageBoxButton::Ok);
    }
    firstJobOfProcess() = false;
}

// The command line, secrets masked; then what was refused in it.
void logCommandLine(JobStart &start) {
    const JobParameterList &list = start.job.parameters;
    logLine("Command Line:");
    for (std::size_t i = 0; i < list.tokens.size(); ++i) {
        std::string shown = maskParameterForLog(i ? list.tokens[i - 1] : std::string(), list.tokens[i]);
        logFormat("    %s", shown.c_str());
    }
    logProblems(start.problems);
}

// The banner: the engine, its version and start time, the libraries.
void logBanner(const EngineGlobals &g) {
    logFormat("Running %s, compile time %s", kEngineFileName, __DATE__ " " __TIME__);
    logFormat("Converter version %s (build %d) started at %s", kConverterVersion, kConverterBuild,
              g.jobStartText.c_str());
    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    logFormat("libcurl version: %s", curl && curl->version ? curl->version : "");
    logFormat("SSL version: %s", curl && curl->ssl_version ? curl->ssl_version : "");
    logFormat("ZLIB version %s", zlibVersion());
}

// The program folder (an empty one keeps the previous job's) and the engine
// file's date.
void settleProgramFolder(EngineGlobals &g, const char *exeFolder) {
    std::string exe = textOf(exeFolder);
    if (!exe.empty())
        g.exeDir = exe;
    g.exeDir = platform::withTrailingSlash(g.exeDir);
    logFormat("Executable directory: %s", g.exeDir.c_str());
    logFormat("%s create date: %s", kEngineFileName, fileDate(g.exeDir + kEngineFileName, g.locale).c_str());
}

// The detach notice template, plain text first, else HTML.
void loadDetachNotice(const EngineSwitches &s, EngineGlobals &g) {
    if (!s.detachFolder.empty() && !readFilePrefix(g.exeDir + "DetachText.txt", kMaxDetachNotice, g.detachNotice)) {
        g.detachNoticeIsHtml = true;
        if (!readFilePrefix(g.exeDir + "DetachText.htm", kMaxDetachNotice, g.detachNotice))
            g.detachNotice.clear();
    }
}

// Host name and addresses; none when the name does not resolve.
void logHost() {
    platform::MachineIdentity &identity = platform::identity();
    std::vector<std::string> addresses = identity.hostAddresses();
    if (!addresses.empty()) {
        logFormat("host name: %s", identity.hostName().c_str());
        for (const auto &address : addresses)
            logFormat("IP Address: %s", address.c_str());
    }
}

// The system folder with its final "/", written back to the caller.
void settleSystemFolder(JobStart &start) {
    start.system = platform::withTrailingSlash(start.system);
    writeBackFolder(start.systemFolder, start.system, "system folder", start.problems);
    logProblems(start.problems);
    start.job.globals.systemDir = start.system;
}

// Locale, zone and folders.
void logZoneAndFolders(const JobStart &start) {
    const EngineGlobals &g = start.job.globals;
    const platform::ZoneRules &zone = *start.zone;
    logFormat("System Locale: %lu", static_cast<unsigned long>(g.locale));
    if (!g.timeZoneCity.empty())
        logFormat("Time zone name: %s (%s)", zone.standardName.c_str(), g.timeZoneCity.c_str());
    else
        logFormat("QP Info: unsupported time zone: %s", zone.standardName.c_str());
    logFormat("WorkDir: %s", g.workDir.c_str());
    logFormat("SystemDir: %s", g.systemDir.c_str());
    if (!g.proxy.empty() && !start.job.switches.proxyScrambled)
        logFormat("Proxy Server: %s", maskPasswordFields(g.proxy).c_str());
    logFormat("Daylight Offset=%d, GMT Offset=%d", g.daylightBias, g.timeZoneBias);
    logTransition("Standard", zone.standardDate, "standard", zone.standardBias);
    logTransition("Daylight", zone.daylightDate, "daylight", zone.daylightBias);
    // A zone whose changes no yearly rule holds says where its rules are off.
    platform::reportRuleDepartures(zone);
}

// The duplicate store, metadata file and detach folder.
void logStoresAndDetachFolder(EngineSwitches &s, EngineGlobals &g) {
    if (s.dedup) {
        addSystemDir(g, s.dedupPath);
        logFormat("Dup-checking MD5 hash file: %s", s.dedupPath.c_str());
    }
    if (s.metadataFile)
        logFormat("Metadata file: %s", g.metadataPath.c_str());
    if (g.invalidDetachDir)
        logLine("QP Error: Invalid detach directory");
    else if (!s.detachFolder.empty())
        logFormat("Detach directory: %s", s.detachFolder.c_str());
    if (s.dedup)
        logFormat("Dedup file: %s", s.dedupPath.c_str());
    else
        logLine("Deduplication is NOT enabled");
}

// The contact/calendar folder map, and the skip-subjects list, from
// "skipsubs.txt" in the system folder when /SKIPSUBS names no file.
void loadFolderMapAndSkipSubjects(EngineJob &job) {
    EngineSwitches &s = job.switches;
    if (!s.contactCalendarMapPath.empty())
        loadContactCalendarMap(job.contactCalendarMap, s.contactCalendarMapPath);
    if (s.skipSubjects) {
        if (s.skipSubjectsPath.empty())
            s.skipSubjectsPath = job.globals.systemDir + "skipsubs.txt";
        loadSkipSubjects(job.skipSubjects, s.skipSubjectsPath);
    }
}

} // namespace

void initializeJob(EngineJob &job, char *systemFolder, char *workFolder, char *parameters, const char *exeFolder) {
    startAgain(job);
    JobStart start{job, systemFolder, workFolder, parameters, exeFolder};
    takeZoneAndLocale(start);
    chooseWorkFolder(start);
    chooseSystemFolder(start);
    splitParameters(start);
    readSwitches(start);
    prepareJobLog(job.log, job.switches, job.globals);
    showLogFileOnce(job.log, job.switches);
    logCommandLine(start);
    logBanner(job.globals);
    settleProgramFolder(job.globals, exeFolder);
    loadDetachNotice(job.switches, job.globals);
    logHost();
    settleSystemFolder(start);
    logZoneAndFolders(start);
    logStoresAndDetachFolder(job.switches, job.globals);
    (void)LoadTZDb(job);
    logSelectedDateRanges(job.switches, job.globals, platform::clock().nowTicks());
    openReport(job.log, job.switches, job.globals);
    loadFolderMapAndSkipSubjects(job);
}

} // namespace qp::engine
