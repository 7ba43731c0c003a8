// What a connector's libcurl debug function shows of a transfer: the text
// of an information, header-in or header-out block as one log line, with
// every secret it holds (the values of Authorization, Proxy-Authorization
// and Cookie headers, the password of a URL's user part, the values of the cookies libcurl's cookie engine
// reports keeping, tokens and passwords of forms and queries) written as
// "*****", and the status of a received status line.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::connector {

// The first `limit` bytes of a block as a log text: without its final
// line feed, secrets masked (base/secret_text.h).
std::string curlTraceText(const char *data, std::size_t size, std::size_t limit);

// The status of a received header line that begins "HTTP/": the number
// after its first blank (0 when none follows). nullopt for other lines.
std::optional<int> statusOfStatusLine(std::string_view line);

// What a connector's libcurl debug function makes of one block: under
// `logged` (its /CURLDEBUG) one "curl debug: infotype=%d: ..." line, with
// the masked text of an information or header block (at most `limit`
// bytes of it) or the size of a data block.
struct CurlTrace {
    std::string text;          // the masked text ("" for a data block)
    std::optional<int> status; // the status of a received status line
};
CurlTrace traceCurlBlock(curl_infotype type, const char *data, std::size_t size, std::size_t limit, bool logged);

} // namespace qp::connector
