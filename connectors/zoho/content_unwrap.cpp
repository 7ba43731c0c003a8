// The "content" unwrap of Zoho's originalmessage answers.
#include "connectors/zoho/content_unwrap.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qp::zoho {

namespace {

// Pulls one JSON string value out of a saved answer and writes its decoded bytes to another file.
// unwrapContent finds the key in the head of the answer, seeks just past it and reads on through a
// ChunkReader. Plain runs and escapes go to a ValueDecoder, which appends to one shared string;
// that string is flushed to the message file whenever it has grown to kFlushSize, and once more at
// the closing quote. The caller keeps ownership of both files and closes them.
constexpr std::string_view kContentKey = "\"content\"";
constexpr std::size_t kFlushSize = 64 * 1024;

// The answer's bytes in chunks; next() is -1 at the end or on an error.
class ChunkReader {
public:
    // A size of 0 becomes 1: with an empty buffer fread would return 0, which reads as the end of
    // the answer.
    ChunkReader(std::FILE *file, std::size_t chunkSize) : file_(file), buffer_(chunkSize > 0 ? chunkSize : 1) {}

    int next() {
        if (position_ == length_ && !refill())
            return -1;
        // The cast keeps a byte 0xFF apart from the end mark: it is returned as 255, not as -1.
        return static_cast<unsigned char>(buffer_[position_++]);
    }
    // The bytes from the current position up to the next backslash or quote
    // within the chunk, consumed.
    std::string_view plainRun() {
        if (position_ == length_ && !refill())
            return {};
        // An empty view means either the end or that a backslash or quote stands here; the caller
        // tells them apart with next(). The view points into buffer_, so it must be used before a
        // later read refills the chunk.
        const std::size_t start = position_;
        while (position_ < length_ && buffer_[position_] != '\\' && buffer_[position_] != '"')
            ++position_;
        return std::string_view(buffer_.data() + start, position_ - start);
    }
    bool failed() const { return std::ferror(file_) != 0; }

private:
    bool refill() {
        length_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        position_ = 0;
        return length_ > 0;
    }

    std::FILE *file_;
    std::vector<char> buffer_;
    std::size_t position_ = 0, length_ = 0;
};

// Writes one code point in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 |
// 0x29 give C3 A9. Surrogates are not tested for here; ValueDecoder resolves them before it calls.
void appendUtf8(std::string &out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Four hexadecimal digits; false when one is not.
bool readHex4(ChunkReader &in, std::uint32_t &value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        // Digits come one at a time through next(), so they may lie in two chunks. The end of the
        // input gives -1, which fits no range and fails like a wrong letter. For "00e9" the value
        // goes 0, 0, 14, 233.
        const int c = in.next();
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// The value's decoded text, built a run at a time. A \u escape of a high
// surrogate waits for the low one that must follow; a surrogate without its
// pair becomes U+FFFD, as a JSON reader makes it.
class ValueDecoder {
public:
    explicit ValueDecoder(std::string &out) : out_(out) {}

    void plain(std::string_view run) {
        // Text after a lone high surrogate proves that its pair is not coming, so U+FFFD must go
        // out before the run to keep the order.
        settle();
        out_.append(run);
    }
    // The escape whose letter is `letter`, the backslash read.
    UnwrapResult escape(int letter, ChunkReader &in) {
        if (letter == 'u')
            return unicode(in);
        settle();
        switch (letter) {
        case 'r': out_ += '\r'; break;
        case 'n': out_ += '\n'; break;
        case 't': out_ += '\t'; break;
        case 'b': out_ += '\b'; break;
        case 'f': out_ += '\f'; break;
        case '"':
        case '\\':
        case '/': out_ += static_cast<char>(letter); break;
        case -1: return UnwrapResult::Unterminated;
        default: return UnwrapResult::BadEscape;
        }
        return UnwrapResult::Ok;
    }
    // The end of the value.
    void settle() {
        if (high_ != 0)
            appendUtf8(out_, kReplacement);
        high_ = 0;
    }

private:
    UnwrapResult unicode(ChunkReader &in) {
        std::uint32_t code = 0;
        if (!readHex4(in, code))
            return UnwrapResult::BadEscape;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A second high surrogate in a row replaces the first, which becomes U+FFFD; the new
            // one then waits in its turn.
            settle();
            high_ = code;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            appendUtf8(out_, high_ != 0 ? 0x10000 + ((high_ - 0xD800) << 10) + (code - 0xDC00) : kReplacement);
            high_ = 0;
        } else {
            settle();
            appendUtf8(out_, code);
        }
        return UnwrapResult::Ok;
    }

    std::string &out_;
    std::uint32_t high_ = 0; // a high surrogate waiting for its pair
};

// Skips blanks (space, TAB, CR, LF); the first other byte, or -1.
int nextNonBlank(ChunkReader &in) {
    int c = in.next();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        c = in.next();
    return c;
}

} // namespace

UnwrapResult unwrapContent(std::FILE *answer, std::FILE *message, std::size_t chunkSize) {
    std::string head(kContentSearchLength, '\0');
    // The string is cut to the bytes really read, so a short answer is not searched through its
    // zero padding.
    head.resize(std::fread(head.data(), 1, head.size(), answer));
    if (std::ferror(answer))
        return UnwrapResult::ReadFailed;
    const std::size_t key = head.find(kContentKey);
    if (key == std::string::npos)
        return UnwrapResult::NoContent;
    // Goes back to the byte after the key, since the head read has run past it. In
    // {"data":{"content":"x"}} the key is at 9 and the seek goes to 18, the colon.
    if (std::fseek(answer, static_cast<long>(key + kContentKey.size()), SEEK_SET) != 0)
        return UnwrapResult::ReadFailed;

    ChunkReader in(answer, chunkSize);
    // The operands run left to right: colon first, then the opening quote. A value that is no
    // string, such as null, ends as NoContent.
    if (nextNonBlank(in) != ':' || nextNonBlank(in) != '"')
        return in.failed() ? UnwrapResult::ReadFailed : UnwrapResult::NoContent;

    std::string decoded;
    decoded.reserve(kFlushSize + 8);
    const auto write = [&] {
        const bool written = std::fwrite(decoded.data(), 1, decoded.size(), message) == decoded.size();
        decoded.clear();
        return written;
    };
    ValueDecoder decoder(decoded);
    for (;;) {
        const std::string_view run = in.plainRun();
        // An empty run must not reach plain(): between the two halves of a surrogate pair the run
        // is empty, and plain() would settle the first half as U+FFFD.
        if (!run.empty()) {
            decoder.plain(run);
        } else {
            const int c = in.next();
            // A read error and the end both arrive as -1, so the stream's error flag decides which
            // one is reported.
            if (c == -1)
                return in.failed() ? UnwrapResult::ReadFailed : UnwrapResult::Unterminated;
            if (c == '"') {
                decoder.settle();
                break;
            }
            const UnwrapResult escaped = decoder.escape(in.next(), in);
            if (escaped != UnwrapResult::Ok)
                return in.failed() ? UnwrapResult::ReadFailed : escaped;
        }
        // Tested after a whole run or escape, so the string can pass kFlushSize by up to about one
        // chunk before it is written.
        if (decoded.size() >= kFlushSize && !write())
            return UnwrapResult::WriteFailed;
    }
    // The flush brings out write errors that stdio's buffer would otherwise hide until the file is
    // closed.
    if (!write() || std::fflush(message) != 0)
        return UnwrapResult::WriteFailed;
    return UnwrapResult::Ok;
}

const char *unwrapResultText(UnwrapResult result) {
    switch (result) {
    case UnwrapResult::Ok: return "unwrapped";
    case UnwrapResult::NoContent: return "no content member";
    case UnwrapResult::Unterminated: return "the content is not terminated";
    case UnwrapResult::BadEscape: return "an escape in the content is not valid";
    case UnwrapResult::ReadFailed: return "the answer cannot be read";
    case UnwrapResult::WriteFailed: return "the message file cannot be written";
    }
    return "unknown";
}

} // namespace qp::zoho
