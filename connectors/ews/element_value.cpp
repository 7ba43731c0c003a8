// Values of an item in a stored EWS answer.
#include "connectors/ews/element_value.h"

#include <vector>

#include "base/ascii.h"
#include "connectors/ews/response_lines.h"
#include "qp/com_encoding.h"

namespace qp::ews {
namespace {

constexpr std::size_t kAttributeLimit = 250;

// Only narrows the view, so the result points into the caller's text and lasts no longer than it
// does.
std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value from `start` of `text`: to the next "<", the end or `limit`
// characters; resolved, without a leading zero-width space, trimmed.
std::string valueAt(std::string_view text, std::size_t start, std::size_t limit) {
    // A start at or past the end gives an empty value; substr would throw for a start beyond the
    // size.
    std::string_view value = start < text.size() ? text.substr(start) : std::string_view();
    // Without a "<" find gives npos and min picks the limit. The limit counts characters before
    // references are resolved, so "&amp;" uses five of them.
    value = value.substr(0, std::min(value.find('<'), limit));
    value = withoutLineEnd(value);
    // References are resolved after the cut at "<", so an escaped one does not end the value: "a
    // &lt; b" gives "a < b".
    std::string resolved = unescapedText(value);
    // These three bytes are U+200B in UTF-8. They go before the trim, so that blanks behind them
    // are at the front and are trimmed too.
    if (resolved.compare(0, 3, "\xE2\x80\x8B") == 0)
        resolved.erase(0, 3);
    return std::string(trimmed(resolved));
}

// The attribute `name` (with its "=") of `line`: from after its opening
// quote to the closing one, at most 250 characters.
bool attributeValue(std::string_view line, std::string_view name, std::string &value) {
    const std::size_t at = line.find(name);
    if (at == std::string_view::npos)
        return false;
    std::size_t start = at + name.size();
    if (start < line.size() && line[start] == '"')
        ++start;
    // Without a closing quote the value runs to the end of the line. The start is never past
    // line.size(), so neither subtraction below can wrap.
    const std::size_t end = line.find('"', start);
    value.assign(line.substr(
        start, std::min(end == std::string_view::npos ? line.size() - start : end - start, kAttributeLimit)));
    return true;
}

} // namespace

std::string unescapedText(std::string_view text) {
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    // com_Unescape works in place on a C string, hence the writable copy with its own terminator.
    // The result is read back up to the first NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    (void)com_Unescape(buffer.data());
    return std::string(buffer.data());
}

int ReadElementValue(std::string_view text, std::string_view name, std::string &out, std::size_t limit,
                     std::string_view key) {
    out.clear();
    // The closing ">" is part of the search text, so a longer element name that begins with `name`
    // does not match.
    const std::string startTag = "<t:" + std::string(name) + ">";
    if (key.empty()) {
        const std::size_t at = text.find(startTag);
        if (at == std::string_view::npos)
            return 0;
        std::size_t start = at + startTag.size();
        // The value may stand on the tag's line or on the next one: a single CR, LF or CR LF after
        // the tag is stepped over.
        if (start < text.size() && text[start] == '\r')
            ++start;
        if (start < text.size() && text[start] == '\n')
            ++start;
        out = valueAt(text, start, limit);
        return 1;
    }
    // The quote after the key keeps "EmailAddress1" from matching "EmailAddress10"; the tag is
    // left open because more attributes may follow.
    const std::size_t entry = text.find("<t:Entry Key=\"" + std::string(key) + "\"");
    if (entry == std::string_view::npos)
        return 0;
    TextLines lines(text, entry);
    std::string_view line;
    (void)lines.next(line); // the Entry line
    // An entry closed on its own line is empty: the lines after it belong
    // to the next entry.
    if (line.size() >= 2 && line.substr(line.size() - 2) == "/>")
        return name.empty() ? 1 : 0;
    if (name.empty()) {
        if (!lines.next(line))
            return 0;
        // When this line is already an end tag, the value stops at its "<" and is empty, yet the
        // entry counts as found.
        out = valueAt(line, 0, limit);
        return 1;
    }
    const std::string emptyTag = "<t:" + std::string(name) + "/>";
    while (lines.next(line)) {
        if (equalsNoCase(line, startTag)) {
            if (!lines.next(line))
                return 0;
            out = valueAt(line, 0, limit);
            return 1;
        }
        // Stopping at the entry's end keeps the search from taking the same element out of a later
        // entry.
        if (line == "</t:Entry>" || line == emptyTag)
            return 0;
    }
    return 0;
}

int ReadExtendedProperty(std::string_view text, std::string_view id, std::string &out) {
    out.clear();
    static constexpr std::string_view kUri = "<t:ExtendedFieldURI";
    for (std::size_t at = text.find(kUri); at != std::string_view::npos; at = text.find(kUri, at + 1)) {
        std::string_view line = text.substr(at);
        line = withoutLineEnd(line.substr(0, line.find('\n')));
        std::string value;
        // The first attribute present decides: with a PropertyId on the line, PropertyTag and
        // PropertyName are not compared.
        if (!attributeValue(line, "PropertyId=", value) && !attributeValue(line, "PropertyTag=", value) &&
            !attributeValue(line, "PropertyName=", value))
            continue;
        if (findNoCase(value, "0x") != std::string::npos)
            value.erase(0, 2);
        // The comparison is case-sensitive, so "C1A" does not find "0xc1a". Reading from this
        // position on passes over the Values of earlier properties.
        if (value == id) {
            (void)ReadElementValue(text.substr(at), "Value", out, kPropertyValueLimit);
            return 1;
        }
    }
    return 0;
}

void RemoveXmlElement(std::string &xml, std::string_view name) {
    // The start tag is searched without its ">", so an element with attributes is found as well.
    const std::size_t start = findNoCase(xml, "<t:" + std::string(name));
    if (start == std::string::npos)
        return;
    const std::string endTag = "</t:" + std::string(name) + ">";
    const std::size_t end = findNoCase(xml, endTag, start);
    if (end == std::string::npos)
        return;
    // The end tag goes too: with start 10, end 40 and the 9 characters of "</t:Body>", 39
    // characters are erased.
    xml.erase(start, end + endTag.size() - start);
}

} // namespace qp::ews
