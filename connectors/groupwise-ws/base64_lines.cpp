// Decoding an element's Base64 text into a file.
#include "connectors/groupwise-ws/base64_lines.h"

#include <memory>

#include "qp/com_encoding.h"

namespace qp::gws {

namespace {

constexpr std::size_t kOutputBlock = 65536;

// Gathers single bytes so that fwrite runs once per full block. put flushes the moment the buffer
// fills, which keeps used_ below kOutputBlock between calls; a last partial block reaches the file
// only through an explicit flush.
class BlockWriter {
public:
    explicit BlockWriter(std::FILE *out) : out_(out) {}
    void put(unsigned char byte) {
        buffer_[used_++] = byte;
        if (used_ == kOutputBlock)
            flush();
    }
    void flush() {
        if (used_ && out_ && std::fwrite(buffer_, 1, used_, out_) != used_)
            failed_ = true;
        // The count advances by the whole block even after a short write or with a null out_, so
        // read it together with failed(), which stays set once a write fell short.
        written_ += static_cast<std::int64_t>(used_);
        used_ = 0;
    }
    bool failed() const { return failed_; }
    std::int64_t written() const { return written_; }

private:
    std::FILE *out_;
    unsigned char buffer_[kOutputBlock];
    std::size_t used_ = 0;
    std::int64_t written_ = 0;
    bool failed_ = false;
};

} // namespace

int plainTypographyByte(unsigned char byte) {
    switch (byte) {
    case 145:
    case 146:
    case 156:
    case 157: return '\'';
    case 148:
    case 149:
    case 150:
    case 151:
    case 183:
    case 216: return '-';
    case 174: return ' ';
    case 224: return '>';
    // The int result keeps -1 apart from every byte value: 200, for example, is in no case above
    // and is dropped.
    default: return byte > 127 ? -1 : byte;
    }
}

DecodedBase64 DecodeBase64Lines(std::FILE *answer, std::FILE *out, bool plainTypography) {
    DecodedBase64 result;
    // On the heap, because the writer holds its 64 KB buffer inside itself.
    auto writer = std::make_unique<BlockWriter>(out);
    char group[5] = {};
    std::size_t pending = 0;
    for (int c = getc_unlocked(answer); c != EOF; c = getc_unlocked(answer)) {
        if (c == '<') {
            (void)ungetc(c, answer);
            break;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        group[pending++] = static_cast<char>(c);
        if (pending < 4)
            continue;
        pending = 0;
        unsigned char bytes[3];
        int count = com_decode_base64(group, bytes);
        // Four "=" would count below nothing.
        count = count < 0 ? 0 : count > 3 ? 3 : count;
        // Counted before the table is applied: a group decoding to 65, 200, 66 adds 3 here, but
        // under plainTypography only 2 bytes are written.
        result.decoded += count;
        for (int i = 0; i < count; ++i) {
            const int byte = plainTypography ? plainTypographyByte(bytes[i]) : bytes[i];
            if (byte >= 0)
                writer->put(static_cast<unsigned char>(byte));
        }
    }
    writer->flush();
    // Ten characters make two groups and leave two pending, which marks the text as broken.
    result.broken = pending != 0;
    result.written = writer->written();
    result.writeFailed = writer->failed();
    return result;
}

} // namespace qp::gws
