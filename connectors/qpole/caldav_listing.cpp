// Item names of a CalDAV listing page.
#include "connectors/qpole/caldav_listing.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "qp/com_log.h"

namespace qp::qpole {

namespace {

constexpr std::string_view kAnchor = "a href=\"/sabre/caldav.php/calendars/";
constexpr std::string_view kItemEnd = ".ics?";
constexpr std::size_t kPieceBytes = 64 * 1024;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A case-blind matcher of one fixed text over a stream of bytes.
class StreamMatch {
public:
    explicit StreamMatch(std::string_view text) : text_(text), fallback_(text.size(), 0) {
        for (std::size_t i = 1, k = 0; i < text_.size(); ++i) {
            while (k > 0 && lower(text_[i]) != lower(text_[k]))
                k = fallback_[k - 1];
            if (lower(text_[i]) == lower(text_[k]))
                ++k;
            fallback_[i] = k;
        }
    }
    // Takes the next byte; true when it completes the text.
    bool take(char c) {
        const char l = lower(c);
        while (matched_ > 0 && l != lower(text_[matched_]))
            matched_ = fallback_[matched_ - 1];
        if (l == lower(text_[matched_]))
            ++matched_;
        if (matched_ == text_.size()) {
            matched_ = 0; // the next search begins after this match
            return true;
        }
        return false;
    }
    void reset() { matched_ = 0; }

private:
    std::string_view text_;
    std::vector<std::size_t> fallback_;
    std::size_t matched_ = 0;
};

} // namespace

bool isCalDavListingPage(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    char head[kListingProbeBytes];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    return findNoCase(std::string_view(head, got), "doctype html") != std::string_view::npos;
}

int extractCalDavIcsNames(std::FILE *page, std::FILE *list) {
    StreamMatch anchor(kAnchor);
    StreamMatch itemEnd(kItemEnd);
    bool inAnchor = false; // an anchor was found; its ".ics?" is looked for
    std::string segment;   // the bytes after the last '/' (at most the name's limit and the end text)
    bool segmentCut = false;
    int names = 0;
    std::vector<char> piece(kPieceBytes);
    std::size_t got = 0;
    while ((got = std::fread(piece.data(), 1, piece.size(), page)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            const char c = piece[i];
            if (!inAnchor) {
                if (anchor.take(c)) {
                    inAnchor = true;
                    itemEnd.reset();
                    segment.clear();
                    segmentCut = false;
                }
                continue;
            }
            if (c == '/') {
                segment.clear();
                segmentCut = false;
            } else if (segment.size() < kMaxCalDavItemName + kItemEnd.size()) {
                segment += c;
            } else {
                segmentCut = true;
            }
            if (!itemEnd.take(c))
                continue;
            // The name is the segment up to the '?' that ended it; a segment
            // longer than the limit keeps its first 999 bytes.
            std::string name = segmentCut ? segment : segment.substr(0, segment.size() - 1);
            if (name.size() > kMaxCalDavItemName)
                name.resize(kMaxCalDavItemName);
            // A name that would break the list's lines is no item name.
            if (!name.empty() && name.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
                if (std::fprintf(list, "%s\n", name.c_str()) < 0)
                    return -1;
                ++names;
            }
            inAnchor = false;
            anchor.reset();
        }
    }
    return names;
}

int ExtractCalDavIcsList(const std::string &path, const std::string &listPath) {
    FileHandle page = openFile(path, "rb");
    if (!page)
        return 0;
    if (std::fgetc(page.get()) == EOF)
        return 0;
    std::rewind(page.get());
    FileHandle list = openFile(listPath, "wb");
    if (!list) {
        com_Log("QP Warning: cannot create the CalDAV list %s: %s", listPath.c_str(), std::strerror(errno));
        return -1;
    }
    const int names = extractCalDavIcsNames(page.get(), list.get());
    if (names < 0 || std::fclose(list.release()) != 0) {
        com_Log("QP Warning: cannot write the CalDAV list %s: %s", listPath.c_str(), std::strerror(errno));
        return -1;
    }
    return names;
}

} // namespace qp::qpole
