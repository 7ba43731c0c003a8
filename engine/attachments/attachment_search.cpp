// Finding an attachment file in a search folder or a list of folders.
#include "engine/attachments/attachment_search.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/ascii.h"

namespace qp::engine {

namespace {

// Longest folder line of a ".ini" list that is used; the rest of a longer
// line is dropped.
constexpr std::size_t kMaxListLine = 511;

bool opensForReading(const std::string &path) {
    std::error_code error;
    if (path.empty() || std::filesystem::is_directory(path, error))
        return false;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::optional<std::string> findAttachment(std::string_view place, std::string_view path) {
    std::string original(path);
    if (opensForReading(original))
        return original;
    if (place.empty())
        return std::nullopt;

    std::string_view fileName = path.substr(path.find_last_of('/') + 1);
    std::string candidate = withSlash(std::string(place)) + std::string(fileName);
    if (opensForReading(candidate))
        return candidate;

    std::string list(place);
    if (list.back() == '/')
        list.pop_back();
    if (!endsWithNoCase(list, ".ini"))
        return std::nullopt;
    std::ifstream in(list, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.size() > kMaxListLine)
            line.resize(kMaxListLine);
        if (line.empty())
            continue; // a blank line names no folder
        candidate = withSlash(line) + std::string(fileName);
        if (opensForReading(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace qp::engine
