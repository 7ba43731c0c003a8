// The Graph mail writer's note of the message in flight.
#include "connectors/ews/graph_message_journal.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "connectors/ews/note_lines.h"

namespace qp::ews {

// Keeps a one-line, tab-separated record of the mail being created, so that a later run can tell
// which message was in flight. The texts are cleaned when the note is made, because the tab is the
// only separator when it is read back. Reading takes the first line alone and demands the exact
// field count.
GraphMessageNote makeGraphMessageNote(const std::string &folderId, const std::string &messageId,
                                      const std::string &subject, const std::string &date) {
    return GraphMessageNote{noteField(folderId), noteField(messageId), noteField(subject), noteField(date), ""};
}

bool readGraphMessageNote(const std::string &path, GraphMessageNote &note) {
    const std::vector<std::vector<std::string>> lines = readNoteLines(path);
    if (lines.empty())
        return false; // none, or its line was cut by a kill
    const std::vector<std::string> &fields = lines.front();
    if (fields.size() != 6 || fields[0] != "message")
        return false;
    note = GraphMessageNote{fields[1], fields[2], fields[3], fields[4], fields[5]};
    return true;
}

bool writeGraphMessageNote(const std::string &path, const GraphMessageNote &note) {
    // Only createdId is cleaned here: callers assign it directly, while the other four values went
    // through noteField in makeGraphMessageNote.
    return writeNoteLines(path, {"message\t" + note.folderId + "\t" + note.messageId + "\t" + note.subject + "\t" +
                                 note.date + "\t" + noteField(note.createdId)});
}

void removeGraphMessageNote(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string setAsideNotePath(const std::string &notePath, const GraphMessageNote &note) {
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (const std::string *field : {&note.folderId, &note.messageId, &note.subject, &note.date}) {
        for (unsigned char c : *field) {
            hash ^= c;
            hash *= 0x100000001b3ull;
        }
        // Without this step "ab","c" and "a","bc" would hash alike. createdId stays out of the
        // hash, so the name is the same before and after the create is answered.
        hash ^= 0x1f; // the fields' boundaries count
        hash *= 0x100000001b3ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return notePath + "." + digits;
}

} // namespace qp::ews
