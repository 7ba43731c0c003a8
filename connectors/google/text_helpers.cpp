// Text services.
#include "connectors/google/text_helpers.h"

#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_state.h"

namespace qp::google {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// The pending bytes live in the toolkit's one shared state, not in `out`, so file and buffer
// callers feed the same group. Finish one stream with a flush before starting another, or its last
// bytes end up in the next one's output.
void flushInto(std::string &out, bool urlSafe) {
    toolkit::ToolkitState &state = toolkit::toolkitState();
    toolkit::putBase64Group(state.base64, state.settings, out, urlSafe);
}

void addByte(std::string &out, std::uint8_t byte, bool urlSafe) {
    toolkit::Base64EncoderState &encoder = toolkit::toolkitState().base64;
    // Relies on the flush at three bytes to bring `pending` back to 0. For "Man" the first two
    // calls leave `out` as it was and the third appends "TWFu", plus a line break if one is due.
    encoder.group[encoder.pending++] = byte;
    if (encoder.pending == 3)
        flushInto(out, urlSafe);
}

// `out` is empty after a byte that did not complete a group. With a null file the text is dropped,
// though the encoder has already moved on.
void writeOut(std::FILE *file, const std::string &out) {
    if (file && !out.empty())
        std::fwrite(out.data(), 1, out.size(), file);
}

} // namespace

std::string JsonEscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, pass the `<
        // 0x20` test below and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\u00";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

void TrimLineEnd(std::string &text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

std::string HexEncodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        // Unsigned so that the shift gives an index from 0 to 15 for bytes of 128 and above too;
        // 0xC3 gives "c3".
        const auto byte = static_cast<unsigned char>(c);
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
    return out;
}

void Base64AddByteToFile(std::FILE *file, std::uint8_t byte, bool urlSafe) {
    std::string out;
    addByte(out, byte, urlSafe);
    writeOut(file, out);
}

void Base64FlushToFile(std::FILE *file, bool urlSafe) {
    std::string out;
    flushInto(out, urlSafe);
    writeOut(file, out);
}

void Base64AddByteToBuffer(std::string &buffer, std::uint8_t byte) { addByte(buffer, byte, false); }

void Base64FlushToBuffer(std::string &buffer) { flushInto(buffer, false); }

} // namespace qp::google
