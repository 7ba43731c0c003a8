// The contact writer's notes of the items in flight.
#include "connectors/ews/contact_journal.h"

#include <filesystem>
#include <system_error>

#include "connectors/ews/note_lines.h"

namespace qp::ews {

// Keeps the writer's in-flight notes as text lines of five tab-separated fields and reads them
// back. The write joins the fields as they stand, so a note has to come from makeContactNote,
// whose noteField pass keeps separators out of the values.
ContactNote makeContactNote(const std::string &folderId, const std::string &form, const std::string &subject,
                            const std::string &address) {
    return ContactNote{noteField(folderId), noteField(form), noteField(subject), noteField(address)};
}

std::vector<ContactNote> readContactNotes(const std::string &path) {
    std::vector<ContactNote> notes;
    if (path.empty())
        return notes;
    for (const std::vector<std::string> &fields : readNoteLines(path)) {
        // A line with another field count, first word or form is passed over, and the notes around
        // it still count.
        if (fields.size() != 5 || fields[0] != "contact" ||
            (fields[2] != "contact" && fields[2] != "list" && fields[2] != "listprops"))
            continue;
        notes.push_back(ContactNote{fields[1], fields[2], fields[3], fields[4]});
    }
    return notes;
}

bool writeContactNotes(const std::string &path, const std::vector<ContactNote> &notes) {
    if (path.empty())
        return true;
    // No notes means no file; the error code overload keeps a missing file from throwing.
    if (notes.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return true;
    }
    std::vector<std::string> lines;
    for (const ContactNote &note : notes)
        lines.push_back("contact\t" + note.folderId + "\t" + note.form + "\t" + note.subject + "\t" + note.address);
    return writeNoteLines(path, lines);
}

} // namespace qp::ews
