// The body line writer.
#include "connectors/mapi/body_line_writer.h"

#include "platform/mapi/property_tags.h"

namespace qp::exh {

namespace {

constexpr int kUtf8CodePage = 65001;
// The most continuation bytes one UTF-8 character has.
constexpr std::size_t kMaxContinuationBytes = 3;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool put(std::FILE *file, const char *bytes, std::size_t length) {
    return length == 0 || std::fwrite(bytes, 1, length, file) == length;
}

bool putLine(std::FILE *file, const char *bytes, std::size_t length) {
    return put(file, bytes, length) && put(file, "\r\n", 2);
}

// Folds a full line: the bytes before the last blank among the 40
// positions below the limit are written, the blank dropped; with no blank
// there, the first limit-40 bytes (back to a character's start in UTF-8).
bool fold(std::string &line, std::FILE *file, std::size_t limit, bool utf8) {
    const std::size_t lowest = limit > kFoldSearch ? limit - kFoldSearch : 0;
    for (std::size_t at = limit; at-- > lowest;) {
        if (line[at] == ' ') {
            const bool ok = putLine(file, line.data(), at);
            line.erase(0, at + 1);
            return ok;
        }
    }
    std::size_t cut = lowest;
    if (utf8) {
        std::size_t steps = 0;
        while (cut > 0 && steps < kMaxContinuationBytes && isContinuationByte(line[cut])) {
            --cut;
            ++steps;
        }
        if (isContinuationByte(line[cut]))
            cut = lowest; // no character start in reach: not UTF-8 after all
    }
    const bool ok = putLine(file, line.data(), cut);
    line.erase(0, cut);
    return ok;
}

} // namespace

std::size_t lineLimit(mapi::ULONG kind, int codePage) {
    return kind == mapi::PR_BODY_W && codePage <= kHighestFoldedCodePage ? kFoldedLineLimit : kLongLineLimit;
}

bool bodyIsUtf8(mapi::ULONG kind, int codePage) { return kind == mapi::PR_BODY_W || codePage == kUtf8CodePage; }

bool writeBodyChunk(std::string &line, std::FILE *file, const char *bytes, std::size_t length, mapi::ULONG kind,
                    int codePage, bool utf8) {
    const std::size_t limit = lineLimit(kind, codePage);
    bool ok = true;
    line.clear();
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            ok = putLine(file, line.data(), line.size()) && ok;
            line.clear();
            continue;
        }
        if (line.size() >= limit)
            ok = fold(line, file, limit, utf8) && ok;
        line += c;
    }
    ok = put(file, line.data(), line.size()) && ok;
    line.clear();
    return ok;
}

} // namespace qp::exh
