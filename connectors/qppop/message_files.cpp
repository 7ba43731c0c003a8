// The message files of a folder.
#include "connectors/qppop/message_files.h"

#include <cstring>

#include "base/ascii.h"

namespace qp::qppop {

// Turns the store's switches into a file pattern, decides for a found entry whether and under
// which path it is read, and places an opened file at its message. The functions keep no state
// between calls; the stream helpers communicate only through the file position. looksBinary judges
// from that position, so it sees the message's own first line only after skipLeadingBytes has run.
std::string mailFilePattern(const StoreState &state) {
    const StoreSwitches &s = state.switches;
    std::string pattern = "*." + state.MessageExtension;
    if (s.mim)
        pattern = "*.MIM";
    if (s.d22 || s.ol)
        pattern = "*.*";
    if (s.eml)
        pattern = "*.EML";
    if (s.iml)
        pattern = "*.IML";
    if (s.cms)
        pattern = "*.CMS";
    return pattern;
}

const char *entrySkipReason(const platform::DirectoryEntry &entry) {
    if (entry.isSymbolicLink)
        return entry.isBrokenLink ? "a symbolic link that leads nowhere" : "a symbolic link";
    if (entry.isSpecial)
        return "not a regular file (a FIFO, socket or device)";
    if (entry.isHidden)
        return "a hidden file (its name begins with \".\")";
    return nullptr;
}

std::optional<std::string> mailFilePath(const StoreSwitches &switches, const std::string &directory,
                                        const std::string &name) {
    std::string path = directory + name;
    if (switches.mim) {
        std::size_t at = findNoCase(path, ".MIM");
        if (at != std::string::npos)
            path.resize(at);
    }
    // Tests the path as already cut by /MIM, so with both switches a name such as "a.MIM" passes
    // as "a".
    if (switches.ol && (findNoCase(path, ".MIM") != std::string::npos || findNoCase(path, ".EMB") != std::string::npos))
        return std::nullopt;
    return path;
}

std::string mhsParcelDirectory(const std::string &directory) {
    // Cut after the last "/" before the final character.
    const std::size_t slash = directory.size() < 2 ? std::string::npos : directory.rfind('/', directory.size() - 2);
    return (slash == std::string::npos ? std::string() : directory.substr(0, slash + 1)) + "IPARCEL/";
}

std::string nameWithoutExtension(const std::string &name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void skipLeadingBytes(const StoreSwitches &switches, std::FILE *file) {
    if (switches.d22)
        std::fseek(file, 256, SEEK_SET);
    // With /D22 also set, this scan starts at byte 256. Without a CR LF line it runs to the end of
    // the file.
    if (switches.cms) {
        char line[152];
        while (std::fgets(line, 151, file))
            if (std::strlen(line) == 2 && line[0] == '\r' && line[1] == '\n')
                break;
    }
}

bool looksBinary(std::FILE *file) {
    const long position = std::ftell(file);
    char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    // Seeking back also clears the end-of-file state that a file shorter than the buffer sets.
    std::fseek(file, position, SEEK_SET);
    const std::string_view data(buffer, n);
    if (data.find('\0') == std::string_view::npos)
        return false;
    std::string_view first = data.substr(0, data.find('\n'));
    if (first.rfind("From ", 0) == 0)
        return false;
    std::size_t colon = first.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return true;
    // Rejects spaces, control characters and bytes above 127, whether char is signed or not.
    for (char c : first.substr(0, colon))
        if (c <= ' ' || c > '~')
            return true;
    return false;
}

bool seekReturnPath(std::FILE *file) {
    static constexpr char kText[] = "Return-Path: ";
    constexpr long kLength = sizeof kText - 1;
    long matched = 0;
    // 'R' occurs only at the start of the text, so restarting the match with
    // the current byte after a mismatch finds every occurrence.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == kText[matched]) {
            if (++matched == kLength)
                return std::fseek(file, -kLength, SEEK_CUR) == 0;
        } else {
            matched = c == kText[0] ? 1 : 0;
        }
    }
    return false;
}

} // namespace qp::qppop
