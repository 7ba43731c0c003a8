// The SyncStateFile and the failed-items file of a mail reader instance.
#include "connectors/google/mail_reader_files.h"

#include <cstdio>

#include "base/file_handle.h"
#include "connectors/google/text_helpers.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Carries each folder's history id from one run to the next and drives the failed-items list,
// through four steps placed in `state.hooks`. Reading needs the folder list to be built already,
// because ids are only matched against existing folders. Writing stores whatever HistoryId the
// folders hold at that moment. The steps return 0 in every case, so a file problem never shows in
// their result.
constexpr std::size_t kSyncLineLimit = 499;
constexpr std::size_t kIdLimit = 250;

bool readLine(std::FILE *file, std::string &line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF)
        return false;
    // Characters past the limit are still consumed, so an overlong line is cut and its rest is not
    // taken for the next line.
    for (; c != EOF && c != '\n'; c = std::getc(file))
        if (line.size() < kSyncLineLimit)
            line.push_back(static_cast<char>(c));
    TrimLineEnd(line);
    return true;
}

} // namespace

bool isMailReader(const GoogleState &state) {
    return state.logon.gIsSource && state.logon.gAdrType == 0 && !state.logon.gDriveMode && !state.switches.gVault;
}

std::uint64_t leadingHistoryId(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` cannot wrap: after 1844674407370955161 a digit 5
        // still fits (UINT64_MAX), while a 6 returns 0.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

void readSyncStateFile(FolderList &folders, const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return;
    std::string line;
    while (readLine(file.get(), line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string id = line.substr(0, std::min(tab, kIdLimit));
        const std::uint64_t historyId = leadingHistoryId(std::string_view(line).substr(tab + 1));
        // A folder without a line keeps its HistoryId, and when an id occurs on several lines the
        // last one wins.
        for (GoogleFolder &folder : folders.gFolders)
            if (folder.GoogleId == id)
                folder.HistoryId = historyId;
    }
}

bool writeSyncStateFile(const FolderList &folders, const std::string &path) {
    const std::string temporary = path + ".tmp";
    FileHandle file = openFile(temporary, "wb");
    if (!file)
        return false;
    for (const GoogleFolder &folder : folders.gFolders)
        std::fprintf(file.get(), "%s\t%llu\n", folder.GoogleId.c_str(),
                     static_cast<unsigned long long>(folder.HistoryId));
    // The file is closed before the rename, so a failed close leaves the old file in place.
    if (!closeWritten(file) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        com_Log("QP Warning: the history file %s cannot be written", path.c_str());
        return false;
    }
    return true;
}

void installMailReaderHooks(GoogleState &state) {
    LogonHooks &hooks = state.hooks;
    hooks.readSyncState = [](GoogleState &s) {
        if (isMailReader(s))
            readSyncStateFile(s.folders, s.switches.gHistoryFile);
        return 0;
    };
    hooks.writeSyncState = [](GoogleState &s) {
        if (isMailReader(s))
            (void)writeSyncStateFile(s.folders, s.switches.gHistoryFile);
        return 0;
    };
    hooks.deleteFailedIdsWork = [](GoogleState &s) {
        if (isMailReader(s))
            s.reader.failedIds.start(s.switches.gFailedIdsFile, s.switches.gRetryFailed, s.logon.gWorkDir);
        return 0;
    };
    // Asks the list itself whether it was started, not isMailReader.
    hooks.reportFailedIds = [](GoogleState &s) {
        if (s.reader.failedIds.collecting())
            (void)s.reader.failedIds.finish();
        return 0;
    };
}

} // namespace qp::google
