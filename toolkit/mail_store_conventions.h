// Conventions of file-based mail stores that the parser recognises: sticky
// notes, ".EML" attachments that hold a whole mailbox message, attachment
// lists ("Attachment:", "Attachment-name:", "FileID:"), Becky's included
// attachments ("X-Becky-Include:") and Apple Mail's companion files.
//
// Files named by a message are local files, so a message never chooses
// where they come from: only the file-name part of a name is used, and
// only inside the folder the host set for them (AttachmentFolder, or the
// "#Attach" folder beside MailFilePath). Without that folder the header is
// a plain header.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/message_input.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// The file `name` inside `folder` (which ends in "/"): the part of `name`
// after its last "/" or "\". Empty when the folder is empty or the name
// gives no file ("", ".", "..").
std::string fileInsideFolder(const std::string &folder, std::string_view name);

// A text/x-stickynote message: when the first text part begins with a
// "BEGIN:" line, its note text replaces the part's data ("\n" escapes
// become line breaks, folded lines are joined) and an empty SenderName
// becomes "Sticky Note".
void convertStickyNote(MessageRecord &record, const std::string &workDir);

// Every part whose name contains ".EML" and whose data begins with the
// MessageSeparator line becomes an embedded message, parsed from its second
// line into a nested record. Nothing happens when the separator is empty
// (the store has no separator lines) or the record is already as deep as
// the nesting limit.
void parseEmbeddedEml(ToolkitState &state, MessageRecord &record, const std::string &workDir);

// "Attachment:" (only with AttachmentFolder): one attachment part per name
// of the list (";" or "," between names), marked for "Attachment-name:",
// holding a copy of the file of that name in AttachmentFolder (unless the
// MessageSeparator is "=====") or the line "File not found (<path>)" with
// ".txt" added to its name. Returns 0 when a part cannot be allocated,
// else 1.
int parseAttachmentList(ToolkitState &state, MessageRecord &record, std::string_view value, const std::string &workDir);
// "Attachment-name:": the names rename, in order, the parts marked by
// parseAttachmentList (each mark is cleared).
void renameListedAttachments(MessageRecord &record, std::string_view value);
// "FileID:" (only with AttachmentFolder): the file of that name in the
// folder replaces the data of the record's last part (not the header part).
void copyFileIdAttachment(ToolkitState &state, MessageRecord &record, std::string_view value,
                          const std::string &workDir);

// "X-Becky-Include:": the named file (its name in IncludeNameCodePage) from
// the "#Attach" folder beside MailFilePath becomes the data of the part
// file at `partPath`. Nothing happens without MailFilePath; a file that
// cannot be opened is logged and the part keeps what it holds.
void copyIncludedAttachment(ToolkitState &state, const std::string &partPath, std::string_view name);

// Apple Mail: the "<mail file without extension>.2.emlxpart" file beside
// MailFilePath becomes the data of the part file. False when there is none.
bool copyCompanionFile(ToolkitState &state, const std::string &partPath);

// The entry points on the toolkit's own state.
void ConvertStickyNote(MessageRecord *record, const char *workDir);
void ParseEmbeddedEml(MessageRecord *record, const char *workDir);
int ParseAttachmentList(MessageRecord *record, const char *value, const char *workDir);
void CopyIncludedAttachment(const char *partFile, const char *name);

} // namespace qp::toolkit
