// File-name parameters of the builder's part headers.
#include "toolkit/file_name_parameters.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "qp/com_encoding.h"
#include "toolkit/header_writer.h"

namespace qp::toolkit {

namespace {

// Longest value of one "filename*N*=" section, and of a value written
// without sections.
constexpr std::size_t kSectionValueLimit = 60;
// Counts the charset and its two quotes as well as the percent-encoded value, but not
// "filename*=".
constexpr std::size_t kSingleValueLimit = 64;

bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool isWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// The charset and the bytes that the encoded words of an encoded header
// text hold (white space between two encoded words dropped, other text
// taken as it stands). False when the text holds no encoded word.
bool encodedWordBytes(std::string_view text, std::string &charset, std::string &bytes) {
    bool found = false;
    std::string pendingWhite;
    bool afterWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // In "=?UTF-8?B?w6k=?=" question is 7, the data starts at 10 and close is 14. The search
        // for "?=" starts behind the "?" that opens the data, because Q data may begin with "=",
        // as in "?Q?=C3", and the word would then seem to end at once.
        std::size_t question = text.compare(i, 2, "=?") == 0 ? text.find('?', i + 2) : std::string_view::npos;
        std::size_t close =
            question == std::string_view::npos || question + 2 >= text.size() || text[question + 2] != '?'
                ? std::string_view::npos
                : text.find("?=", question + 3);
        if (close == std::string_view::npos) {
            // White space after a word is held back until what follows is known: another word
            // drops it, other text or the end of the text lets it through.
            if (afterWord && isWhiteSpace(text[i])) {
                pendingWhite += text[i++];
                continue;
            }
            bytes += pendingWhite;
            pendingWhite.clear();
            afterWord = false;
            bytes += text[i++];
            continue;
        }
        pendingWhite.clear(); // between two encoded words
        // The first word's charset stands for all the bytes; those of later words are not compared
        // with it.
        if (!found)
            charset.assign(text.substr(i + 2, question - i - 2));
        found = true;
        const bool base64 = text[question + 1] == 'B' || text[question + 1] == 'b';
        std::string_view data = text.substr(question + 3, close - question - 3);
        if (base64) {
            // The decoder works in place and is given no length, so it gets a copy that ends in
            // NUL bytes. A negative result counts as no bytes.
            std::string buffer(data);
            buffer.resize(buffer.size() + 4, '\0');
            int n = com_Decode_MimeLine(buffer.data());
            bytes.append(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
        } else {
            for (std::size_t k = 0; k < data.size(); ++k) {
                // "=C3" gives 12 * 16 + 3 = 195; an "=" without two hex digits behind it is kept
                // as it is.
                int high = data[k] == '=' && k + 2 < data.size() ? hexDigitValue(data[k + 1]) : -1;
                int low = high >= 0 ? hexDigitValue(data[k + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    bytes += static_cast<char>(high * 16 + low);
                    k += 2;
                } else {
                    bytes += data[k] == '_' ? ' ' : data[k];
                }
            }
        }
        i = close + 2;
        afterWord = true;
    }
    bytes += pendingWhite;
    return found;
}

// RFC 2231's attribute characters stand as they are; every other byte is
// "%XX".
void appendPercentEncoded(std::string &out, std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (char c : bytes) {
        // Unsigned, so that the shift gives an index from 0 to 15: byte 0xE9 becomes "%E9".
        auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kDigits[b >> 4];
            out += kDigits[b & 0x0F];
        }
    }
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// "filename*=charset''value", or its sections when that is long; a section
// ends between two characters (UTF-8 characters when the charset is UTF-8).
std::string extendedFileName(const std::string &charset, std::string_view bytes) {
    const bool utf8 = equalsNoCase(charset, "UTF-8") || equalsNoCase(charset, "utf8");
    std::string whole = charset + "''";
    appendPercentEncoded(whole, bytes);
    if (whole.size() <= kSingleValueLimit)
        return "filename*=" + whole;
    std::vector<std::string> sections(1, charset + "''");
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = utf8 ? utf8CharacterLength(bytes, i) : 1;
        std::string encoded;
        appendPercentEncoded(encoded, bytes.substr(i, length));
        // The section is closed before a character that would take it past 60. Of twenty two-byte
        // UTF-8 characters, 6 places each, the first section holds 8 behind its 7-place prefix (55
        // in all), the second 10 and the third 2. The last test keeps the bare prefix from
        // becoming a section of its own.
        if (sections.back().size() + encoded.size() > kSectionValueLimit && sections.back().size() > charset.size() + 2)
            sections.emplace_back();
        sections.back() += encoded;
        i += length;
    }
    std::string out;
    for (std::size_t n = 0; n < sections.size(); ++n) {
        if (n > 0)
            out += ";\r\n  ";
        out += "filename*" + std::to_string(n) + "*=" + sections[n];
    }
    return out;
}

} // namespace

FileNameParameters fileNameParameters(std::string_view text, int codePage) {
    std::string charset;
    const std::string encoded = encodedHeaderText(text, codePage, charset);
    std::string wordCharset, bytes;
    // Both parameters carry the plain quoted text unless the encoding turned 8-bit bytes into
    // encoded words that name a charset. The order matters: wordCharset is filled by the call just
    // before its test.
    if (std::none_of(text.begin(), text.end(), isHighByte) || std::any_of(encoded.begin(), encoded.end(), isHighByte) ||
        !encodedWordBytes(encoded, wordCharset, bytes) || wordCharset.empty())
        return {"name=" + quoted(encoded), "filename=" + quoted(encoded)};
    // Four characters for each started group of three bytes, and a NUL to end the text where it is
    // appended below: 5 bytes need 2 * 4 + 1 = 9.
    std::vector<char> base64((bytes.size() + 2) / 3 * 4 + 1, '\0');
    com_Base64Encode(reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()),
                     base64.data(), 0);
    // UTF-8 bytes C3 A9 give name="=?UTF-8?B?w6k=?=" and filename*=UTF-8''%C3%A9.
    return {"name=\"=?" + wordCharset + "?B?" + base64.data() + "?=\"", extendedFileName(wordCharset, bytes)};
}

} // namespace qp::toolkit
