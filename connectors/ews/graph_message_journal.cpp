// The Graph mail writer's note of the message in flight.
#include "connectors/ews/graph_message_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "qp/com_log.h"

namespace qp::ews {
namespace {

std::string field(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

} // namespace

GraphMessageNote makeGraphMessageNote(const std::string &folderId, const std::string &messageId,
                                      const std::string &subject, const std::string &date) {
    return GraphMessageNote{field(folderId), field(messageId), field(subject), field(date), ""};
}

bool readGraphMessageNote(const std::string &path, GraphMessageNote &note) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || in.eof())
        return false; // a line without its line end was cut by a kill
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const std::size_t cut = line.find('\t', from);
        fields.push_back(line.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
        if (cut == std::string::npos)
            break;
        from = cut + 1;
    }
    if (fields.size() != 6 || fields[0] != "message")
        return false;
    note = GraphMessageNote{fields[1], fields[2], fields[3], fields[4], fields[5]};
    return true;
}

bool writeGraphMessageNote(const std::string &path, const GraphMessageNote &note) {
    const std::string fresh = path + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot write work file %s: %s", fresh.c_str(), std::strerror(errno));
        return false;
    }
    bool written = std::fprintf(file, "message\t%s\t%s\t%s\t%s\t%s\n", note.folderId.c_str(), note.messageId.c_str(),
                                note.subject.c_str(), note.date.c_str(), field(note.createdId).c_str()) > 0;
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

void removeGraphMessageNote(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace qp::ews
