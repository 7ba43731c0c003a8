// Reading and writing the writers' note lines.
#include "connectors/ews/note_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "qp/com_log.h"

namespace qp::ews {

// Turns item fields into tab-separated note lines and back. Callers clean each value with
// noteField before joining, because a stray tab or line end would shift the fields that noteFields
// later splits. Whole files go through readNoteLines and writeNoteLines.
std::string noteField(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Empty fields keep their place: "a", tab, tab, "b" gives "a", "" and "b", and a trailing tab adds
// a last "".
std::vector<std::string> noteFields(const std::string &line) {
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const std::size_t cut = line.find('\t', from);
        fields.push_back(line.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
        if (cut == std::string::npos)
            return fields;
        from = cut + 1;
    }
}

std::vector<std::vector<std::string>> readNoteLines(const std::string &path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (in.eof())
            break; // a last line without its line end was cut by a kill
        lines.push_back(noteFields(line));
    }
    return lines;
}

bool writeNoteLines(const std::string &path, const std::vector<std::string> &lines) {
    const std::string fresh = path + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot write work file %s: %s", fresh.c_str(), std::strerror(errno));
        return false;
    }
    bool written = true;
    // An empty line still passes the test, as its "\n" counts as one character; after a failure
    // the remaining lines are skipped.
    for (const std::string &line : lines)
        written = written && std::fprintf(file, "%s\n", line.c_str()) > 0;
    // Flushing forces buffered text out, so a full disk shows up before the rename replaces the
    // old note.
    written = written && std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    std::error_code ignored;
    if (written) {
        std::filesystem::rename(fresh, path, ignored);
        written = !ignored;
    }
    if (!written) {
        com_Log("QP Warning: cannot write work file %s", path.c_str());
        std::filesystem::remove(fresh, ignored);
    }
    return written;
}

} // namespace qp::ews
