// The contacts and distribution lists the EWS contact writer has in
// flight, noted in the job's folder ("ews-contact.txt" beside the task
// writer's notes) from before their CreateItem goes out until its answer
// is read: a kill, or an answer that never comes, leaves the note, and the
// item is then looked up in its target folder (FindStoredContact) before
// it is created again. One line per item: "contact", the target folder
// id, the item's form ("contact", "list" or "listprops"), its subject (a
// contact's FileAs text, a list's name) and its first e-mail address,
// tab-separated.
#pragma once

#include <string>
#include <vector>

namespace qp::ews {

struct ContactNote {
    std::string folderId;
    std::string form;    // "contact", "list" (members) or "listprops" (properties)
    std::string subject; // tabs and line ends made blanks
    std::string address;

    bool operator==(const ContactNote &other) const = default;
};

ContactNote makeContactNote(const std::string &folderId, const std::string &form, const std::string &subject,
                            const std::string &address);

// The notes of the file (none when it is missing; a line cut by a kill is
// left out).
std::vector<ContactNote> readContactNotes(const std::string &path);

// Writes `notes` as the whole file, or removes it when there are none;
// nothing with an empty `path`. False (with a "QP Warning:") when it
// cannot be written.
bool writeContactNotes(const std::string &path, const std::vector<ContactNote> &notes);

} // namespace qp::ews
