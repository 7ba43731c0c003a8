// Media types of attachment file names.
#include "toolkit/media_types.h"

#include <cstdio>

#include "base/ascii.h"
#include "toolkit/part_files.h"

namespace qp::toolkit {

namespace {

// A "\r" counts as a blank, so one left at the end of a line does not become part of the last
// extension.
bool isTableBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = qp::lowerAscii(c);
    return out;
}

// Adds one line of the table: a type, then its extensions.
void addLine(std::unordered_map<std::string, std::string> &types, std::string_view line) {
    // The cut comes before the split into words, so a line that is only a comment yields no word
    // and adds nothing.
    std::size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::string type;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isTableBlank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !isTableBlank(line[i]))
            ++i;
        if (i == start)
            break;
        std::string_view word = line.substr(start, i - start);
        if (type.empty()) {
            if (word.find('/') == std::string_view::npos)
                return; // not a type line
            type = lowerCase(word);
        } else {
            // emplace keeps an entry that is already there, which is what lets the first line win.
            // "text/html html HTM" stores html and htm, both as text/html.
            types.emplace(lowerCase(word), type);
        }
    }
}

// Hands each table line to addLine; a line long enough to come in pieces
// (64 KB or more) is no table line and is passed over.
LineScanner::OnPiece tableLineReader(std::unordered_map<std::string, std::string> &types, bool &longLine) {
    // Both captures are references, so the map and the flag must outlive the returned function;
    // the two callers keep them as locals during the scan.
    return [&types, &longLine](std::string_view piece, bool lineEnds) {
        if (!lineEnds) {
            longLine = true;
            return true;
        }
        // The last piece of a long line arrives with lineEnds set, so the flag must still be
        // checked here and cleared only afterwards, ready for the next line.
        if (!longLine)
            addLine(types, piece);
        longLine = false;
        return true;
    };
}

} // namespace

MediaTypeTable MediaTypeTable::fromText(std::string_view text) {
    MediaTypeTable table;
    bool longLine = false;
    scanTextLines(text, tableLineReader(table.types_, longLine));
    return table;
}

MediaTypeTable MediaTypeTable::fromFile(const std::string &path) {
    MediaTypeTable table;
    bool longLine = false;
    scanLines(path, tableLineReader(table.types_, longLine));
    return table;
}

std::string MediaTypeTable::typeOfName(std::string_view name) const {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return {};
    std::string_view extension = name.substr(dot + 1);
    // The last dot may belong to a folder: "dir.d/readme" gives "d/readme", which is no extension.
    if (extension.find_first_of("/\\") != std::string_view::npos)
        return {};
    auto it = types_.find(lowerCase(extension));
    return it == types_.end() ? std::string() : it->second;
}

const MediaTypeTable &systemMediaTypes() {
    // Initialised once, even with concurrent first calls; later edits of the file go unseen until
    // the process restarts.
    static const MediaTypeTable table = MediaTypeTable::fromFile(kMediaTypesPath);
    return table;
}

std::string attachmentMediaType(const MediaTypeTable &table, std::string_view name) {
    std::string type = table.typeOfName(name);
    // The case-sensitive prefix tests suffice because addLine stores types in lower case.
    if (type.empty() || type.rfind("message/", 0) == 0 || type.rfind("multipart/", 0) == 0)
        return kDefaultMediaType;
    return type;
}

} // namespace qp::toolkit
