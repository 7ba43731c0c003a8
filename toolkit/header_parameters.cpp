// Header line values and parameters.
#include "toolkit/header_parameters.h"

#include <limits>

#include "toolkit/text_scan.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

std::string_view headerValue(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return line;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ';')
        value.remove_prefix(1);
    return skipBlanks(value);
}

std::optional<std::string> boundaryParameter(std::string_view line) {
    std::size_t at = findNoCase(line, "boundary=");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view value = cutAt(skipBlanks(line.substr(at + 9)), ';');
    std::string boundary = withoutQuotes(trimTrailingBlanks(value));
    boundary = std::string(trimTrailingBlanks(boundary));
    if (boundary.empty() || boundary.size() > kMaxBoundaryLength)
        return std::nullopt;
    return boundary;
}

void takeNameParameter(std::string_view line, std::string &name) {
    std::size_t at = findNoCase(line, "NAME=");
    if (at != std::string_view::npos) {
        std::string value = withoutQuotes(cutAt(line.substr(at + 5, 500), ';'));
        if (!value.empty())
            name = value;
    }
    at = findNoCase(line, "NAME=\"");
    if (at != std::string_view::npos) {
        std::string_view value = cutAt(line.substr(at + 6, 500), '"');
        if (!value.empty())
            name.assign(value);
    }
}

std::optional<std::string> simpleParameter(std::string_view line, std::string_view key, std::size_t limit) {
    std::size_t at = findNoCase(line, key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view value = cutAt(line.substr(at + key.size(), limit), ';');
    return withoutQuotes(trimTrailingBlanks(skipBlanks(value)));
}

std::optional<std::string> messageCharsetParameter(std::string_view line) {
    std::size_t at = findNoCase(line, "charset=");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view value = line.substr(at + 8, 127);
    bool quoted = !value.empty() && value.front() == '"';
    value = cutAt(cutAt(value, ';'), ' ');
    if (quoted) {
        std::size_t close = value.find('"', 1);
        if (close != std::string_view::npos)
            value = value.substr(0, close + 1);
    }
    return withoutQuotes(value);
}

bool isHeaderLine(std::string_view line) { return line.find(':') != std::string_view::npos; }

bool isNonTextMedia(std::string_view line) {
    if (containsNoCase(line, "pgp-encrypted"))
        return false;
    std::string_view type = headerValue(line);
    std::size_t end = type.find_first_of("; \t");
    type = type.substr(0, end);
    std::size_t slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return false;
    std::string_view main = type.substr(0, slash);
    return !equalsNoCase(main, "text") && !equalsNoCase(main, "multipart") && !equalsNoCase(main, "message");
}

namespace {

std::int64_t leadingNumber(std::string_view text, int base) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
            digit = (c | 0x20) - 'a' + 10;
        else
            break;
        if (value > (limit - digit) / base) {
            value = limit;
            break;
        }
        value = value * base + digit;
    }
    return negative ? -value : value;
}

} // namespace

std::int64_t leadingDecimal(std::string_view text) { return leadingNumber(text, 10); }
std::int64_t leadingHexadecimal(std::string_view text) { return leadingNumber(text, 16); }

} // namespace qp::toolkit
