/*
 * Parses XML data files one line at a time with plain string searches instead of an XML parser. A
 * caller reads a line, may strip its tabs, and passes it to the text, date or attribute functions,
 * which work on that line alone. The exception is element text in CDATA, which can pull further
 * lines from the same stream, so the caller's next read starts after the last line the text used.
 * Apart from that stream position no state is kept between calls.
 */
#include "connectors/imap/worldclient_xml.h"

#include <cstdlib>

#include "base/ascii.h"
#include "qp/com_utils.h"

namespace qp::imap {

// The line is gathered in pieces because fgets stops at a full buffer, so only a piece ending in
// LF finishes it. A last line without LF is still returned as true; an empty line is true as well,
// with `line` empty.
bool readWorldClientLine(std::FILE *file, std::string &line) {
    line.clear();
    char piece[4096];
    bool any = false;
    while (std::fgets(piece, sizeof piece, file)) {
        any = true;
        line += piece;
        if (!line.empty() && line.back() == '\n')
            break;
    }
    if (!any)
        return false;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The result points into the caller's storage and lives no longer than that. A line of nothing but
// TABs gives an empty view; leading blanks stay.
std::string_view withoutLeadingTabs(std::string_view line) {
    const std::size_t first = line.find_first_not_of('\t');
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Bytes from 0x80 up become two: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

namespace {

constexpr std::string_view kCdataEnd = "]]>";
constexpr std::string_view kCdataStart = "<![CDATA[";

// Takes the text of CDATA sections from `raw` (what follows the first
// section's "CDATA[") into `out`, up to the "]]>" that ends them; a section
// that starts right after ("]]]]><![CDATA[>" carries a "]]>" inside a text)
// goes on with the same text. True when the text ended.
bool takeCdata(std::string_view raw, std::string &out, std::size_t limit) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = raw.find(kCdataEnd, at);
        const std::string_view piece = raw.substr(at, end == std::string_view::npos ? raw.npos : end - at);
        // The check keeps `limit - out.size()` from wrapping below zero. Past the limit the scan
        // still runs on, so the true end of the text is found even when its tail is dropped.
        if (out.size() < limit)
            out.append(piece.substr(0, limit - out.size()));
        if (end == std::string_view::npos)
            return false;
        at = end + kCdataEnd.size();
        // For `a]]]]><![CDATA[>b]]>` the first piece is `a]]`, the second `>b`, and together they
        // give `a]]>b`.
        if (raw.substr(at, kCdataStart.size()) != kCdataStart)
            return true;
        at += kCdataStart.size();
    }
}

} // namespace

std::string ReadXmlElementText(std::string_view line, std::size_t limit, std::FILE *file, bool utf8) {
    std::string text;
    const std::size_t cdata = line.find("CDATA[");
    if (cdata != std::string_view::npos) {
        // The section's lines are gathered until the text ends among them
        // (an end marker that a section right after it continues is not
        // the end), and the text taken from them at once, so an end marker
        // is never split.
        std::string raw(line.substr(cdata + 6));
        std::string next;
        std::size_t searched = 0;
        for (;;) {
            // Only the newly added line is searched, since an end marker cannot span the LF
            // between two lines. Once one turns up, the text is taken again from the start of
            // `raw`, hence the clear.
            if (raw.find(kCdataEnd, searched) != std::string::npos) {
                text.clear();
                if (takeCdata(raw, text, limit))
                    break;
            }
            // With no stream or at its end, an unclosed text is returned as far as it goes.
            if (!file || !readWorldClientLine(file, next)) {
                text.clear();
                (void)takeCdata(raw, text, limit);
                break;
            }
            searched = raw.size();
            raw += '\n';
            raw += next;
        }
    } else {
        const std::size_t open = line.find('>');
        if (open != std::string_view::npos) {
            std::string_view rest = line.substr(open + 1);
            rest = rest.substr(0, rest.find('<'));
            if (limit != kNoTextLimit)
                rest = rest.substr(0, limit > 0 ? limit - 1 : 0);
            text.assign(rest);
        }
    }
    // The conversion follows the cut, so `limit` counts bytes as read and the UTF-8 result can be
    // longer.
    if (!utf8)
        text = latin1ToUtf8(text);
    if (text.size() >= 2 && text.front() == '?' && text.back() == '?')
        text = text.substr(1, text.size() - 2);
    return text;
}

bool ReadXmlDateTime(std::string_view text, FILETIME &date) {
    // Each part as digits, in the order year - month - day blank hour : minute.
    int parts[5] = {};
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos)
        return false;
    static constexpr char kAfter[5] = {'-', '-', ' ', ':', '\0'};
    for (int i = 0; i < 5; ++i) {
        const std::size_t start = at;
        long value = 0;
        // Nine digits at most keep the value within an int; a longer run then fails the separator
        // check, except in the minutes, after which the rest of the text is ignored.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
            value = value * 10 + (text[at++] - '0');
        if (at == start)
            return false;
        parts[i] = static_cast<int>(value);
        if (kAfter[i] != '\0') {
            if (at >= text.size() || text[at] != kAfter[i])
                return false;
            ++at;
        }
    }
    const int year = parts[0] > 2100 ? 2100 : parts[0];
    FILETIME made{0, 0};
    (void)com_Create_FileTime(parts[1], parts[2], year, parts[3], parts[4], 0, &made);
    // A zero FILETIME counts as no date, and `date` is assigned only past this point.
    if (made.dwHighDateTime == 0 && made.dwLowDateTime == 0)
        return false;
    date = made;
    return true;
}

// For `BusyStatus="2"` the name takes 10 characters, so the number is read from offset 12 and atoi
// stops at the closing quote. A result of 0 can mean a missing name, a value of 0 or one that is
// not a number.
int attributeValue(std::string_view line, std::string_view name) {
    const std::size_t at = findNoCase(line, name);
    if (at == std::string_view::npos || at + name.size() + 2 >= line.size())
        return 0;
    const std::string value(line.substr(at + name.size() + 2, 12));
    return std::atoi(value.c_str());
}

int quotedAttributeNumber(std::string_view line, std::string_view name, bool *found) {
    if (found)
        *found = false;
    const std::size_t at = findNoCase(line, name);
    if (at == std::string_view::npos)
        return 0;
    const std::size_t quote = line.find('"', at + name.size());
    if (quote == std::string_view::npos)
        return 0;
    // Set once a quote follows the name, even if what comes after it is not a number and gives 0.
    if (found)
        *found = true;
    const std::string value(line.substr(quote + 1, 12));
    return std::atoi(value.c_str());
}

} // namespace qp::imap
