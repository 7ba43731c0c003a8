// A folder's display name from its Mork summary file.
//
// The constructs read:
//   (B1=folderName)       a column definition: the column's id is B1
//   (^B1^C7)              a cell of a row: the column B1 holds atom C7
//   (^B1=Inbox)           a cell with its value written inline
//   (C7=Posteingang)      an atom definition in a dictionary ("<(" lines)
// In a value, "\" before "\", ")" or "$" stands for that character, any
// other "\" (normally at a line's end) continues the value on the next
// line, "$" and two hex digits stand for that byte, and ")" ends it.
#include "connectors/qpnet/mork_folder_name.h"

#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::qpnet {

SummaryLineReader::SummaryLineReader(std::FILE *file) : file_(file) {
    std::rewind(file_);
    char probe[kLineEndProbeSize];
    const std::size_t got = std::fread(probe, 1, sizeof probe, file_);
    lineEnd_ = std::string_view(probe, got).find('\n') != std::string_view::npos ? '\n' : '\r';
    std::rewind(file_);
}

bool SummaryLineReader::seek(std::int64_t position) {
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0)
        return false;
    position_ = position;
    return true;
}

bool SummaryLineReader::next(std::string &line) {
    line.clear();
    int c = 0;
    while ((c = std::getc(file_)) != EOF) {
        ++position_;
        if (c == lineEnd_)
            return true;
        if (lineEnd_ == '\n' && c == '\r')
            continue;
        line.push_back(static_cast<char>(c));
        if (line.size() >= kSummaryLineBufferSize - 2)
            return true;
    }
    return false;
}

namespace {

// The file name of `path` without its first ".msf", else its first ".snm".
std::string fallbackName(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t at = findNoCase(name, ".msf");
    if (at == std::string::npos)
        at = findNoCase(name, ".snm");
    if (at != std::string::npos)
        name.erase(at, 4);
    return name;
}

// A value from `text` on (just after its "="), continued on the following
// lines of `reader` where a backslash says so.
std::string decodeValue(std::string_view text, SummaryLineReader &reader) {
    std::string value;
    std::string nextLine;
    std::size_t i = 0;
    while (value.size() < kFolderNameLimit) {
        if (i >= text.size())
            break;
        const char c = text[i];
        if (c == ')')
            break;
        if (c == '\\') {
            if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == ')' || text[i + 1] == '$')) {
                value.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            // The value goes on at the start of the next line.
            if (!reader.next(nextLine))
                break;
            text = nextLine;
            i = 0;
            continue;
        }
        if (c == '$' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
            value.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 3;
            continue;
        }
        value.push_back(c);
        ++i;
    }
    return value;
}

// The column id of the folder-name column: the text between the "(" before
// "=folderName" and it. Remembers where the first dictionary line ("<(")
// begins on the way.
std::optional<std::string> folderNameColumn(SummaryLineReader &reader, std::int64_t &dictStart) {
    std::string line;
    while (true) {
        const std::int64_t at = reader.tell();
        if (!reader.next(line))
            return std::nullopt;
        if (dictStart == 0 && line.rfind("<(", 0) == 0)
            dictStart = at;
        const std::size_t name = line.find("=folderName");
        if (name == std::string::npos)
            continue;
        const std::size_t open = line.rfind('(', name);
        return open == std::string::npos ? line.substr(0, name) : line.substr(open + 1, name - open - 1);
    }
}

// The folder-name cell that counts (the last of the file): the atom it
// refers to, or its inline value.
struct FolderNameCell {
    std::string atom;
    std::optional<std::string> inlineValue;
};

std::optional<FolderNameCell> lastFolderNameCell(SummaryLineReader &reader, const std::string &column,
                                                 std::int64_t &dictStart) {
    const std::string byAtom = "(^" + column + "^";
    const std::string inlined = "(^" + column + "=";
    std::optional<FolderNameCell> found;
    std::string line;
    while (true) {
        const std::int64_t at = reader.tell();
        if (!reader.next(line))
            break;
        if (dictStart == 0 && line.rfind("<(", 0) == 0)
            dictStart = at;
        std::size_t cell = line.find(byAtom);
        if (cell != std::string::npos) {
            const std::size_t start = cell + byAtom.size();
            const std::size_t close = line.find(')', start);
            FolderNameCell atom;
            atom.atom = line.substr(start, close == std::string::npos ? std::string::npos : close - start);
            found = atom;
            continue;
        }
        cell = line.find(inlined);
        if (cell != std::string::npos) {
            FolderNameCell value;
            value.inlineValue = decodeValue(std::string_view(line).substr(cell + inlined.size()), reader);
            found = value;
        }
    }
    return found;
}

// The value of atom `atom` in the dictionaries from `dictStart` on.
std::string atomValue(SummaryLineReader &reader, const std::string &atom, std::int64_t dictStart) {
    std::string line;
    const std::string definition = "(" + atom + "=";
    if (reader.seek(dictStart))
        while (reader.next(line)) {
            const std::size_t at = line.find(definition);
            if (at != std::string::npos)
                return decodeValue(std::string_view(line).substr(at + definition.size()), reader);
        }
    // The atom's id and its "=" may stand on two lines ("(B3" and "=1004)").
    const std::string opening = "(" + atom;
    if (!reader.seek(dictStart))
        return {};
    while (reader.next(line)) {
        if (line.find(opening) == std::string::npos)
            continue;
        for (int follow = 0; follow < 2 && reader.next(line); ++follow) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                return decodeValue(std::string_view(line).substr(equals + 1), reader);
        }
        return {};
    }
    return {};
}

std::string readFolderName(const std::string &path) {
    if (findNoCase(path, ".msf") == std::string::npos)
        return {};
    FileHandle file = openFile(path, "rb");
    if (!file)
        return {};
    SummaryLineReader reader(file.get());
    std::int64_t dictStart = 0;
    const std::optional<std::string> column = folderNameColumn(reader, dictStart);
    if (!column)
        return {};
    const std::optional<FolderNameCell> cell = lastFolderNameCell(reader, *column, dictStart);
    if (!cell)
        return {};
    if (cell->inlineValue)
        return *cell->inlineValue;
    return atomValue(reader, cell->atom, dictStart);
}

} // namespace

std::string FindFoldername(const std::string &path, bool trace) {
    if (trace)
        com_Log("debug: in FindFoldername, input=%s", path.c_str());
    std::string name = readFolderName(path);
    if (name.empty())
        name = fallbackName(path);
    name = cutUtf8(name, kFolderNameLimit);
    for (char &c : name)
        if (c == '^')
            c = '<';
    if (trace)
        com_Log("debug: finished FindFolderName, FolderName=%s|", name.c_str());
    return name;
}

} // namespace qp::qpnet
