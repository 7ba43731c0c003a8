// Header line values and parameters.
#include "toolkit/header_parameters.h"

#include <limits>
#include <vector>

#include "platform/codepage.h"
#include "qp/com_encoding.h"
#include "toolkit/text_scan.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Takes values and parameters out of single header lines. Boundary, charset and simple parameters
// are found by a plain search anywhere in the line, while a part name is first looked up in a
// parsed list: the line is split into key and value pairs, the RFC 2231 forms are put together
// from them, and "filename" is tried before "name". Only when that list gives no name does the
// plain search take over. The numbers at the end are read with saturation.
std::string_view headerValue(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return line;
    std::string_view value = line.substr(colon + 1);
    // The line reader joins most folded lines with ";", so a value that starts on the next line
    // arrives as "Content-Type:;text/plain".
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
    // The first trim took blanks after the closing quote; this one takes blanks that stood inside
    // the quotes, so "abc " in quotes gives abc.
    boundary = std::string(trimTrailingBlanks(boundary));
    // An overlong boundary is refused rather than shortened, as a shortened one would not equal
    // the text on the delimiter lines.
    if (boundary.empty() || boundary.size() > kMaxBoundaryLength)
        return std::nullopt;
    return boundary;
}

namespace {

constexpr std::size_t kPartNameLimit = 500;
// Continuation segments taken of one parameter (RFC 2231 section 3).
constexpr int kMaxContinuations = 64;

struct Parameter {
    std::string key; // lower case, "*" and section number included
    std::string value;
};

// The parameters after the first ";" of a header line's value: "key=value"
// pairs separated by ";", a value quoted (\" and \\ taken as escapes) or a
// token. Empty pieces (";;", which folded lines give) are passed over.
std::vector<Parameter> parametersOf(std::string_view line) {
    std::vector<Parameter> out;
    std::string_view value = headerValue(line);
    // What stands before the first ";" is the media type or disposition and is not a parameter; a
    // line without ";" gives an empty list.
    std::size_t i = value.find(';');
    // Each round starts on a ";", because all branches below stop at one or at the end, so the
    // skip loop always moves forward.
    while (i != std::string_view::npos && i < value.size()) {
        while (i < value.size() && (value[i] == ';' || isBlankOrTab(value[i])))
            ++i;
        std::size_t keyEnd = i;
        while (keyEnd < value.size() && value[keyEnd] != '=' && value[keyEnd] != ';')
            ++keyEnd;
        Parameter p;
        p.key = lowerAscii(std::string(trimTrailingBlanks(value.substr(i, keyEnd - i))));
        i = keyEnd;
        // A piece without "=" is kept with an empty value.
        if (i < value.size() && value[i] == '=') {
            ++i;
            while (i < value.size() && isBlankOrTab(value[i]))
                ++i;
            if (i < value.size() && value[i] == '"') {
                // Only an escaped quote or backslash loses its backslash:
                // mail programs write Windows paths into quoted names
                // unescaped.
                for (++i; i < value.size() && value[i] != '"'; ++i) {
                    // The escaped character is added without being tested as the end of the value:
                    // "a\"b" gives a"b, while "C:\docs" keeps its backslash.
                    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\'))
                        ++i;
                    p.value += value[i];
                }
                if (i < value.size())
                    ++i; // the closing quote
                // Text between the closing quote and the next ";" is dropped. A ";" inside the
                // quotes was already taken as part of the value.
                while (i < value.size() && value[i] != ';')
                    ++i;
            } else {
                std::size_t end = value.find(';', i);
                if (end == std::string_view::npos)
                    end = value.size();
                p.value.assign(trimTrailingBlanks(value.substr(i, end - i)));
                i = end;
            }
        }
        if (!p.key.empty())
            out.push_back(std::move(p));
    }
    return out;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test covers both digits, so a "%" with fewer than two characters after it is
        // copied as it stands. In "a%20b" the digits 2 and 0 give 2 * 16 + 0 = 32, a blank, and
        // reading goes on at "b".
        int high = i + 2 < text.size() && text[i] == '%' ? hexDigitValue(text[i + 1]) : -1;
        int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The bytes of a text in `charset` as UTF-8 (as they are for no charset,
// UTF-8 itself, or a conversion that fails).
std::string charsetTextAsUtf8(const std::string &bytes, std::string_view charset) {
    if (charset.empty() || isPlainAscii(bytes))
        return bytes;
    // The zero fill beyond the copied characters ends the name as a C string.
    std::vector<char> name(charset.size() + 32, '\0');
    std::copy(charset.begin(), charset.end(), name.begin());
    const int codePage = com_iso_codepage(0, name.data());
    if (codePage == platform::kCodePageUtf8)
        return bytes;
    // The conversion works in place and is not told the buffer's size, so the room for growth must
    // be there beforehand: 100 bytes get a buffer of 416.
    std::vector<char> buffer(bytes.size() * 4 + 16, '\0');
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    if (com_CodepageToWindows(buffer.data(), codePage, platform::kCodePageUtf8) == 0)
        return bytes;
    return buffer.data();
}

// The value of the parameter `base` ("filename" or "name") in its RFC 2231
// forms, or none.
std::optional<std::string> extendedParameter(const std::vector<Parameter> &parameters, const std::string &base) {
    // The single "base*" form wins over numbered sections, and its first occurrence is taken.
    for (const Parameter &p : parameters)
        if (p.key == base + "*")
            return decodeExtendedValue(p.value);
    // Continuations: "base*0", "base*0*", "base*1" ..., in section order;
    // a missing section ends the value.
    std::vector<const Parameter *> sections;
    // Sections are looked up by number, so they may stand in any order in the line. With 0, 1 and
    // 3 present, only 0 and 1 are used; of two sections with the same number the later one counts.
    for (int n = 0; n < kMaxContinuations; ++n) {
        const std::string plain = base + "*" + std::to_string(n);
        const Parameter *found = nullptr;
        for (const Parameter &p : parameters)
            if (p.key == plain || p.key == plain + "*")
                found = &p;
        if (!found)
            break;
        sections.push_back(found);
    }
    if (sections.empty())
        return std::nullopt;
    std::string charset, bytes;
    for (std::size_t n = 0; n < sections.size(); ++n) {
        std::string_view value = sections[n]->value;
        // A section whose key has no final "*" is literal text, and its percent signs stay. So
        // filename*0*=utf-8''a%20 followed by filename*1=b.txt gives "a b.txt".
        if (sections[n]->key.back() != '*') {
            bytes += value;
            continue;
        }
        if (n == 0) {
            // charset'language' before the first section's text.
            std::size_t first = value.find('\'');
            std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset.assign(value.substr(0, first));
                value.remove_prefix(second + 1);
            }
        }
        bytes += percentDecoded(value);
    }
    // Conversion waits until all sections are joined, since a multibyte character may be split
    // between two of them.
    return charsetTextAsUtf8(bytes, charset);
}

// An empty "filename" still counts as found and ends the search, so "name" is not consulted after
// it.
std::optional<std::string> parameterName(std::string_view line) {
    const std::vector<Parameter> parameters = parametersOf(line);
    for (const char *base : {"filename", "name"}) {
        if (std::optional<std::string> extended = extendedParameter(parameters, base))
            return extended;
        for (const Parameter &p : parameters)
            if (p.key == std::string_view(base))
                return p.value;
    }
    return std::nullopt;
}

} // namespace

std::string decodeExtendedValue(std::string_view value) {
    // In utf-8'en'a%20b the apostrophes are at 5 and 8: the charset is "utf-8", the language
    // between them is dropped and the text becomes "a b". Later apostrophes belong to the text.
    std::size_t first = value.find('\'');
    std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos)
        return percentDecoded(value);
    return charsetTextAsUtf8(percentDecoded(value.substr(second + 1)), value.substr(0, first));
}

void takeNameParameter(std::string_view line, std::string &name) {
    if (std::optional<std::string> found = parameterName(line)) {
        // An empty name leaves the caller's value alone and also skips the fallback search.
        if (!found->empty())
            name.assign(utf8Head(*found, kPartNameLimit));
        return;
    }
    // Reached for example by "Content-Type: name=a.txt", which has no ";" to start the parameter
    // list.
    std::size_t at = findNoCase(line, "NAME=");
    if (at != std::string_view::npos) {
        std::string value = withoutQuotes(cutAt(line.substr(at + 5, 500), ';'));
        if (!value.empty())
            name = value;
    }
    // Runs second so that its result replaces the one above: for NAME="a;b.txt" the first search
    // stops at the ";", this one gives the whole a;b.txt.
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
    // The limit counts from right after the key, so leading blanks use up part of it.
    std::string_view value = cutAt(line.substr(at + key.size(), limit), ';');
    return withoutQuotes(trimTrailingBlanks(skipBlanks(value)));
}

std::optional<std::string> messageCharsetParameter(std::string_view line) {
    std::size_t at = findNoCase(line, "charset=");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view value = line.substr(at + 8, 127);
    // Noted before the cuts. For "utf-8"x with quotes around utf-8, the text after the closing
    // quote is then removed.
    bool quoted = !value.empty() && value.front() == '"';
    value = cutAt(cutAt(value, ';'), ' ');
    if (quoted) {
        std::size_t close = value.find('"', 1);
        if (close != std::string_view::npos)
            value = value.substr(0, close + 1);
    }
    return withoutQuotes(value);
}

// The result views either `line` or `scratch`, so both must stay unchanged while it is used.
// `line` must not itself view `scratch`, as it is read again after `scratch` has been assigned.
std::string_view withoutBlanksBeforeColon(std::string_view line, std::string &scratch) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isBlankOrTab(line[colon - 1]))
        return line;
    std::string_view name = trimTrailingBlanks(line.substr(0, colon));
    // A blank inside the name, as in "He wrote : yes", marks ordinary text, which is returned
    // unchanged.
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos)
        return line; // not one field name
    scratch.assign(name);
    scratch.append(line.substr(colon));
    return scratch;
}

bool isHeaderLine(std::string_view line) { return line.find(':') != std::string_view::npos; }

bool isNonTextMedia(std::string_view line) {
    if (containsNoCase(line, "pgp-encrypted"))
        return false;
    std::string_view type = headerValue(line);
    std::size_t end = type.find_first_of("; \t");
    type = type.substr(0, end);
    std::size_t slash = type.find('/');
    // Without a main type before a slash the answer is no, so a malformed type is not counted as
    // non-text.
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
        // Tested before multiplying, so the sum cannot overflow. In base 10, 922337203685477580
        // may still take a 7, which gives exactly the limit; an 8 saturates.
        if (value > (limit - digit) / base) {
            value = limit;
            break;
        }
        value = value * base + digit;
    }
    // The value is at most the limit, so negating it cannot overflow; the lowest result is one
    // above the type's minimum.
    return negative ? -value : value;
}

} // namespace

// Reading stops at the first character that is no digit: "12 KB" gives 12.
std::int64_t leadingDecimal(std::string_view text) { return leadingNumber(text, 10); }
// Letters count in either case: "1F" gives 1 * 16 + 15 = 31.
std::int64_t leadingHexadecimal(std::string_view text) { return leadingNumber(text, 16); }

} // namespace qp::toolkit
