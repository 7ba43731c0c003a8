// What the calendar reader's qpcmd jobs against the fake Google service
// share: an account seeded with .ics calendars (tests/servers/
// google_calendar.py), one GOOGLE to Transport File calendar job in a
// given zone, and the archive read back by check_trf.py as entries (the
// item line with its calendar line, breakouts, recipients and parts).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::test::calendar_job {

namespace fs = std::filesystem;

// Runs calendar jobs of the command line program from end to end and collects what a test wants to
// look at. A test seeds the account through calendar, accountFile or script, calls start to bring
// up the fake service, and then run, which writes a job file, executes it and fills result,
// logText, requests and entries. The free functions turn the archive checker's tab-separated
// output into Entry objects and build the iCalendar text for seeding. Each run replaces the
// results of the one before, while folders and the service stay in place.
inline const char *const kAccount = "ann@example.org";
inline const char *const kTrfPassword = "trf-password";
// A FILETIME counts steps of 100 nanoseconds: 10,000,000 a second, times 60.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;

using Fields = std::map<std::string, std::string>;

// Reads the "name=value" fields after the first tab; the word before it, the line's kind, is
// passed over. Only the first "=" divides, so "item\ttitle=a=b\tx" gives title "a=b", and "x",
// having none, is dropped. A line without a tab gives an empty map.
inline Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// One archived calendar entry.
struct Entry {
    std::string folder;
    Fields fields; // the item line's and the calendar line's
    std::vector<Fields> breakouts, recipients, parts;
    // A missing field reads as empty text and is not added, so a test can compare any name without
    // checking for it first.
    std::string operator[](const std::string &name) const {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
};

// Works line by line with the current folder as its state: an item line opens a new entry in that
// folder, and the detail lines after it belong to the newest entry.
inline std::vector<Entry> readEntries(const std::string &summary) {
    std::vector<Entry> entries;
    std::string folder;
    std::size_t at = 0;
    while (at < summary.size()) {
        std::size_t end = summary.find('\n', at);
        // The last line may lack its line feed; at then moves past the end and the loop stops.
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        at = end + 1;
        const std::string kind = line.substr(0, line.find('\t'));
        // The order of the branches matters: the test for an empty list stands before those that
        // use entries.back(), so details ahead of the first item are ignored. Fields of a calendar
        // line replace item fields of the same name.
        if (kind == "folder")
            folder = lineFields(line)["name"];
        else if (kind == "item")
            entries.push_back({folder, lineFields(line), {}, {}, {}});
        else if (entries.empty())
            continue;
        else if (kind == "calendar")
            for (const auto &[name, value] : lineFields(line))
                entries.back().fields[name] = value;
        else if (kind == "breakout")
            entries.back().breakouts.push_back(lineFields(line));
        else if (kind == "recipient")
            entries.back().recipients.push_back(lineFields(line));
        else if (kind == "part")
            entries.back().parts.push_back(lineFields(line));
    }
    return entries;
}

// A FILETIME tick count as "20240115T1430Z" (UTC), "0" for none.
inline std::string utc(const std::string &ticksText) {
    const std::uint64_t ticks = std::stoull(ticksText.empty() ? "0" : ticksText);
    if (ticks == 0)
        return "0";
    // Seconds are dropped, not rounded. 1530 minutes are one day and 90 minutes, which gives
    // "16010102T0130Z", counted from the FILETIME epoch of 1 January 1601.
    const std::uint64_t minutes = ticks / kTicksPerMinute;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    platform::civilFromDays(static_cast<std::int64_t>(minutes / 1440) + platform::daysFromCivil(1601, 1, 1), year,
                            month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld%02u%02uT%02d%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(minutes % 1440 / 60), static_cast<int>(minutes % 60));
    return text;
}

// The events go in unchanged, so they must end with CR LF or END:VCALENDAR would run into their
// last line. The default zone differs from the job's default zone, so a mix-up of the two shows in
// the times.
inline std::string ics(const std::string &events, const std::string &zone = "America/New_York") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//calendar reader//EN\r\nX-WR-TIMEZONE:" + zone + "\r\n" +
           events + "END:VCALENDAR\r\n";
}
// The caller's lines carry the start and everything else beyond UID, stamp and summary, each line
// ending in CR LF.
inline std::string vevent(const std::string &uid, const std::string &summary, const std::string &lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary + "\r\n" + lines +
           "END:VEVENT\r\n";
}

struct JobOptions {
    // Placed after "/LTEXT " on the switch line of the job file.
    std::string switches;
    std::string zone = "Europe/Berlin";
    // Turns the closing "0" of the [CalFrom] section into "1"; the other source sections keep "0".
    bool upcomingOnly = false;
    std::string target; // the [CalTo] logon; empty: a Transport File
    // Applied over the default environment, so it can replace QP_DATA_DIR, HOME or TZ.
    std::map<std::string, std::string> env;
    std::string archive;           // the Transport File's name; empty: one per job
    const char *crashAt = nullptr; // tests/resume's crash point; the archive is not read back
};

class CalendarJob {
public:
    // Declared first because account is built from it, and therefore destroyed last, after the
    // fake service that was started on its seed folder.
    TempDir dir;
    std::string account = dir.file("seed/") + kAccount + "/";
    std::unique_ptr<FakeGoogleService> fake;
    CommandResult result;
    std::string logText;
    std::vector<RecordedRequest> requests;
    std::vector<Entry> entries;
    // Names the job file, the log folder and the default archive. After a run, trf gives the
    // archive of that latest job.
    int jobNumber = 0;

    CalendarJob() {
        fs::create_directories(account + "calendars");
        for (const char *folder : {"work", "data", "out"})
            fs::create_directories(dir.file(folder));
    }
    // The summary becomes the file name, so it must be usable as one.
    void calendar(const std::string &summary, const std::string &text) {
        writeFile(account + "calendars/" + summary + ".ics", text);
    }
    // Creates the parent folders, so the name may contain a subfolder.
    void accountFile(const std::string &name, const std::string &text) {
        fs::create_directories(fs::path(account + name).parent_path());
        writeFile(account + name, text);
    }
    void script(const std::string &json) { writeFile(dir.file("seed/script.json"), json); }
    // Must succeed before run, which uses the service without a check. The settings file goes into
    // the folder that run passes as QP_DATA_DIR; that is how the program gets the fake service's
    // settings.
    bool start() {
        fake = std::make_unique<FakeGoogleService>(dir.file("seed"));
        if (!fake->running())
            return false;
        fs::copy_file(fake->settingsFile(), dir.file("data/settings.conf"), fs::copy_options::overwrite_existing);
        return true;
    }
    std::string trf(const JobOptions &options) const {
        return dir.file(options.archive.empty() ? "box" + std::to_string(jobNumber) + ".trf" : options.archive);
    }

    // One calendar job; the archive is read back when the target is a
    // Transport File.
    void run(const JobOptions &options = {}) {
        ++jobNumber;
        const std::string from = "GOOGLE\n" + std::string(kAccount) + "\n\n" + fake->refreshKey(kAccount) + "\n\n";
        std::string job = "[SwitchData]\n/LTEXT " + options.switches + "\n[Migrating]\n0 0 1 0\n";
        for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
            job += std::string("[") + section + "]\n" + from +
                   (options.upcomingOnly && std::string(section) == "CalFrom" ? "1" : "0") + "\n";
        // A target given by the test must end in a line feed, because the next section header is
        // appended straight after it.
        const std::string to =
            options.target.empty() ? "TF\n" + trf(options) + "\nann\n" + kTrfPassword + "\n\n0\n" : options.target;
        for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
            job += std::string("[") + section + "]\n" + to;
        job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string number = std::to_string(jobNumber);
        writeFile(dir.file("job" + number + ".qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", options.zone}};
        for (const auto &[name, value] : options.env)
            env[name] = value;
        // The preloaded library would make AddressSanitizer stop at its link order check, so that
        // check is turned off. The setting is appended to options already present, which are kept.
        if (options.crashAt) {
            env["QP_CRASH_AT"] = options.crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job" + number + ".qpd"), "/JOBNO", number, "/D",
                             dir.file("work/"), "/ERRSW", "1", "/USER", "ann"},
                            "", env);
        logText.clear();
        for (const std::string &line : readLogLines(dir.file("job" + number + "/qplog-" + number + ".txt")))
            logText += line + "\n";
        requests = fake->requests();
        // Emptied before the early return, so a crashed job or one with another target does not
        // show the entries of the job before.
        entries.clear();
        if (!options.target.empty() || options.crashAt)
            return;
        // A failed ASSERT leaves only this method and the calling test goes on, with entries
        // empty.
        ASSERT_TRUE(fs::exists(trf(options))) << result.output << result.errors << logText;
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf(options)}, kTrfPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors;
        entries = readEntries(checked.output);
    }

    bool logHas(const std::string &text) const { return logText.find(text) != std::string::npos; }
    // Gives the first entry with this title or null. The pointer refers into entries and is
    // invalid after the next run.
    const Entry *entry(const std::string &title) const {
        for (const Entry &found : entries)
            if (found["title"] == title)
                return &found;
        return nullptr;
    }
    // Returns copies in the order of requests, which remain usable after another run.
    std::vector<RecordedRequest> requestsOf(const std::string &operation) const {
        std::vector<RecordedRequest> found;
        for (const auto &request : requests)
            if (request.operation == operation)
                found.push_back(request);
        return found;
    }
    // Reports every refused request with its path and schema error instead of stopping at the
    // first; with no requests at all it passes.
    void expectNothingRefused() const {
        for (const auto &request : requests)
            EXPECT_NE(request.mark, "refused") << request.path << "?" << request.query << ": " << request.schemaError;
    }
};

} // namespace qp::test::calendar_job
