// The server's hierarchy delimiter and personal namespace.
#include "connectors/imap/server_layout.h"

#include "base/ascii.h"

namespace qp::imap {

namespace {

constexpr std::size_t kDelimiterLimit = 15;
constexpr std::size_t kNamespaceLimit = 127;

} // namespace

// For `* LIST () "/" ""` the first quoted text gives "/"; with NIL in its place the first quoted
// text is the empty name, which yields nullopt.
std::optional<std::string> delimiterFromListing(std::string_view line) {
    const std::size_t open = line.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::size_t close = line.find('"', open + 1);
    // Without a closing quote the rest of the line counts, still cut at the limit.
    if (close == std::string_view::npos)
        close = line.size();
    std::string delimiter(line.substr(open + 1, std::min(close - open - 1, kDelimiterLimit)));
    if (delimiter == "\\\\")
        delimiter = "\\";
    if (delimiter.empty())
        return std::nullopt;
    return delimiter;
}

NamespaceReading readNamespaceLine(std::string_view line) {
    NamespaceReading reading;
    const std::size_t at = findNoCase(line, "* NAMESPACE");
    if (at == std::string_view::npos)
        return reading;
    // "* NAMESPACE" has 11 characters and the space after it makes 12; a shorter line gives an
    // empty rest and so ends in stop.
    const std::string_view rest = line.size() > at + 12 ? line.substr(at + 12) : std::string_view();
    if (startsWithNoCase(rest, "NIL") || rest.rfind("((\"", 0) != 0) {
        reading.stop = true;
        return reading;
    }
    std::string_view prefix = rest.substr(3);
    // A missing closing quote makes find return npos, so the minimum falls back to the limit.
    prefix = prefix.substr(0, std::min(prefix.find('"'), kNamespaceLimit));
    reading.prefix = std::string(prefix);
    return reading;
}

} // namespace qp::imap
