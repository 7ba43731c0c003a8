// Embedded messages that were sent transfer-encoded. RFC 2046 allows only
// 7bit, 8bit and binary for a message/rfc822 body, but some mailers send it
// in base64 or quoted-printable; read as it stands, the user would see the
// encoded text instead of the message. Such a body is decoded into a file
// while it is read, and the message parsed from there.
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/message_input.h"
#include "toolkit/part_body_reader.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// How reading an encoded embedded message went.
struct EncodedMessageRead {
    int end = PartEndInputEnd; // how its body ended (a PartEnd); the parent-boundary
                               // flags of the state tell as after readPartBody
    bool isMessage = false;    // the decoded body begins with a header line
};

// Reads the body that `body` describes (its boundaries; quotedPrintable for
// a quoted-printable body, else base64) from `input` into the file `path`,
// decoding it on the way (base64 that does not look like base64 is kept as
// it stands). The caller parses `path` as a message when isMessage is set,
// and keeps it as an attachment otherwise. False, with a log line, when the
// file cannot be written.
bool readEncodedMessage(ToolkitState &state, MessageInput &input, PartBodyRequest body, const std::string &path,
                        EncodedMessageRead &read);

// Adds part `index` of `record` for what readEncodedMessage decoded into
// `path`: when it is a message, an embedded message named `name` whose
// nested record it is parsed into (as a message nested below the current
// one; the file is removed); otherwise the attachment "Message.eml" that
// holds the decoded data, with a "QP Warning:" line. Keeps the state's
// parent-boundary flags as the reading left them. Returns 0, or -101 when
// the part cannot be allocated or the nested message cannot be parsed.
int addEncodedMessagePart(ToolkitState &state, MessageRecord &record, int index, const std::string &path,
                          std::string_view name, const EncodedMessageRead &read, const std::string &workDir);

} // namespace qp::toolkit
