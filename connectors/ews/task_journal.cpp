// The task writer's notes of the tasks in flight.
#include "connectors/ews/task_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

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

bool ticks(const std::string &text, std::uint64_t &value) {
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

} // namespace

TaskNote makeTaskNote(const std::string &folderId, std::uint64_t start, std::uint64_t due, const std::string &subject) {
    return TaskNote{field(folderId), start, due, field(subject)};
}

std::vector<TaskNote> readTaskNotes(const std::string &path) {
    std::vector<TaskNote> notes;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (in.eof())
            break; // a last line without its line end was cut by a kill
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t cut = line.find('\t', from);
            fields.push_back(line.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
        TaskNote note;
        if (fields.size() != 5 || fields[0] != "task" || !ticks(fields[2], note.start) || !ticks(fields[3], note.due))
            continue;
        note.folderId = fields[1];
        note.subject = fields[4];
        notes.push_back(std::move(note));
    }
    return notes;
}

bool writeTaskNotes(const std::string &path, const std::vector<TaskNote> &notes) {
    if (path.empty())
        return true;
    std::error_code ignored;
    if (notes.empty()) {
        std::filesystem::remove(path, ignored);
        return true;
    }
    const std::string fresh = path + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot write work file %s: %s", fresh.c_str(), std::strerror(errno));
        return false;
    }
    bool written = true;
    for (const TaskNote &note : notes)
        written = written && std::fprintf(file, "task\t%s\t%llu\t%llu\t%s\n", note.folderId.c_str(),
                                          static_cast<unsigned long long>(note.start),
                                          static_cast<unsigned long long>(note.due), note.subject.c_str()) > 0;
    written = written && std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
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
