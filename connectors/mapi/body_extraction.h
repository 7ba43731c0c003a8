// The body parts of a mail item: an RTF body turned into an "HTML Part"
// (or kept as the attachment "Message.rtf" under /RTFATTACH), the HTML body
// as an "HTML Part", and the text body as "Message Text", each streamed from
// MAPI in 16,384-byte chunks through the body line writer into its part
// file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

// The size of one read of a body stream.
inline constexpr std::size_t kBodyChunkSize = 16384;

// The work files of the body extraction (in the work folder).
std::string uncompressedRtfPath(const std::string &workDir);

// Writes the report text of a report item into its body part (plain line
// ends); false when it could not be written.
using ReportTextWriter = std::function<bool(std::FILE *)>;

enum class BodyResult {
    Done = 0,
    // A body property could not be opened or read: the item is abandoned.
    Abandoned = 1,
    // A part file could not be made or written (the reader's failure 10).
    PartFileFailed = 10,
};

// One body part of `kind` (a body property tag) read from `stream` (none:
// an empty body) in 16,384-byte chunks into the next part of `record`: an
// "HTML Part" for the HTML kinds, with its UTF-7 runs decoded and a META
// line when it names no charset, else "Message Text". A PR_HTML stream is
// UTF-16 when it begins with the byte-order mark or its first bytes
// alternate with zeros, and is then written as UTF-8.
BodyResult addBodyPart(ExhState &state, MessageRecord &record, mapi::IStream *stream, mapi::ULONG kind,
                       const std::string &workDir, const ReportTextWriter &report = {});

// Appends the body parts of `message` to `record` (whose PartCount it sets
// to 0 first); part files go into `workDir` (ending in "/"). `report`, for
// a report item, appends its report text to the first body part, which is
// then the only one.
BodyResult extractBodies(ExhState &state, MessageRecord &record, mapi::IMessage *message, const std::string &workDir,
                         const ReportTextWriter &report = {});

} // namespace qp::exh
