// JSON text for pstdump.
#include "tools/pstdump/json_text.h"

#include <cstdio>

#include "base/utf8_encode.h"

namespace pstdump {

namespace {

void append_escaped(std::string &out, char32_t c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (c < 0x20) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
        return;
    }
    qp::appendUtf8(c, out);
}

} // namespace

std::string json_string(std::u16string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The low half is then skipped so it is not read again as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_escaped(out, c);
    }
    return out + "\"";
}

// Byte 0xE9 becomes U+00E9, written as two UTF-8 bytes.
std::string json_latin1(const std::vector<std::uint8_t> &bytes) {
    std::string out = "\"";
    for (std::uint8_t b : bytes)
        append_escaped(out, b);
    return out + "\"";
}

std::string json_string(std::string_view ascii) {
    std::string out = "\"";
    // Without the unsigned cast, a byte above 0x7F could be sign-extended into a huge code point.
    for (char c : ascii)
        append_escaped(out, static_cast<unsigned char>(c));
    return out + "\"";
}

// Runs before each key or value. The first entry of a level gets no comma and clears the flag, so
// later ones do; outside any level nothing is written.
void json_writer::separate() {
    if (m_first.empty())
        return;
    if (!m_first.back())
        m_text += ",";
    m_first.back() = false;
}

// An empty key writes no name, as an array element or the outermost value needs. The comma is
// settled in the enclosing level before the new one is pushed.
void json_writer::begin_object(std::string_view key) {
    separate();
    if (!key.empty())
        m_text += json_string(key) + ":";
    m_text += "{";
    m_first.push_back(true);
}

// Needs an open level to pop. The enclosing level's flag was cleared at the begin call, so the
// next sibling gets its comma.
void json_writer::end_object() {
    m_text += "}";
    m_first.pop_back();
}

void json_writer::begin_array(std::string_view key) {
    separate();
    m_text += json_string(key) + ":[";
    m_first.push_back(true);
}

void json_writer::end_array() {
    m_text += "]";
    m_first.pop_back();
}

// The value is inserted unchanged, so text must first go through json_string or json_latin1.
void json_writer::member(std::string_view key, const std::string &json_value) {
    separate();
    m_text += json_string(key) + ":" + json_value;
}

void json_writer::member(std::string_view key, std::uint64_t number) { member(key, std::to_string(number)); }

} // namespace pstdump
