// Transfer-encoded embedded messages: decoded into a work file, then parsed.
#include "toolkit/encoded_message.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "toolkit/header_parameters.h"
#include "toolkit/part_files.h"
#include "toolkit/rfc822_parser.h"

namespace qp::toolkit {

namespace {

// Whether the first line of the file that is not empty is a header line.
bool beginsWithHeaderLine(const std::string &path) {
    bool header = false;
    scanLines(path, [&](std::string_view piece, bool) {
        if (piece.empty())
            return true;
        header = isHeaderLine(piece);
        return false;
    });
    return header;
}

} // namespace

bool readEncodedMessage(ToolkitState &state, MessageInput &input, PartBodyRequest body, const std::string &path,
                        const std::string &workDir, EncodedMessageRead &read) {
    const bool base64 = !body.quotedPrintable;
    FileHandle out = openFile(path, "wb");
    if (!out) {
        com_Log("ParseMimeParts, Cannot open %s, errno=%d", path.c_str(), errno);
        return false;
    }
    body.output = out.get();
    body.kind = base64 ? 3 : PartAttachment;
    body.keepLineEnds = !base64; // the message's own line ends
    body.byteCount = 0;
    std::uint64_t size = 0;
    read.end = readPartBody(state, input, body, size);
    if (!closeWritten(out)) {
        com_Log("QP Error: cannot write %s", path.c_str());
        std::remove(path.c_str());
        return false;
    }
    if (base64) {
        std::vector<char> pathBuffer(path.begin(), path.end());
        pathBuffer.push_back('\0');
        if (size > 0 && com_convert_base64(pathBuffer.data(), workDir.c_str()) != 0)
            com_Log("QP Warning: the base64 data of an embedded message cannot be decoded; it is kept as stored");
    }
    read.isMessage = beginsWithHeaderLine(path);
    return true;
}

int parseMessageFile(ToolkitState &state, const std::string &path, MessageRecord &nested,
                     const std::string &workDir) {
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
        } else {
            ++state.NestingDepth; // as the nested call would have
            com_Log("ParseMimeParts, Cannot open %s, errno=%d", path.c_str(), errno);
        }
    }
    std::remove(path.c_str());
    state.lastReadEndedAtParent = endedAtParent;
    state.parentEnd = parentEnd;
    return result;
}

} // namespace qp::toolkit
