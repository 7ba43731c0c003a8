// FailedIdsFile: writing a run's failed items and reading them back.
#include "toolkit/failed_ids_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/text_lines.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::toolkit {

namespace {

// Longest line read back; the rest of a longer line is passed over.
constexpr std::size_t kLineLimit = 64 * 1024;

constexpr std::string_view kItemPrefix = "msgid=";
constexpr std::string_view kHeaderMark = "FolderNumber=";

} // namespace

void FailedIdsFile::start(std::string path, bool retry, std::string_view workDir) {
    path_ = std::move(path);
    retry_ = retry;
    failedCount_ = 0;
    workPath_ = std::string(workDir) + "failedIds.tmp";
    collecting_ = !path_.empty();
    if (!collecting_)
        return;
    com_Log("Failed Ids to be stored in %s", path_.c_str());
    std::error_code ignored;
    std::filesystem::remove(workPath_, ignored);
}

void FailedIdsFile::appendLine(const std::string &line) const {
    // Opened per line: a line that cannot be written is left out and the
    // run goes on.
    if (std::FILE *file = std::fopen(workPath_.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

void FailedIdsFile::beginFolder(int folderNumber, int folderType, std::string_view folderPath) {
    if (collecting_)
        appendLine("FolderNumber=" + std::to_string(folderNumber) + ", FolderType=" + std::to_string(folderType) + ";" +
                   std::string(folderPath) + form_.lineEnd);
}

void FailedIdsFile::addFailedItem(std::string_view identifier, std::string_view subject) {
    if (!collecting_)
        return;
    appendLine(std::string(kItemPrefix) + std::string(identifier) + ";" + std::string(subject) + form_.lineEnd);
    std::string_view first = identifier.substr(0, identifier.find(';'));
    if (!first.empty() && first != form_.emptyIdentifier)
        ++failedCount_;
}

void FailedIdsFile::endFolder() {
    if (!collecting_)
        return;
    std::string fields = form_.emptyIdentifier;
    for (int i = 1; i < form_.identifierFields; ++i)
        fields += ';';
    appendLine(std::string(kItemPrefix) + fields + ";" + form_.lineEnd);
}

std::optional<std::vector<std::string>> FailedIdsFile::failedItemsOf(std::string_view folderPath,
                                                                     bool firstBlockOnly) const {
    std::ifstream in(path_, std::ios::binary);
    if (path_.empty() || !in)
        return std::nullopt;
    std::string blockEnd = std::string(kItemPrefix) + form_.emptyIdentifier;
    for (int i = 1; i < form_.identifierFields; ++i)
        blockEnd += ';';
    blockEnd += ';';
    std::vector<std::string> items;
    bool inBlock = false;
    std::string line;
    while (readLine(in, line, kLineLimit)) {
        if (line.find(kHeaderMark) != std::string::npos) {
            std::size_t semicolon = line.find(';');
            inBlock = semicolon != std::string::npos && std::string_view(line).substr(semicolon + 1) == folderPath;
            continue;
        }
        if (!inBlock || line.rfind(kItemPrefix, 0) != 0)
            continue;
        // The block end is the item line with every field empty, the subject
        // too. An item whose identifier is empty (its subject is not) names
        // nothing to fetch again and is passed over; the block goes on, so
        // the items after it are still retried.
        if (line == blockEnd) {
            inBlock = false;
            if (firstBlockOnly)
                break;
            continue;
        }
        // The identifier runs to the end of its last field.
        std::string_view rest = std::string_view(line).substr(kItemPrefix.size());
        std::size_t end = 0;
        bool complete = true;
        for (int field = 0; field < form_.identifierFields; ++field) {
            std::size_t semicolon = rest.find(';', field == 0 ? 0 : end + 1);
            if (semicolon == std::string_view::npos) {
                complete = false;
                break;
            }
            end = semicolon;
        }
        std::string_view first = rest.substr(0, rest.find(';'));
        if (complete && !first.empty() && first != form_.emptyIdentifier)
            items.emplace_back(rest.substr(0, end));
    }
    return items;
}

bool FailedIdsFile::finish() {
    if (!collecting_)
        return true;
    com_SetGlobal(13, failedCount_, "");
    std::error_code error;
    std::filesystem::remove(path_, error);
    bool placed = false;
    if (std::filesystem::exists(workPath_, error)) {
        std::filesystem::rename(workPath_, path_, error);
        placed = !error;
        if (!placed) {
            // Another file system: copy, then drop the work file.
            placed =
                std::filesystem::copy_file(workPath_, path_, std::filesystem::copy_options::overwrite_existing, error);
            if (placed)
                std::filesystem::remove(workPath_, error);
        }
    }
    collecting_ = false;
    failedCount_ = 0;
    return placed;
}

} // namespace qp::toolkit
