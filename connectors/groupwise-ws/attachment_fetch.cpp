// Attachment data in chunks.
#include "connectors/groupwise-ws/attachment_fetch.h"

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/base64_lines.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/kit/keep_alive.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

constexpr std::size_t kChunkLineLimit = 1999;
constexpr std::size_t kTaskTextLimit = 250;

// Takes the line after a tag, where the stored layout puts the value. At the end of the file the
// old text stays; a tag that comes again replaces it, also from a later chunk, because one
// TaskTexts serves the whole fetch.
void keepTaskText(std::FILE *answer, std::string &into) {
    std::string line;
    if (!readAnswerLine(answer, kChunkLineLimit, line))
        return;
    if (line.size() > kTaskTextLimit)
        line.resize(kTaskTextLimit);
    into = line;
}

// Sends one request of the fetch, or offers the answer file for
// substitution under /CALTEST; copies the answer under the debug switches.
// Returns the HTTP status (200 for a substituted answer).
int requestChunk(GwsState &state, const ChunkFetch &fetch, std::int64_t offset) {
    int status = 200;
    // A substituted answer skips the request, and the preset 200 lets the caller go on as if the
    // server had answered. For a real request the status is taken from the transport, not from the
    // call's result.
    if (!offerAnswerSubstitution(state.switches, fetch.substitution, fetch.answerPath)) {
        (void)GwsSoapRequest(state, chunkBody(fetch, offset), fetch.method, fetch.answerPath);
        status = state.transport.gHTTPResponse;
    }
    // Copied before the caller looks at the status, so failed answers are kept too. The running
    // number in the state gives each copy its own name.
    if (state.switches.calDebug || state.switches.mailDebug) {
        const std::string copy =
            debugCopyPath(state, "att" + std::to_string(state.reading.attachmentCopies++) + ".gwdat");
        (void)com_fcopy(fetch.answerPath.c_str(), copy.c_str());
        if (fetch.embedded)
            com_Log("debug: copied embedded attachment to %s", copy.c_str());
        else
            com_Log("debug: copied attachment to %s", copy.c_str());
    }
    return status;
}

} // namespace

// Goes through the answer once and stops at the first part, so a code or task text counts only
// when it stands before it. An answer without a part, as a task gives, is read to its end.
ChunkAnswer readChunkAnswer(std::FILE *answer, std::FILE *out, bool plainTypography, TaskTexts *task) {
    ChunkAnswer result;
    std::string line;
    while (readAnswerLine(answer, kChunkLineLimit, line)) {
        if (startsWithNoCase(line, "<gwt:code")) {
            if (readAnswerLine(answer, kChunkLineLimit, line))
                result.code = std::atoi(line.c_str());
        } else if (startsWithNoCase(line, "<gwm:part")) {
            // Set for an empty element as well; the fetch then ends because nothing was decoded.
            result.hadPart = true;
            // An empty element ("<gwm:part/>") holds no text.
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "/>") == 0)
                break;
            // The decoder takes over the stream right behind the tag line. Decoded and written
            // bytes are kept apart because the fetch loop compares only the decoded ones with the
            // chunk size.
            const DecodedBase64 decoded = DecodeBase64Lines(answer, out, plainTypography);
            result.decoded = decoded.decoded;
            result.written = decoded.written;
            result.broken = decoded.broken;
            result.writeFailed = decoded.writeFailed;
            break;
        } else if (task) {
            if (startsWithNoCase(line, "<gwt:startDate>"))
                keepTaskText(answer, task->startDate);
            else if (startsWithNoCase(line, "<gwt:dueDate"))
                keepTaskText(answer, task->dueDate);
            else if (startsWithNoCase(line, "<gwt:assignedDate"))
                keepTaskText(answer, task->assignedDate);
            else if (startsWithNoCase(line, "<gwt:subject"))
                keepTaskText(answer, task->subject);
            else if (startsWithNoCase(line, "<gwt:displayName"))
                keepTaskText(answer, task->displayName);
            else if (startsWithNoCase(line, "<gwt:priority"))
                keepTaskText(answer, task->priority);
            else if (startsWithNoCase(line, "<gwt:taskPriority"))
                keepTaskText(answer, task->taskPriority);
        }
    }
    return result;
}

// Only the id is escaped; method and view go in as they are and must already be fit for XML. The
// length is the same for each chunk, the last one included.
std::string chunkBody(const ChunkFetch &fetch, std::int64_t offset) {
    return "<m:" + fetch.method + ">\n<id>" + escapedXml(fetch.id) + "</id>\n<view>" + fetch.view +
           "</view>\n<offset>" + std::to_string(offset) + "</offset>\n<length>" + std::to_string(kAttachmentChunk) +
           "</length>\n</m:" + fetch.method + ">\n";
}

// Reads nothing from the answer: a true result says only that the status was 200, and a GroupWise
// error code is left for the caller to find.
bool fetchWhole(GwsState &state, const ChunkFetch &fetch, int &httpStatus) {
    httpStatus = requestChunk(state, fetch, 0);
    return httpStatus == 200;
}

// Appends to `out`, which the caller opened and has to close. All chunks share one answer file, so
// each answer must be read and closed before the next request overwrites it.
FetchOutcome fetchAttachmentChunks(GwsState &state, const ChunkFetch &fetch, std::int64_t size, std::FILE *out,
                                   bool plainTypography, TaskTexts *task) {
    FetchOutcome outcome;
    std::int64_t nextKeepAlive = connector::clockSeconds() + connector::kKeepAliveSeconds;
    for (std::int64_t offset = 0;; offset += kAttachmentChunk) {
        // Set before the request, so every early return tells the caller where the fetch stopped.
        outcome.offset = offset;
        outcome.httpStatus = requestChunk(state, fetch, offset);
        if (outcome.httpStatus != 200) {
            outcome.requestFailed = true;
            return outcome;
        }
        // An answer file that cannot be opened counts as a failed request, although httpStatus is
        // 200 in that case.
        std::FILE *answer = std::fopen(fetch.answerPath.c_str(), "rb");
        if (!answer) {
            outcome.requestFailed = true;
            return outcome;
        }
        outcome.last = readChunkAnswer(answer, out, plainTypography, task);
        std::fclose(answer);
        outcome.written += outcome.last.written;
        outcome.broken = outcome.broken || outcome.last.broken;
        outcome.writeFailed = outcome.writeFailed || outcome.last.writeFailed;
        // Tested before the check for missing data, so an answer with an error code is reported by
        // its code.
        if (outcome.last.code != 0 || outcome.broken || outcome.writeFailed)
            return outcome;
        // With a size of 500,000, an empty answer at offset 400,000 is missing data. With a size
        // of exactly 400,000 the same answer is the normal end, and with an unknown size of 0 it
        // never counts as missing.
        if (!outcome.last.hadPart || outcome.last.decoded == 0) {
            // Data was due from here on.
            outcome.missingData = offset < size;
            return outcome;
        }
        // A size of 450,000 ends after the third chunk, since 600,000 lies beyond it. A size of
        // exactly 400,000 asks once more at 400,000 and ends on the empty answer.
        const std::int64_t next = offset + kAttachmentChunk;
        if (size > 0 ? next > size : outcome.last.decoded < kAttachmentChunk)
            return outcome;
        // Reached only when another chunk follows, so an attachment that fits into one chunk makes
        // no keep-alive call.
        if (connector::keepAliveDue(nextKeepAlive))
            connector::callKeepAlive(state.transport.statusCallback);
    }
}

} // namespace qp::gws
