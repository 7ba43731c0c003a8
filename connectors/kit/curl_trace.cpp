// Trace texts of libcurl's debug function.
#include "connectors/kit/curl_trace.h"

#include <algorithm>
#include <cstdlib>

#include "base/database_text.h"
#include "base/secret_text.h"
#include "qp/com_log.h"

namespace qp::connector {

namespace {

// libcurl's cookie engine tells of each cookie it keeps with its value:
// 'Added cookie SID="value" for domain ...' (or "Replaced cookie").
void maskCookieValues(std::string &text) {
    // Only the text between the quotes is replaced, and both quotes must stand on the message's
    // own line. In 'Added cookie SID="abc"' the "=" is at 16 and the closing quote at 21, so 3
    // characters from 18 on give way to the mask.
    for (const char *start : {"Added cookie ", "Replaced cookie "}) {
        for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
            const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
            const std::size_t open = text.find("=\"", at);
            if (open == std::string::npos || open > lineEnd)
                continue;
            const std::size_t close = text.find('"', open + 2);
            if (close == std::string::npos || close > lineEnd)
                continue;
            text.replace(open + 2, close - open - 2, kSecretMask);
        }
    }
}

} // namespace

std::string curlTraceText(const char *data, std::size_t size, std::size_t limit) {
    // The block comes with a length and need not end in a null character; null data gives an empty
    // text.
    std::string text(data ? data : "", data ? std::min(size, limit) : 0);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    // libcurl names a redirect's target with the user and password it
    // sends there.
    text = withoutUrlPasswords(redactSecrets(text));
    maskCookieValues(text);
    return text;
}

// No value means the line is not a status line; 0 means it is one without a readable number.
// "HTTP/1.1 200 OK" has its first blank at 8 and gives 200.
std::optional<int> statusOfStatusLine(std::string_view line) {
    if (line.rfind("HTTP/", 0) != 0)
        return std::nullopt;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    return std::atoi(std::string(line.substr(blank + 1, 16)).c_str());
}

CurlTrace traceCurlBlock(curl_infotype type, const char *data, std::size_t size, std::size_t limit, bool logged) {
    CurlTrace trace;
    // Types above CURLINFO_HEADER_OUT are body and TLS data: at most their size is logged, never
    // their content, and the returned trace stays empty.
    if (type > CURLINFO_HEADER_OUT) {
        if (logged)
            com_Log("curl debug: infotype=%d: size=%d", static_cast<int>(type), static_cast<int>(size));
        return trace;
    }
    trace.text = curlTraceText(data, size, limit);
    if (logged)
        com_Log("curl debug: infotype=%d: %s", static_cast<int>(type), trace.text.c_str());
    // The status is read even when logging is off. It comes from the shortened text, so the limit
    // must leave room for it: a limit of 10 turns "HTTP/1.1 200" into "HTTP/1.1 2" and gives 2.
    if (type == CURLINFO_HEADER_IN)
        trace.status = statusOfStatusLine(trace.text);
    return trace;
}

} // namespace qp::connector
