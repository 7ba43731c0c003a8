// Following detach notices to the copies they name.
#include "connectors/trf/detach_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/ascii.h"

namespace qp::trf {

namespace {

// A notice is short; a part longer than this is no notice.
constexpr std::size_t NoticeReadLimit = 8192;

constexpr std::string_view NoticeStart = "This attachment, originally named";
constexpr std::string_view CopiedLine = "It has been copied to:";

// Splits off at most `count` lines without copying: the views point into `text`, which must
// outlive them. A final line break adds no empty line, so "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> firstLines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    while (lines.size() < count && !text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The text with the entities the engine writes into a notice decoded.
std::string withEntitiesDecoded(std::string_view text) {
    static const struct {
        std::string_view entity, character;
    } entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}};
    std::string out;
    // One pass from left to right, and decoded text is not looked at again: "&amp;lt;" becomes
    // "&lt;", not "<". An "&" that starts no listed entity is copied as it stands.
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto &e : entities)
            if (text.substr(at, e.entity.size()) == e.entity) {
                out += e.character;
                at += e.entity.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

// The text of a link line "<BR><A HREF="...">TEXT</A><BR>".
std::optional<std::string> linkText(std::string_view line) {
    std::size_t anchor = findNoCase(line, "<A HREF=");
    if (anchor == std::string_view::npos)
        return std::nullopt;
    // Searching from the anchor skips the ">" of the line break tag before it. When there is none,
    // npos is carried into `close`, so one test covers both failures.
    std::size_t open = line.find('>', anchor);
    std::size_t close = open == std::string_view::npos ? open : findNoCase(line, "</A>", open);
    if (close == std::string_view::npos)
        return std::nullopt;
    return withEntitiesDecoded(line.substr(open + 1, close - open - 1));
}

} // namespace

std::optional<std::string> detachedCopyPath(std::string_view partName, std::string_view notice) {
    const bool html = findNoCase(partName, ".htm") != std::string_view::npos;
    const bool text = findNoCase(partName, ".txt") != std::string_view::npos;
    if (!html && !text)
        return std::nullopt;
    auto lines = firstLines(notice, 4);
    // The line count is tested first, since the indexes 2 and 3 below rely on it. The second line
    // is not looked at.
    if (lines.size() < 4 || !lines[0].starts_with(NoticeStart) || lines[2].find(CopiedLine) == std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> path = linkText(lines[3]);
    // The bare line counts as a path only for a ".txt" name; an ".htm" notice without a link names
    // no copy.
    if (!path && text)
        path = std::string(lines[3]);
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

FileHandle openPartForSearch(const std::string &partPath, std::string_view partName) {
    FileHandle part = openFile(partPath, "rb");
    if (!part)
        return part;
    std::string head(NoticeReadLimit, '\0');
    // Cut to the bytes really read, so a short or empty part leaves no NUL padding in the text
    // that is examined.
    head.resize(std::fread(head.data(), 1, head.size(), part.get()));
    // The same handle is returned on the fallback paths below, and its reader must start at the
    // first byte.
    std::rewind(part.get());
    auto copy = detachedCopyPath(partName, head);
    if (!copy)
        return part;
    // Opened without following a link and without waiting on a FIFO, then
    // judged by what was opened.
    int fd = ::open(copy->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return part;
    struct stat status {};
    // Asking the open descriptor rather than the path means the file judged is the file read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return part;
    }
    FileHandle copied(::fdopen(fd, "rb"));
    // Once fdopen succeeds the stream owns the descriptor; only when it fails must the descriptor
    // be closed by hand.
    if (!copied) {
        ::close(fd);
        return part;
    }
    return copied;
}

} // namespace qp::trf
