// SoapRequest: envelope, memory or file, the busy server asked again.
#include "connectors/amz/soap_request.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/amz/ews_transport.h"
#include "connectors/amz/soap_envelope.h"
#include "connectors/kit/retry_wait.h"
#include "platform/message_box.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// Counts the characters fgets may take at once. A longer line is delivered in several pieces, each
// treated as a line.
constexpr std::size_t kAnswerLineLimit = 1000;
constexpr std::size_t kCopyPiece = 4098;
constexpr int kHexDumpLimit = 2048;
constexpr std::string_view kBusyFault = "The server cannot service";

// A file that is missing or cannot be deleted is ignored, as the request's result does not depend
// on it.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The envelope with the body file's bytes copied in, written to
// `soapPath`; false when a file cannot be opened or written.
bool writeEnvelopeFile(const std::string &head, const std::string &bodyFile, const std::string &tail,
                       const std::string &soapPath, long &size) {
    // Opened before the target, so a missing body file leaves an existing soap.xml untouched.
    std::FILE *body = std::fopen(bodyFile.c_str(), "rb");
    if (!body)
        return false;
    std::FILE *soap = std::fopen(soapPath.c_str(), "wb");
    if (!soap) {
        std::fclose(body);
        return false;
    }
    bool written = std::fwrite(head.data(), 1, head.size(), soap) == head.size();
    char piece[kCopyPiece];
    std::size_t count = 0;
    while (written && (count = std::fread(piece, 1, sizeof piece, body)) > 0)
        written = std::fwrite(piece, 1, count, soap) == count;
    // fread returns 0 at the end and on an error alike, so ferror is asked before the tail is
    // added; otherwise a half-read body would pass as complete.
    written = written && !std::ferror(body) && std::fwrite(tail.data(), 1, tail.size(), soap) == tail.size();
    size = std::ftell(soap);
    std::fclose(body);
    // The close comes first in the condition so that it runs even after a failed write. It also
    // flushes the buffer, so a full disk may show only here.
    return std::fclose(soap) == 0 && written;
}

bool readAnswerLine(std::FILE *file, std::string &line) {
    char buffer[kAnswerLineLimit + 1];
    if (!std::fgets(buffer, sizeof buffer, file))
        return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

void showBox(const std::string &text, const std::string &caption) {
    (void)platform::messageBoxes().show(text, caption, platform::MessageBoxButton::Ok);
}

} // namespace

// Expects the fault's text on the line after the one starting with "<faultstring", and returns ""
// if nothing follows. Without such a line the answer's last line is returned, and an empty answer
// gives "".
std::string failedAnswerText(std::FILE *answer) {
    std::string line, text;
    while (readAnswerLine(answer, line)) {
        text = line;
        if (startsWithNoCase(line, "<faultstring")) {
            text.clear();
            (void)readAnswerLine(answer, text);
            break;
        }
    }
    return text;
}

// A non-empty `bodyFile` selects the file route: its bytes are copied between head and tail,
// `body` is ignored and no delegate marker is replaced, so the file must hold finished XML.
int SoapRequest(AmzState &state, std::string_view operation, std::string_view attributes, std::string_view body,
                const std::string &responseFile, const std::string &bodyFile, const std::string &subject) {
    const AmzSwitches &sw = state.switches;
    TransportState &t = state.transport;
    const bool fromFile = !bodyFile.empty();
    const std::string soapPath = state.session.gWorkDir + "soap.xml";
    std::string envelope;
    long fileSize = 0;
    if (fromFile) {
        if (!writeEnvelopeFile(soapEnvelopeHead(state.session, operation, attributes), bodyFile,
                               soapEnvelopeTail(operation), soapPath, fileSize))
            return 0;
        if (sw.curlDebug)
            com_Log("curl debug: Soap post data length: %ld", fileSize);
        if (sw.xCurlDebug)
            showBox(soapPath, "save soap file");
    } else {
        envelope = soapEnvelopeHead(state.session, operation, attributes) +
                   replaceDelegateMarker(body, state.session.gDelegateMailbox) + soapEnvelopeTail(operation);
        if (sw.curlDebug)
            com_Log("curl debug: Soap post data:\n%s\n", envelope.c_str());
        // At most the first 2,048 bytes are dumped, however long the envelope is.
        if (sw.xCurlDebug)
            com_HexDump("soap request", envelope.data(),
                        static_cast<int>(std::min<std::size_t>(envelope.size(), kHexDumpLimit)));
    }

    // Each pass either returns or, for a busy server, goes round again with the same envelope, so
    // there are at most kBusyRetries + 1 posts.
    for (int retry = 1;; ++retry) {
        const int posted =
            fromFile ? DoPostFile(state, soapPath, responseFile, subject) : DoPost(state, envelope, responseFile);
        if (sw.curlDebug)
            com_Log("curl debug: Return from DoPost=%d, gHTTPResponse=%d", posted, t.gHTTPResponse);
        if (sw.xCurlDebug)
            showBox(responseFile, "Save Soap XML output now");
        const int status = t.gHTTPResponse;
        // Only status 200 ends in success, and then the transport's own result is passed on.
        if (status == 200) {
            if (fromFile)
                removeFile(soapPath);
            return posted;
        }
        // With no answer file to search for a fault, the request id is all that can be logged.
        std::FILE *answer = std::fopen(responseFile.c_str(), "r");
        if (!answer) {
            com_Log("%s", t.gRequestId.c_str());
            return 0;
        }
        const std::string fault = failedAnswerText(answer);
        std::fclose(answer);
        // Status 504 counts as busy whatever the answer says, since a gateway's timeout need not
        // carry the fault text.
        const bool busy = startsWithNoCase(fault, kBusyFault) || status == 504;
        if (busy && retry <= kBusyRetries) {
            // The pause grows with each pass: one second after the first busy answer, two after
            // the second.
            connector::sleepOnClock(retry * 1000);
            continue;
        }
        // Reached with `busy` set only once the retries are used up. After any other failure
        // soap.xml stays in the work directory until a later request overwrites it.
        if (busy && fromFile)
            removeFile(soapPath);
        com_Log("QP Warning: http error=%d, faultstring=%s, %s", status, fault.c_str(), t.gRequestId.c_str());
        return 0;
    }
}

} // namespace qp::amz
