// Filing an agent's results zip.
#include "daemon/agent_results.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/host_zip.h"
#include "daemon/kill_points.h"
#include "daemon/result_folders.h"
#include "daemon/status_pipe.h"
#include "platform/file_commit.h"

namespace qp::daemon {

namespace {

// Takes an agent's results zip from arrival to its final files. keepAndFileResults moves the zip
// into the data folder under the next free number and hands it to fileOne, which
// fileWaitingResults also calls for zips left by earlier passes. ProcessAgentResults asks
// resultDestinationOf about each member's stored name, extracts the member to the temp folder and
// passes it to walkStatusRecords or copyWhole. Its result tells fileOne whether to delete the zip,
// keep it or set it aside, so the zip must outlive the filing of its members.
bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// The leading digits of `text` as a number (0 when none, capped).
std::int32_t leadingNumber(const std::string &text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Capped at each digit in 64 bits, so a long run of digits cannot overflow: "57rc.log"
        // gives 57, "99999999999.dat" gives 2147483647.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), 2147483647);
    }
    return static_cast<std::int32_t>(value);
}

// A stored name that could reach outside the folders: absolute, or with a
// ".." part.
bool reachesOutside(const std::string &name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    // A colon in second place is taken as a drive letter, as in "C:x".
    if (name.size() >= 2 && name[1] == ':')
        return true;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is checked too. In "a/../b" the part from 2
    // to 4 is ".." and the name is caught; "a..b" is a single part and passes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\' || name[i] == ':') {
            if (name.compare(start, i - start, "..") == 0 && i - start == 2)
                return true;
            start = i + 1;
        }
    }
    return false;
}

bool existsFile(const std::string &path) {
    // With an error code the check does not throw on a failing path; the failure reads as "not
    // there".
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Copies `from` to `to` through "<to>.part", flushed and renamed into
// place. Logs and gives false when it cannot be done whole.
bool copyWhole(const std::string &from, const std::string &to) {
    std::FILE *in = std::fopen(from.c_str(), "rbe");
    if (!in) {
        DaemonLog("QP Error: unable to open input file: %s, error=%d", from.c_str(), errno);
        return false;
    }
    const std::string part = to + ".part";
    std::FILE *out = std::fopen(part.c_str(), "wbe");
    if (!out) {
        // Saved before fclose, which may change errno.
        const int error = errno;
        std::fclose(in);
        DaemonLog("QP Error: unable to open output file: %s (input %s), error=%d", to.c_str(), from.c_str(), error);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool whole = true;
    int error = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
            whole = false;
            error = errno;
            break;
        }
        // A short read means either the end of the file or a read error, and only ferror tells
        // them apart.
        if (got < buffer.size()) {
            if (std::ferror(in)) {
                whole = false;
                error = errno;
            }
            break;
        }
    }
    std::fclose(in);
    if (whole) {
        // Flushed before the rename, so that the final name does not come to stand for data that
        // has not reached the disk.
        const Status flushed = platform::flushToDisk(out);
        if (!flushed) {
            whole = false;
            error = flushed.code();
        }
    }
    // Closed on every path, also after a failure. A failing close counts only while the copy was
    // whole, so the first error is the one logged.
    if (std::fclose(out) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (whole) {
        // Replace lets a zip that is filed a second time write the same destinations again.
        const Status committed = platform::commitFile(part, to, platform::CommitMode::Replace);
        if (!committed) {
            whole = false;
            error = committed.code();
        }
    }
    if (!whole) {
        std::remove(part.c_str());
        DaemonLog("QP Error: unable to write output file: %s (input %s): %s", to.c_str(), from.c_str(),
                  std::strerror(error));
    }
    return whole;
}

// An empty outcome file for a job seen for the first time; an existing one
// stays.
void noteJob(DaemonLoopState &state, std::int32_t job) {
    // knownJobs spares a look at the disk for jobs noted lately. A job whose outcome file already
    // exists is not entered, so its later records check the disk again.
    if (std::find(state.knownJobs.begin(), state.knownJobs.end(), job) != state.knownJobs.end())
        return;
    const std::string path = daemonFolders().jobResults + std::to_string(job) + ".out";
    if (existsFile(path))
        return;
    state.knownJobs[state.knownJobsPosition] = job;
    // The list is a ring: once full, the next job overwrites the oldest entry. A forgotten job is
    // still caught by the file check above.
    state.knownJobsPosition = (state.knownJobsPosition + 1) % state.knownJobs.size();
    const std::string temporary = path + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "wbe");
    // KeepExisting protects an outcome file that appears between the check above and this rename;
    // report data must not be replaced by an empty file.
    if (!file || std::fclose(file) != 0 || !platform::commitFile(temporary, path, platform::CommitMode::KeepExisting)) {
        std::remove(temporary.c_str());
        DaemonLog("Unable to create job outcome file %s: %s", path.c_str(), std::strerror(errno));
    }
}

std::int32_t int32At(const std::uint8_t *bytes, std::size_t at) {
    // Built from unsigned bytes, lowest first, so neither alignment nor the sign bit matters: 2c
    // 01 00 00 gives 300.
    return static_cast<std::int32_t>(std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                                     std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24);
}

} // namespace

// Decides by the name alone and touches no member data. For example "logs/57rc.log" has the base
// name "57rc.log" and job 57, and goes to "57_rc.log" in the job logs folder. A name that matches
// none of the tests keeps the kind Unknown.
ResultDestination resultDestinationOf(const std::string &storedName) {
    ResultDestination destination;
    const std::size_t cut = storedName.find_last_of("/\\:");
    destination.baseName = cut == std::string::npos ? storedName : storedName.substr(cut + 1);
    destination.job = leadingNumber(destination.baseName);
    const std::string &base = destination.baseName;
    // A ".dup", ".zip" or ".syn" file goes back to a folder the daemon sent
    // such files from; any other folder in a name is not taken.
    const std::string folder = uploadedFolderOf(storedName);
    // An absolute name is let through only under this condition, so all its parts must hold: a
    // known folder, something after it, and one of the three file kinds. A ".status" name never
    // qualifies.
    const bool intoUploadedFolder = !folder.empty() && folder.size() < storedName.size() &&
                                    (contains(base, ".dup") || contains(base, ".zip") || contains(base, ".syn")) &&
                                    !contains(base, ".status") && isUploadedFolder(folder);
    // A name ending in a separator, such as a folder entry, has an empty base name and is refused
    // here as well.
    if (base.empty() || base == "." || base == ".." || (reachesOutside(storedName) && !intoUploadedFolder)) {
        destination.kind = ResultDestination::Refused;
        return destination;
    }
    // Returns before the other tests, so ".status" wins over any other suffix in the same name.
    if (contains(base, ".status")) {
        destination.kind = ResultDestination::StatusRecords;
        return destination;
    }
    const DaemonFolders &folders = daemonFolders();
    const std::string number = std::to_string(destination.job);
    // From here on the tests are not exclusive and a later match replaces the path of an earlier
    // one: "12.dat.zip" ends up in the artifacts folder, not as "12.out".
    if (contains(base, ".dat")) {
        destination.kind = ResultDestination::File;
        destination.path = folders.jobResults + number + ".out";
    }
    if (contains(base, ".log")) {
        destination.kind = ResultDestination::File;
        destination.path = folders.jobLogs + number + (contains(base, "rc.log") ? "_rc.log" : ".log");
    }
    if (contains(base, ".dup")) {
        destination.kind = ResultDestination::File;
        destination.path = folders.duplicates + base;
    }
    if (contains(base, ".zip") || contains(base, ".syn")) {
        destination.kind = ResultDestination::File;
        destination.path = folders.artifacts + base;
    }
    // The kind is already File here, since the condition demands ".dup", ".zip" or ".syn"; only
    // the path changes.
    if (intoUploadedFolder)
        destination.path = folder + base;
    return destination;
}

void walkStatusRecords(DaemonLoopState &state, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rbe");
    if (!file) {
        DaemonLog("Error - cannot open status file %s", path.c_str());
        return;
    }
    std::uint8_t record[kJobStatusRecordSize] = {};
    std::int32_t previousAction = -1;
    std::int32_t previousCompletion = -1;
    const bool lastOnly = state.config.settings.sendLastRecordOnly;
    for (;;) {
        // Read into a second buffer, so that a partial record at the end cannot spoil the last
        // whole one in `record`.
        std::uint8_t next[kJobStatusRecordSize];
        const std::size_t got = std::fread(next, 1, sizeof next, file);
        if (got < sizeof next) {
            if (got > 0)
                DaemonLog("Status file %s ends in a partial record of %zu bytes, left out", path.c_str(), got);
            break;
        }
        std::memcpy(record, next, sizeof record);
        // Done before the skip below, so a job gets its outcome file even when its record is not
        // sent from the loop.
        noteJob(state, int32At(record, 320));
        const std::int32_t action = int32At(record, 296);
        const std::int32_t completion = int32At(record, 304);
        // Skips a record that repeats the action and completion of the one last sent; actions 4
        // and 5 are sent even when repeated. With equal completions, actions 2, 2, 4, 4 send 2, 4,
        // 4 from this loop.
        if (lastOnly && action == previousAction && completion == previousCompletion && action != 4 && action != 5)
            continue;
        SendPipeStatus(state, record);
        previousAction = action;
        previousCompletion = completion;
    }
    std::fclose(file);
    if (lastOnly)
        SendPipeStatus(state, record);
}

ResultsFiling ProcessAgentResults(DaemonLoopState &state, const std::string &zipPath) {
    DaemonLog("Processing results file %s", zipPath.c_str());
    unzFile zip = nullptr;
    (void)com_unzOpen(zipPath.c_str(), &zip);
    // The handle, not the return code, tells whether the zip opened.
    if (!zip) {
        DaemonLog("Cannot open zip file %s", zipPath.c_str());
        return ResultsFiling::Unreadable;
    }
    // Counts each opened zip, so one that is filed again counts again.
    ++state.resultsProcessed;
    // Turns false when a member cannot be extracted or copied. The loop still goes on, so one bad
    // member does not hold back the rest.
    bool filed = true;
    for (int at = com_unzGoToFirstFile(zip); at == 0; at = com_unzGoToNextFile(zip)) {
        ZipEntryInfo info{};
        char name[1024] = {};
        if (com_unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != 0) {
            DaemonLog("Cannot read the member list of %s", zipPath.c_str());
            break;
        }
        // Keeps the name terminated even if it filled the whole buffer.
        name[sizeof name - 1] = 0;
        const ResultDestination destination = resultDestinationOf(name);
        if (destination.kind == ResultDestination::Refused) {
            DaemonLog("Refused file in host results: %s (a name that reaches outside the daemon's folders)", name);
            // A refused member leaves `filed` as it is, so it does not keep the zip waiting.
            continue;
        }
        // Only the base name is used, so folders in the stored name have no effect on where the
        // member is extracted.
        const std::string extracted = daemonFolders().temp + "result-" + destination.baseName;
        if (!extractZipMember(zip, extracted)) {
            std::remove(extracted.c_str());
            DaemonLog("Cannot open for unzip: %s", name);
            filed = false;
            continue;
        }
        switch (destination.kind) {
        case ResultDestination::StatusRecords: walkStatusRecords(state, extracted); break;
        case ResultDestination::File:
            if (copyWhole(extracted, destination.path)) {
                DaemonLog("Downloaded %s", destination.path.c_str());
                std::remove(extracted.c_str());
            } else {
                filed = false;
            }
            break;
        default: DaemonLog("Unknown file found in host results: %s", name); break;
        }
    }
    (void)com_unzClose(zip);
    return filed ? ResultsFiling::Filed : ResultsFiling::Incomplete;
}

namespace {

// "results-<n>.zip" in the data folder, oldest (lowest n) first.
std::vector<std::pair<long long, std::string>> waitingResults() {
    std::vector<std::pair<long long, std::string>> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(daemonFolders().data, error)) {
        const std::string name = entry.path().filename().string();
        // 13 is the shortest possible name: "results-" (8), one digit and ".zip" (4).
        if (name.rfind("results-", 0) != 0 || name.size() < 13 || name.compare(name.size() - 4, 4, ".zip") != 0)
            continue;
        // The length less the 12 fixed characters: "results-12.zip" has 14, which leaves the two
        // digits "12".
        const std::string digits = name.substr(8, name.size() - 12);
        // At most 15 digits, so that stoll below cannot go out of range and throw.
        if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        found.emplace_back(std::stoll(digits), entry.path().string());
    }
    // Sorts by number, not by text, so 2 comes before 10.
    std::sort(found.begin(), found.end());
    return found;
}

void fileOne(DaemonLoopState &state, const std::string &path) {
    switch (ProcessAgentResults(state, path)) {
    case ResultsFiling::Filed:
        // A stop between filing and deletion leaves the zip in place, and the next pass files it
        // once more.
        killPoint(kKillPointResultsFiled);
        std::remove(path.c_str());
        break;
    case ResultsFiling::Incomplete: DaemonLog("Results file %s is kept to be filed again", path.c_str()); break;
    case ResultsFiling::Unreadable: {
        // Cuts ".zip", which both callers' paths end in: "results-7.zip" becomes
        // "results-7.damaged". waitingResults no longer matches that name, so the file is not
        // tried again.
        const std::string aside = path.substr(0, path.size() - 4) + ".damaged";
        if (std::rename(path.c_str(), aside.c_str()) == 0)
            DaemonLog("Results file %s is no zip, put aside as %s", path.c_str(), aside.c_str());
        break;
    }
    }
}

} // namespace

void keepAndFileResults(DaemonLoopState &state, const std::string &receivedPath) {
    const auto waiting = waitingResults();
    // One above the highest waiting number keeps the order of arrival, even where lower numbers
    // have become free.
    const long long next = waiting.empty() ? 1 : waiting.back().first + 1;
    const std::string kept = daemonFolders().data + "results-" + std::to_string(next) + ".zip";
    // KeepExisting makes a number already in use a logged failure instead of the loss of a waiting
    // zip.
    const Status moved = platform::commitFile(receivedPath, kept, platform::CommitMode::KeepExisting);
    if (!moved) {
        DaemonLog("Cannot keep results file %s as %s: %s", receivedPath.c_str(), kept.c_str(), moved.message().c_str());
        return;
    }
    killPoint(kKillPointResultsKept);
    fileOne(state, kept);
}

void fileWaitingResults(DaemonLoopState &state) {
    // The list is taken once, before the first zip is filed; a zip that stays incomplete does not
    // stop those after it.
    for (const auto &[number, path] : waitingResults())
        fileOne(state, path);
}

} // namespace qp::daemon
