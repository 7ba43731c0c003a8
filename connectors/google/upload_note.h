// The note of the upload in flight, which keeps a stopped run from storing
// a message twice. Gmail's messages.insert stores whatever arrives, so an
// upload whose answer was lost (a dropped connection, a kill between the
// upload and the engine's record of it) would be sent again by the next
// attempt or run. Before each upload the writer notes the label and the
// message's Message-ID in the job folder ("gmail-upload.txt", one
// "<label id>\t<Message-ID>" line per upload not yet settled) and clears
// the note when WriteMsg returns. Attachments detached to Drive are noted
// on the message's line before their upload starts and again with the
// Drive file's id once it is known ("\tdrive:<part>:<size>:<id>" each), so
// that a rerun links those files instead of uploading them again, and
// looks up the one whose answer it never saw. When the outcome of an upload is not
// known (its transfer failed, or a note of an earlier run names the
// message), the writer asks Gmail whether the label holds a message of
// that Message-ID ("rfc822msgid:") before it sends anything.
#pragma once

#include <string>
#include <vector>

#include "connectors/google/google_state.h"

namespace qp::google {

// The note's path: in the log (job) folder, which outlives a stopped run,
// else in the work folder.
std::string uploadNotePath(const GoogleState &state);

// The notes of the file (lines cut short by a kill are passed over);
// empty when there is none.
std::vector<UploadNote> readUploadNotes(const std::string &path);

// Replaces the file with these notes; removes it when there are none.
// False when it cannot be written.
bool writeUploadNotes(const std::string &path, const std::vector<UploadNote> &notes);

// A Message-ID as the note and Gmail's search keep it: without blanks and
// angle brackets.
std::string bareMessageId(std::string_view messageId);

enum class HeldInLabel { Yes, No, Unknown };

// Whether the label holds a message with this Message-ID: one
// messages.list of "rfc822msgid:<id>" in the label (spam and trash
// included). Unknown when the question was not answered with a 200.
HeldInLabel messageHeldInLabel(GoogleState &state, const std::string &labelId, const std::string &messageId);

} // namespace qp::google
