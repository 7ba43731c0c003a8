// Free file names for files written from items.
#include "engine/utilities/unique_names.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "base/text_buffer.h"
#include "engine/job/local_time.h"
#include "engine/log/job_log.h"
#include "engine/utilities/file_utils.h"
#include "engine/utilities/path_utils.h"
#include "engine/utilities/string_utils.h"
#include "platform/filetime.h"

namespace qp::engine {

namespace {

// Longest base name plus extension plus folder of a moved part.
constexpr std::size_t kMaxPartPath = 254;
// Last number tried for a moved part's name.
constexpr int kLastPartNumber = 14999;
// Longest folder plus name under /D75.
constexpr std::size_t kMaxChosenPath = 240;

// Names whose "(n)" probe is remembered, at most.
constexpr std::size_t kMaxProbeMemory = 4096;

// The last "(n)" found taken for a path, by the path without it.
std::unordered_map<std::string, int> &lastTakenNumbers() {
    static std::unordered_map<std::string, int> numbers;
    return numbers;
}

std::mutex &probeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string dateText(const SYSTEMTIME &t) {
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    return text;
}

std::string timeText(const SYSTEMTIME &t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d", t.wHour, t.wMinute);
    return text;
}

std::string chosenName(const std::string &parts, const SYSTEMTIME &date, const std::string &sender,
                       const std::string &subject) {
    std::string name;
    for (char letter : parts) {
        std::string segment;
        switch (letter) {
        case 'D':
        case 'd': segment = dateText(date); break;
        case 'T':
        case 't': segment = timeText(date); break;
        case 'N':
        case 'n': segment = sender; break;
        case 'S':
        case 's': segment = subject; break;
        default: continue;
        }
        if (!name.empty())
            name += " - ";
        name += segment;
    }
    return cleanFileName(name, false);
}

} // namespace

TimeName makeTimeName(std::string_view folder, std::string_view suffix) {
    std::string directory(folder);
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    SYSTEMTIME now = localNow();
    TimeName result;
    for (int i = 0; i < 999; ++i) {
        result.name = std::to_string(now.wHour) + std::to_string(now.wMinute) + std::to_string(now.wSecond) +
                      std::to_string(i) + std::string(suffix);
        result.path = directory + result.name;
        if (result.path.size() > kMaxNamedPath)
            return result;
        if (!pathTaken(result.path)) {
            result.free = true;
            return result;
        }
    }
    return result;
}

std::optional<std::string> uniqueItemPath(const ItemNameFields &item, const ItemNameRules &rules,
                                          std::string_view folder, std::string_view extension) {
    std::string directory(folder);
    if (!directory.empty() && directory.back() == '/')
        directory.pop_back();

    // The item's date as local wall-clock time under the job's zone rules
    // (each date with its own daylight-saving state).
    SYSTEMTIME date{};
    if (item.messageDateTicks != 0)
        platform::fileTimeToSystemTime(platform::fromTicks(toLocalTicks(item.messageDateTicks)), &date);

    // A Linux file name holds at most 255 bytes; a UID is cut like a subject.
    std::string name = cleanFileName(cutUtf8(item.subject, 200), false);
    if (rules.useUid && !item.uid.empty())
        name = cleanFileName(cutUtf8(item.uid, 200), false);

    if (rules.chooseParts) {
        std::string sender = cutUtf8(item.senderName, 63);
        std::string subject = cutUtf8(item.subject, 254);
        name = chosenName(rules.parts, date, sender, subject);
        while (directory.size() + name.size() > kMaxChosenPath) {
            if (sender.empty() && subject.empty())
                return std::nullopt; // the folder alone leaves no room for a name
            sender = cutUtf8(sender, sender.size() * 9 / 10);
            subject = cutUtf8(subject, subject.size() / 10);
            name = chosenName(rules.parts, date, sender, subject);
        }
    }

    // An item without a subject still gets a name one can see: "" would
    // give ".eml", a hidden file that readers of the folder pass over.
    if (name.find_first_not_of(' ') == std::string::npos)
        name = kNoSubjectName;

    std::string path = directory + "/" + name + "." + std::string(extension);
    if (pathTaken(path)) {
        const auto numbered = [&](int n) {
            return directory + "/" + name + "(" + std::to_string(n) + ")." + std::string(extension);
        };
        // Many items of one subject would otherwise probe every number
        // taken before: the probe goes on after the last number it found
        // taken, while that file is still there.
        const std::lock_guard<std::mutex> hold(probeMutex());
        std::unordered_map<std::string, int> &probes = lastTakenNumbers();
        int n = 2;
        if (const auto known = probes.find(path); known != probes.end() && pathTaken(numbered(known->second)))
            n = known->second + 1;
        std::string free = numbered(n);
        for (; pathTaken(free); free = numbered(++n)) {
        }
        if (n > 2) {
            if (probes.size() >= kMaxProbeMemory)
                probes.clear();
            probes[path] = n - 1;
        }
        path = std::move(free);
    }
    if (path.size() > kMaxNamedPath)
        return std::nullopt;
    return path;
}

MovedPart movePartFile(std::string_view partName, std::string_view folder, std::string_view newFolder,
                       std::string_view shortName) {
    logFormat("debug2: com_Smart_Rename: partname=%.*s, dirname=%.*s, newdir=%.*s, shortname=%.*s",
              int(partName.size()), partName.data(), int(folder.size()), folder.data(), int(newFolder.size()),
              newFolder.data(), int(shortName.size()), shortName.data());

    MovedPart result;
    const std::string source = std::string(folder) + cleanFileName(shortName, false);
    result.path = source;

    // Cleaning turns every "/" and "\" into "-", so the name has no folder
    // part left and cannot climb out of the new folder.
    FileParts parts = splitFileParts(cleanFileName(partName, false));
    std::string base = cleanFileName(parts.base, false);
    const std::string &extension = parts.extension;

    std::size_t fixed = newFolder.size() + extension.size();
    if (fixed + base.size() > kMaxPartPath)
        base = cutUtf8(base, fixed < kMaxPartPath ? kMaxPartPath - fixed : 0);

    auto candidate = [&](int number) {
        std::string path = std::string(newFolder) + base;
        if (number > 1)
            path += std::to_string(number);
        if (!extension.empty() || number > 1)
            path += "." + extension;
        return path;
    };

    for (int number = 1; number <= kLastPartNumber; ++number) {
        std::string target = candidate(number);
        if (pathTaken(target))
            continue;
        CopyResult copy = copyFile(source, target, CreateMode::New, 2000);
        if (copy.failure == CopyResult::OpenDestination && copy.error == EEXIST)
            continue; // someone took the name between the test and the copy
        if (!copy.ok()) {
            logBlockCopyFailure(copy, source, target);
            return result;
        }
        std::remove(source.c_str());
        result.moved = true;
        result.path = target;
        return result;
    }
    logFormat("QP Warning: unable to open (unicode) output file: %s, error=%d", candidate(kLastPartNumber).c_str(),
              EEXIST);
    return result;
}

} // namespace qp::engine
