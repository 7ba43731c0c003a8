// The task reader's work file.
#include "connectors/google/task_work_file.h"

#include <stdio.h>

namespace qp::google {

namespace {

// Longer than any escaped field this reader writes (a title of 250 bytes,
// notes of 2,000, each byte at most two on the line).
constexpr std::size_t kLineLimit = 64 * 1024;

} // namespace

std::string escapeTaskText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '{': out += "\\{"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string unescapeTaskText(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

bool appendTaskEntry(std::FILE *file, const TaskEntry &entry) {
    std::string record;
    for (const std::string *field :
         {&entry.id, &entry.title, &entry.status, &entry.completed, &entry.due, &entry.notes}) {
        record += escapeTaskText(*field);
        record += '\n';
    }
    record += kTaskRecordEnd;
    record += '\n';
    return std::fwrite(record.data(), 1, record.size(), file) == record.size();
}

bool TaskWorkFileReader::readLine(std::string &line) {
    line.clear();
    // One reader at a time: the stream's lock is not taken byte by byte.
    int c = getc_unlocked(file_);
    for (; c != EOF && c != '\n'; c = getc_unlocked(file_)) {
        if (line.size() >= kLineLimit)
            return false;
        line.push_back(static_cast<char>(c));
    }
    return c == '\n';
}

bool TaskWorkFileReader::next(TaskEntry &entry) {
    std::string *fields[] = {&entry.id, &entry.title, &entry.status, &entry.completed, &entry.due, &entry.notes};
    std::string line;
    for (std::string *field : fields) {
        if (!readLine(line) || line == kTaskRecordEnd)
            return false;
        *field = unescapeTaskText(line);
    }
    return readLine(line) && line == kTaskRecordEnd;
}

} // namespace qp::google
