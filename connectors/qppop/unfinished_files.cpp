// Temporary names of message files being written, and their leftovers.
#include "connectors/qppop/unfinished_files.h"

#include <cstdio>
#include <string_view>

#include "platform/directory_search.h"
#include "platform/process_id.h"
#include "qp/com_log.h"

namespace qp::qppop {

namespace {

constexpr std::string_view kUnfinishedPrefix = ".qp-partial-";
constexpr std::string_view kUnfinishedSuffix = ".part";

// The process id in an unfinished file's name; 0 when the name has none.
long writerOf(std::string_view name) {
    name.remove_prefix(kUnfinishedPrefix.size());
    long pid = 0;
    std::size_t digits = 0;
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9')
        pid = pid * 10 + (name[digits++] - '0');
    return digits > 0 && digits < name.size() && name[digits] == '-' ? pid : 0;
}

} // namespace

std::string unfinishedFilePath(const std::string &finalPath, long writer) {
    const std::size_t slash = finalPath.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    return finalPath.substr(0, nameAt) + std::string(kUnfinishedPrefix) + std::to_string(writer) + "-" +
           finalPath.substr(nameAt) + std::string(kUnfinishedSuffix);
}

std::string unfinishedFilePath(const std::string &finalPath) {
    return unfinishedFilePath(finalPath, platform::processId());
}

void removeUnfinishedFiles(std::set<std::string> &checked, const std::string &directory) {
    if (!checked.insert(directory).second)
        return;
    auto entries = platform::searchDirectory(directory, std::string(kUnfinishedPrefix) + "*");
    if (!entries.ok())
        return;
    for (const platform::DirectoryEntry &entry : *entries) {
        if (entry.isDirectory || entry.name.rfind(kUnfinishedPrefix, 0) != 0)
            continue;
        // This process writes one file at a time and has none open now; a
        // file of another process that still runs may be in the making.
        const long writer = writerOf(entry.name);
        if (writer != platform::processId() && platform::processExists(writer))
            continue;
        const std::string path = directory + entry.name;
        if (std::remove(path.c_str()) == 0)
            com_Log("QP Warning: removed %s, a message file that an interrupted run left unfinished", path.c_str());
    }
}

} // namespace qp::qppop
