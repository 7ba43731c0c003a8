// The Graph mail writer's message in flight, noted in the job's folder
// ("graph-message.txt" beside the EWS writers' notes) from before its
// create request goes out until WriteMsg has its result: a kill, or an
// answer that never comes, leaves the note, and the message is then looked
// up in its target folder (FindGraphMessage) before it is created again.
// One line: "message", the target folder id, the message's
// internetMessageId, its subject, its date as the body carries it and,
// once the create was answered, the Graph id of the new message (its
// attachments were then being added), tab-separated.
#pragma once

#include <string>

namespace qp::ews {

struct GraphMessageNote {
    std::string folderId;
    std::string messageId; // "<...>" or ""
    std::string subject;   // tabs and line ends made blanks
    std::string date;      // "2024-03-01T10:00:00.0000+00:00"
    std::string createdId; // "" until the create was answered

    // The same message, whatever became of it.
    bool sameMessage(const GraphMessageNote &other) const {
        return folderId == other.folderId && messageId == other.messageId && subject == other.subject &&
               date == other.date;
    }
};

GraphMessageNote makeGraphMessageNote(const std::string &folderId, const std::string &messageId,
                                      const std::string &subject, const std::string &date);

// The note of the file; false when there is none (or its line was cut by
// a kill).
bool readGraphMessageNote(const std::string &path, GraphMessageNote &note);

// Writes the note as the whole file (through a new file renamed over it).
// False (with a "QP Warning:") when it cannot be written.
bool writeGraphMessageNote(const std::string &path, const GraphMessageNote &note);

void removeGraphMessageNote(const std::string &path);

// Where the note of an item whose outcome is still open is set aside when
// another item comes to the writer first (the note file is one per job and
// kind): "<note path>.<16 hexadecimal digits>", the digits an FNV-1a hash
// of what tells the item apart, so that the item, when it comes again,
// finds its own note.
std::string setAsideNotePath(const std::string &notePath, const GraphMessageNote &note);

} // namespace qp::ews
