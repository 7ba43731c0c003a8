// Transfer-encoded embedded messages: decoded into a file while read, then
// parsed from it.
#include "toolkit/encoded_message.h"

#include <cerrno>
#include <cstdio>

#include "base/system_reason.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "toolkit/header_parameters.h"
#include "toolkit/part_body_decoder.h"
#include "toolkit/part_files.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

constexpr std::size_t kPartNameLimit = 500;

} // namespace

bool readEncodedMessage(ToolkitState &state, MessageInput &input, PartBodyRequest body, const std::string &path,
                        EncodedMessageRead &read) {
    const bool base64 = !body.quotedPrintable;
    FileHandle out = openFile(path, "wb");
    if (!out) {
        com_Log("ParseMimeParts, Cannot open %s, errno=%d", path.c_str(), errno);
        return false;
    }
    // Base64 is decoded on the way into the file (a body that does not look
    // like Base64 is kept as it stands), and the first line is tested as it
    // passes.
    PartBodySteps steps;
    steps.base64 = base64;
    steps.firstLineTest = true;
    PartBodyDecoder decoder(out.get(), steps, "");
    body.output = nullptr;
    body.decoder = &decoder;
    body.kind = base64 ? 3 : PartAttachment;
    body.keepLineEnds = !base64; // the message's own line ends
    body.byteCount = 0;
    std::uint64_t size = 0;
    read.end = readPartBody(state, input, body, size);
    const bool decoded = decoder.finish("");
    const bool written = closeWritten(out);
    const int writeError = errno;
    if (!written || !decoded) {
        com_Log("QP Error: cannot write %s", pathReason(path, writeError).c_str());
        std::remove(path.c_str());
        return false;
    }
    read.isMessage = decoder.beginsWithHeaderLine();
    return true;
}

namespace {

// Parses the message in the file `path` into `nested` and removes the file.
int parseMessageFile(ToolkitState &state, const std::string &path, MessageRecord &nested, const std::string &workDir) {
    // The nested parse reads bodies of its own; the caller's reading ended
    // where these flags say.
    const bool endedAtParent = state.lastReadEndedAtParent;
    const int parentEnd = state.parentEnd;
    int result = -101;
    {
        FileHandle file = openFile(path, "rb");
        if (file) {
            MessageInput input(file.get(), state.inputChunkSize);
            result = parseMessage(state, input, &nested, workDir, {}, false);
            --state.NestingDepth;
        } else {
            com_Log("ParseMimeParts, Cannot open %s, errno=%d", path.c_str(), errno);
        }
    }
    std::remove(path.c_str());
    state.lastReadEndedAtParent = endedAtParent;
    state.parentEnd = parentEnd;
    return result;
}

} // namespace

int addEncodedMessagePart(ToolkitState &state, MessageRecord &record, int index, const std::string &path,
                          std::string_view name, const EncodedMessageRead &read, const std::string &workDir) {
    if (index >= RecordPartSlots || com_AllocPart(&record) != 1 || !record.Parts[index]) {
        std::remove(path.c_str());
        com_Log("debug: com_AllocPart is false!");
        return -101;
    }
    PartRecord &part = *record.Parts[index];
    record.Fields.PartCount = index + 1;
    if (!read.isMessage) {
        // What the encoding held is no message: it is kept as it is.
        com_Log("QP Warning: a message/rfc822 part holds no message; it is kept as the attachment Message.eml");
        part.Kind = PartAttachment;
        qp::record::setText(part.Name, "Message.eml");
        part.Size = sizeField(fileLength(path));
        return 0;
    }
    ++state.EmbeddedMessageCount;
    part.Kind = PartEmbedded;
    qp::record::setText(part.Name, utf8Head(name, kPartNameLimit));
    if (com_AllocSubMsg(&record, index) != 1 || !part.SubMessage) {
        std::remove(path.c_str());
        return -101;
    }
    return parseMessageFile(state, path, *part.SubMessage, workDir) == -101 ? -101 : 0;
}

} // namespace qp::toolkit
