// Telling the messages of an mbox-style mail file apart, and counting them.
//
// The counts are estimates for the folder list, not the conversion's own
// split: the block scan counts a file's first line only when it begins with
// the delimiter (without the two-colon test), does not see a separator that
// straddles two blocks, stops reading a block at its first zero byte, and
// with the delimiter "." counts every line that begins with ".". The line
// scan (/OINV) reads the file line by line with the toolkit's line reader
// and applies the conversion's rules to every line.
#include "connectors/qpnet/message_separation.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "toolkit/header_line_reader.h"
#include "toolkit/message_input.h"

namespace qp::qpnet {

namespace {

constexpr std::string_view kDashDelimiter = "From -";
constexpr std::string_view kPlainDelimiter = "From ";

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The block scan: the file read in blocks of kCountBlockSize bytes, each
// searched for a line end followed by the delimiter.
long long countByBlocks(NetState &state, std::FILE *file) {
    std::vector<char> block(kCountBlockSize);
    long long count = 0;
    bool firstBlock = true;
    std::string pattern;
    while (true) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        if (got == 0)
            break;
        std::string_view data(block.data(), got);
        // The search stops at the first zero byte of the block.
        const std::size_t zero = data.find('\0');
        if (zero != std::string_view::npos)
            data = data.substr(0, zero);
        if (firstBlock) {
            firstBlock = false;
            selectDelimiter(state, data);
            const std::string &delimiter = state.MessageDelimiter();
            if (data.substr(0, delimiter.size()) == delimiter)
                ++count;
            // Files with carriage returns alone end their lines with them.
            const char lineEnd = data.find('\n') != std::string_view::npos ? '\n' : '\r';
            pattern = std::string(1, lineEnd) + delimiter;
        }
        std::size_t at = 0;
        while ((at = data.find(pattern, at)) != std::string_view::npos) {
            const std::size_t start = at + 1;
            std::size_t end = data.find_first_of("\r\n", start);
            if (end == std::string_view::npos)
                end = data.size();
            const std::size_t length = std::min(end - start, kSeparatorLineLimit);
            if (IsMessageSeparator(state, data.substr(start, length)))
                ++count;
            at = start;
        }
    }
    return count;
}

// The line scan (/OINV): the delimiter chosen from the first line, then
// every physical line of the file tested as the conversion tests it.
long long countByLines(NetState &state, std::FILE *file) {
    std::string firstLine;
    int c = 0;
    while (firstLine.size() < kFirstLineLimit && (c = std::fgetc(file)) != EOF) {
        firstLine.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (firstLine.empty())
        return 0;
    selectDelimiter(state, firstLine);
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return 0;

    long long count = 0;
    toolkit::MessageInput input(file, toolkit::kDefaultInputChunkSize);
    while (toolkit::readHeaderLine(state.toolkit, input, nullptr, false) == 0)
        if (separatesMessages(state, state.toolkit.HeaderLineBuffer))
            ++count;
    return count;
}

} // namespace

bool IsMessageSeparator(std::string_view delimiter, bool customDelimiter, std::string_view line) {
    if (customDelimiter || startsWithNoCase(delimiter, "from -"))
        return true;
    // "From sender Thu Aug 23 09:10:23 2018": exactly two colons, only
    // digits between them.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos || line.find(':', second + 1) != std::string_view::npos)
        return false;
    for (std::size_t i = first + 1; i < second; ++i)
        if (!isDecimalDigit(line[i]))
            return false;
    return true;
}

bool IsMessageSeparator(const NetState &state, std::string_view line) {
    return IsMessageSeparator(state.MessageDelimiter(), state.CustomDelimiter, line);
}

bool separatesMessages(const NetState &state, std::string_view line) {
    const std::string &delimiter = state.MessageDelimiter();
    if (delimiter == ".")
        return line == ".";
    return line.substr(0, delimiter.size()) == delimiter && IsMessageSeparator(state, line);
}

void selectDelimiter(NetState &state, std::string_view firstBytes) {
    if (state.CustomDelimiter)
        return;
    state.MessageDelimiter() = firstBytes.substr(0, kDashDelimiter.size()) == kDashDelimiter
                                   ? std::string(kDashDelimiter)
                                   : std::string(kPlainDelimiter);
}

std::optional<bool> isMboxFile(const NetState &state, const std::string &path) {
    const std::string delimiter = state.CustomDelimiter ? state.MessageDelimiter() : std::string(kPlainDelimiter);
    FileHandle file = openFile(path, "rb");
    if (!file)
        return std::nullopt;
    std::string start(delimiter.size(), '\0');
    const std::size_t got = std::fread(start.data(), 1, start.size(), file.get());
    if (got < start.size() && std::ferror(file.get()))
        return std::nullopt;
    if (got == 0)
        return std::fgetc(file.get()) == EOF && !std::ferror(file.get()) ? std::optional<bool>(true) : std::nullopt;
    return got == start.size() && start == delimiter;
}

int CountMessages(NetState &state, const std::string &path) {
    if (state.switches.noInventory)
        return 0;
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    const long long count = state.switches.oinv ? countByLines(state, file.get()) : countByBlocks(state, file.get());
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

} // namespace qp::qpnet
