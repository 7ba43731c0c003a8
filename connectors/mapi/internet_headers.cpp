// The "Internet Headers.txt" part of a mail item.
#include "connectors/mapi/internet_headers.h"

#include "base/ascii.h"

namespace qp::exh {

namespace {

// Loads transport headers from a stream and filters them into a header block. readHeaders collects
// the raw text; rewriteHeaders then makes one pass over it, dropping Content-Type lines, picking
// up the sender's address on the way and counting the bytes of the lines it keeps.
constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kFrom = "From: ";

// The value with every double quote removed and the blanks around it
// trimmed.
std::string withoutQuotes(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != '"')
            out += c;
    const std::size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = out.find_last_not_of(" \t");
    return out.substr(first, last - first + 1);
}

// The address a "From: " line names, "" when it names none.
std::string fromAddress(std::string_view line) {
    const std::string_view value = line.substr(kFrom.size());
    const std::size_t open = value.find('<');
    if (open != std::string_view::npos) {
        const std::size_t close = value.find('>', open + 1);
        // Without a closing ">" the rest of the line is taken, as npos for the count means up to
        // the end.
        return std::string(value.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
    }
    if (value.find('@') != std::string_view::npos)
        return withoutQuotes(value);
    return {};
}

} // namespace

bool readHeaders(com::IStream *stream, std::vector<char> &buffer, std::string &headers) {
    headers.clear();
    if (!stream)
        return false;
    if (buffer.size() < kHeaderChunkSize)
        buffer.resize(kHeaderChunkSize);
    for (bool first = true;; first = false) {
        com::ULONG got = 0;
        // A failure after the first chunk still returns true, with the headers read so far kept.
        if (com::FAILED(stream->Read(buffer.data(), com::ULONG(kHeaderChunkSize), &got)))
            return !first;
        headers.append(buffer.data(), got);
        // 20000 bytes take two reads, of 16384 and 3616; exactly 16384 bytes take a second read
        // that gets 0.
        if (got < kHeaderChunkSize)
            return true;
    }
}

HeaderRewrite rewriteHeaders(std::string_view headers, bool findSender, std::FILE *out, bool &wrote) {
    HeaderRewrite result;
    wrote = true;
    bool dropNext = false;
    std::size_t at = 0;
    while (at < headers.size()) {
        // One line as a reader of kHeaderLineLimit-character lines sees it.
        std::size_t end = headers.find('\n', at);
        const std::size_t limit = kHeaderLineLimit - 1;
        std::size_t next = 0;
        if (end == std::string_view::npos)
            end = headers.size();
        // A line of 4500 characters gives pieces of 1999, 1999 and 502, each put through the tests
        // below as a line of its own. Here next equals end, because there is no line feed to step
        // over.
        if (end - at > limit) {
            end = at + limit;
            next = end;
        } else {
            next = end + 1;
        }
        std::string_view line = headers.substr(at, end - at);
        at = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break; // the end of the header block
        // Stands after the empty-line test, so an empty line ends the block even when a line is
        // still due to be dropped.
        if (dropNext) {
            dropNext = false;
            continue;
        }
        if (line.size() >= kContentType.size() && equalsNoCase(line.substr(0, kContentType.size()), kContentType)) {
            dropNext = line.find(';') != std::string_view::npos;
            continue;
        }
        if (findSender && result.senderAddress.empty() && line.substr(0, kFrom.size()) == kFrom)
            result.senderAddress = fromAddress(line);
        if (out && (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fputs("\r\n", out) < 0))
            wrote = false;
        // Counts the CR LF too, and does so even when out is null or a write failed: "Subject: hi"
        // adds 13.
        result.total += line.size() + 2;
    }
    return result;
}

} // namespace qp::exh
