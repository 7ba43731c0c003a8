// The transfers' debug trace, with secrets kept out of the log.
#include "engine/services/transfer_trace.h"

#include <cstdlib>

#include "engine/services/transfer_state.h"

namespace qp::engine {

namespace {

constexpr std::size_t kEmptyBlockLimit = 256;

} // namespace

extern "C" int TransferDebugCallback(CURL *, curl_infotype infoType, char *data, std::size_t size, void *statePointer) {
    auto *state = static_cast<TransferState *>(statePointer);
    if (!state)
        return 0;
    std::size_t limit = size == 0 ? kEmptyBlockLimit : kTraceTextLimit;
    std::size_t length = 0;
    // The block libcurl passes has no closing NUL, so size has to bound the scan; a NUL inside a
    // binary block ends the text early.
    while (data && length < size && length < limit && data[length] != '\0')
        ++length;
    std::string text(data ? data : "", length);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Done before the /CURLDEBUG test below, so the status is recorded even when nothing is
    // logged. "HTTP/1.1 404 Not Found" gives 404, the number after the first blank; a later status
    // line, such as the one after a redirect, overwrites it.
    if (infoType == CURLINFO_HEADER_IN && text.rfind("HTTP/", 0) == 0) {
        std::size_t blank = text.find(' ');
        state->lastHttpStatus = blank == std::string::npos ? 0 : std::atoi(text.c_str() + blank + 1);
    }
    ServiceLog *log = state->trace.log;
    if (!state->trace.curlDebug || !log)
        return 0;
    std::string shown = redactSecrets(text);
    log->format("curl debug: infotype=%d: %s", static_cast<int>(infoType), shown.c_str());
    if (infoType >= CURLINFO_DATA_IN || size >= kTraceTextLimit)
        log->format("curl debug: infotype=%d: size=%d", static_cast<int>(infoType), static_cast<int>(length));
    return 0;
}

} // namespace qp::engine
