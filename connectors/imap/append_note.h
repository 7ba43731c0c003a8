// The note of the message the writer is storing: its target folder,
// Message-ID and size, written into the job's log folder ("imapappend.tmp")
// before the APPEND goes out and emptied when the server has answered. A
// job killed while an APPEND was in flight leaves the note behind; the next
// run reads it and, when the same message comes to the same folder again,
// looks for it in the folder before sending it, so the server's copy from
// the killed run is not doubled.
#pragma once

#include <optional>
#include <string>

namespace qp::imap {

struct AppendNote {
    std::string folder;    // the quoted target mailbox (gAppendTarget)
    std::string messageId; // the rendered message's Message-ID
    long size = 0;         // the rendered message's bytes (the literal's size)

    bool operator==(const AppendNote &) const = default;
};

// The folder the note is kept in: the job's log folder, which the next run
// of the job uses again (the job's work folder goes with the job), else
// `workDir`.
std::string AppendNoteFolder(const std::string &workDir);

// The note's file in `workDir` (which ends in a path separator).
std::string AppendNotePath(const std::string &workDir);

// Replaces the note; false (with a "QP Warning:" line) when it cannot be
// written, the APPEND then goes without one.
bool WriteAppendNote(const std::string &workDir, const AppendNote &note);

// Drops the note: the message it names is recorded, and the next one has
// no note (it has no Message-ID).
void ClearAppendNote(const std::string &workDir);

// The note a killed run left, or nothing (no file, an empty one, or one
// that is not whole).
std::optional<AppendNote> ReadAppendNote(const std::string &workDir);

// Removes the note's file (the writer is done with the folder).
void RemoveAppendNote(const std::string &workDir);

} // namespace qp::imap
