// Trace texts of libcurl's debug function.
#include "connectors/kit/curl_trace.h"

#include <algorithm>
#include <cstdlib>

#include "base/secret_text.h"

namespace qp::connector {

std::string curlTraceText(const char *data, std::size_t size, std::size_t limit) {
    std::string text(data ? data : "", data ? std::min(size, limit) : 0);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return redactSecrets(text);
}

std::optional<int> statusOfStatusLine(std::string_view line) {
    if (line.rfind("HTTP/", 0) != 0)
        return std::nullopt;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    return std::atoi(std::string(line.substr(blank + 1, 16)).c_str());
}

} // namespace qp::connector
