// The checks of HTML parts, over line scans of files or texts.
#include "toolkit/html_part_checks.h"

#include "toolkit/text_scan.h"

namespace qp::toolkit {

// Scans HTML line by line for a few fixed patterns and builds the lines written around or from
// such text. Each scanning function hands the scan a handler that gets a line in pieces and
// returns false once the answer is settled, true to go on. The pattern searches carry a partial
// match from one piece to the next, so they are reset at each line end to keep a match from
// spanning two lines.
bool hasBrokenHtmlLine(const LineScan &scan) {
    bool broken = false;
    LinePatternSearch search("????", false);
    scan([&](std::string_view piece, bool lineEnds) {
        if (search.feed(piece)) {
            broken = true;
            return false;
        }
        if (lineEnds)
            search.reset();
        return true;
    });
    return broken;
}

std::string htmlMetaCharset(const LineScan &scan) {
    std::string found;
    LinePatternSearch http("<meta http", true), charsetTag("<meta charset", true);
    std::string line;
    scan([&](std::string_view piece, bool lineEnds) {
        // Keep the start of the line (where a meta tag of a head is) to read
        // its charset; the tests themselves see every piece.
        if (line.size() < 64 * 1024)
            line.append(piece.substr(0, 64 * 1024 - line.size()));
        bool httpTag = http.feed(piece);
        bool charsetOnly = charsetTag.feed(piece); // both searches see every piece
        if (httpTag || charsetOnly) {
            std::size_t at = findNoCase(line, "charset=");
            if (at != std::string::npos) {
                std::string_view value = std::string_view(line).substr(at + 8, 30);
                if (!value.empty() && value.front() == '"')
                    value.remove_prefix(1);
                // The value ends at the closing quote or bracket: both charset="utf-8"> and
                // charset=utf-8"> give utf-8.
                std::size_t stop = value.find_first_of("\">");
                if (stop != std::string_view::npos)
                    value = value.substr(0, stop);
                if (!equalsNoCase(value, "unicode") && !equalsNoCase(value, "utf-16"))
                    found.assign(value);
            }
            // The first matching tag settles the answer even when it yields no charset; later meta
            // tags are not read.
            return false;
        }
        if (lineEnds) {
            line.clear();
            http.reset();
            charsetTag.reset();
        }
        return true;
    });
    return found;
}

HtmlStart htmlStartOf(const LineScan &scan) {
    HtmlStart start;
    bool firstLineDone = false;
    LinePatternSearch element("<html", true);
    scan([&](std::string_view piece, bool lineEnds) {
        // Appending comes before the search, so the piece that holds <html and stops the scan is
        // still kept in firstLine.
        if (!firstLineDone && start.firstLine.size() < 4096)
            start.firstLine.append(piece.substr(0, 4096 - start.firstLine.size()));
        firstLineDone = firstLineDone || lineEnds;
        if (element.feed(piece)) {
            start.htmlElement = true;
            return false;
        }
        if (lineEnds)
            element.reset();
        return true;
    });
    return start;
}

std::string metaLineToAdd(std::string_view charset, const HtmlStart &start) {
    std::string meta = "<META http-equiv=\"Content-Type\" content=\"text/html; charset=";
    meta += charset;
    meta += "\">";
    // The match is exact, case and charset included, so a META line naming another charset does
    // not count and a new one goes in front.
    if (start.firstLine == meta || start.firstLine == "<html>" + meta)
        return "";
    if (!start.htmlElement)
        meta = "<html>" + meta;
    meta += "\r\n";
    return meta;
}

std::string preformattedLine(std::string_view piece, bool lineEnds) {
    std::string out;
    out.reserve(piece.size() + 2);
    for (char c : piece) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    // A long line may come in several pieces; only its last one gets the line break.
    if (lineEnds)
        out += "\r\n";
    return out;
}

} // namespace qp::toolkit
