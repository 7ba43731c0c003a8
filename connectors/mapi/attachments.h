// The attachment reader: every attachment of a MAPI message into a part of
// the record. Files are copied in 16,384-byte reads straight into their
// part files; embedded messages become nested records or .msg files; a
// whole message in MIME form ("smime.p7m", an unnamed multipart
// attachment) is parsed into the record; "message.rtf" becomes an HTML
// body; an OLE object is reduced to its contents.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The size of one read of an attachment stream.
inline constexpr std::size_t kAttachmentChunkSize = 16384;
// How often a long copy calls the keep-alive, in milliseconds.
inline constexpr std::uint64_t kKeepAliveMilliseconds = 60000;
// How deep embedded messages nest; one deeper is left out, so a damaged
// store that holds a message inside itself cannot recurse without end.
inline constexpr int kMaxEmbeddingDepth = 32;
// How many bytes of a message-file attachment are searched for header
// names.
inline constexpr std::size_t kHeaderSearchBytes = 2000;
// The work file a message-file attachment is parsed from.
inline constexpr const char *kMessageScratchName = "emlfile.tmp";

// How the reader treats embedded and hidden attachments.
struct AttachmentReadMode {
    // Embedded messages become nested records (PartKind 14); otherwise
    // "Outlook Message.msg" attachments.
    bool nested = true;
    // Hidden attachments without a content id are skipped (calendar items).
    bool skipHidden = false;
    // How deep the message being read is nested (0: the item itself).
    int depth = 0;
};

// Appends a part for each attachment of `message` (at most 495) to
// `record`; part files go into `workDir` (ending in "/"). Failures of one
// attachment are logged and that attachment skipped; a failed OpenAttach
// or a full record ends the loop.
void readAttachments(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                     const AttachmentReadMode &mode);

// Parses the message in MIME form at `path` (a part file not yet in the
// record) into `record` through the toolkit's parser: the record's parts
// are freed first (its recipients too, which the message's header lines
// give again), and every "Internet Headers.txt" part the parse leaves is
// marked removed. Returns the parser's result; on any but 0 the message's
// bytes are moved to the record's next part file, named in `kept` (empty
// when they could not be kept).
int parseMessageAttachment(MessageRecord &record, const std::string &path, const std::string &workDir,
                           std::string &kept);

// Copies `stream` into `file` in reads of kAttachmentChunkSize bytes until
// a read gives no bytes or fails; a short write ends the copy. Once a
// minute of platform::clock() the logon's StatusCallback hears
// "keepalive" for `record`. `bitmap` tells whether the data begins with
// "BM". False when a write failed.
bool copyAttachmentStream(ExhState &state, MessageRecord &record, com::IStream *stream, std::FILE *file, bool &bitmap);

} // namespace qp::exh
