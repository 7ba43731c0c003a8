// WritePropToFile: a property's value (a body, an HTML text, an attachment's
// bytes) copied to a file chunk by chunk through the value stream, so that a
// body of any size is never held whole.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "connectors/pst/property_readers.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/windows_1252.h"
#include "connectors/pst/reader_warnings.h"
#include "connectors/pst/sign_widened_text.h"
#include "platform/codepage.h"

namespace qp::pst {

namespace {

constexpr std::uint16_t kPrHtml = 0x1013;
constexpr std::size_t kChunkSize = 64 * 1024;

// Reads a value's UTF-16LE text chunk by chunk, a byte left over carried
// to the next chunk. Stops at the value's end or its first zero unit.
class TextUnits {
public:
    TextUnits(fairport::hnid_stream_device stream, std::size_t chunk) : stream_(std::move(stream)), buffer_(chunk) {
        units_.reserve(chunk / 2 + 1);
    }

    // The next units (empty at the end).
    const std::u16string &next() {
        units_.clear();
        while (units_.empty() && !ended_) {
            const std::streamsize got = stream_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            if (got <= 0) {
                ended_ = true;
                break;
            }
            for (std::streamsize i = 0; i < got && !ended_; ++i) {
                const auto byte = static_cast<std::uint8_t>(buffer_[static_cast<std::size_t>(i)]);
                if (pending_ < 0) {
                    pending_ = byte;
                } else {
                    push(static_cast<char16_t>(pending_ | byte << 8));
                    pending_ = -1;
                }
            }
        }
        return units_;
    }

private:
    void push(char16_t unit) {
        if (unit == u'\0')
            ended_ = true;
        else
            units_.push_back(unit);
    }

    fairport::hnid_stream_device stream_;
    bool ended_ = false;
    int pending_ = -1;
    std::vector<char> buffer_;
    std::u16string units_;
};

// The read size for a value of `size` bytes: the whole value when it is
// small, so that a small value costs no large buffer.
std::size_t chunkFor(std::size_t size) { return std::clamp<std::size_t>(size, 1, kChunkSize); }

// An unbuffered stream: the copies write whole chunks, so the stream's own
// buffer (and the status call that sizes it) would only cost.
FileHandle openUnbuffered(const std::string &path) {
    FileHandle file = openFile(path, "wb");
    if (file)
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

bool copyBytes(fairport::hnid_stream_device stream, std::size_t size, std::FILE *file, std::uint64_t &written) {
    std::vector<char> buffer(chunkFor(size));
    for (std::streamsize got; (got = stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) > 0;) {
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file) != static_cast<std::size_t>(got))
            return false;
        written += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool writeText(std::FILE *file, std::string_view utf8, std::uint64_t &written) {
    if (std::fwrite(utf8.data(), 1, utf8.size(), file) != utf8.size())
        return false;
    written += utf8.size();
    return true;
}

// The UTF-8 form of each Windows-1252 byte, made once through the same
// conversion as the 16-bit text takes.
class EightBitUtf8 {
public:
    EightBitUtf8() {
        for (unsigned byte = 0; byte < forms_.size(); ++byte)
            forms_[byte] = platform::utf16ToUtf8(
                std::u16string(1, fairport::windows_1252_to_unicode(static_cast<std::uint8_t>(byte))));
    }
    const std::string &operator[](std::uint8_t byte) const { return forms_[byte]; }

private:
    std::array<std::string, 256> forms_;
};

// 8-bit text up to its first zero byte. Windows-1252 gives no unit from
// 0xFF80 up, so such a text never needs mending, and no surrogate, so each
// byte has one UTF-8 form and the text converts byte by byte in one pass.
bool copyEightBitText(fairport::hnid_stream_device stream, std::size_t size, std::FILE *file, std::uint64_t &written) {
    static const EightBitUtf8 forms;
    std::vector<char> buffer(chunkFor(size));
    std::string utf8;
    for (std::streamsize got; (got = stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) > 0;) {
        utf8.clear();
        bool ended = false;
        for (std::streamsize i = 0; i < got && !ended; ++i) {
            const auto byte = static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)]);
            ended = byte == 0;
            if (!ended)
                utf8 += forms[byte];
        }
        if (!writeText(file, utf8, written))
            return false;
        if (ended)
            break;
    }
    return true;
}

// 16-bit text. One that fits a chunk is read once and converted whole;
// a longer one takes two passes over the value: the first decides whether
// the whole text can only be sign-widened 8-bit text, the second converts
// and writes it chunk by chunk.
bool copyText(const fairport::const_property_object &object, std::uint16_t id, std::FILE *file,
              std::uint64_t &written) {
    const std::size_t size = object.value_size(id);
    if (object.type_of(id) == fairport::prop_type_string8)
        return copyEightBitText(object.open_value_stream(id), size, file, written);
    const std::size_t chunkSize = chunkFor(size);
    if (size <= kChunkSize) {
        TextUnits units(object.open_value_stream(id), chunkSize);
        std::u16string text;
        for (const std::u16string *chunk = &units.next(); !chunk->empty(); chunk = &units.next())
            text += *chunk;
        if (CanOnlyBeSignWidened(text))
            MendSignWidenedUnits(text);
        return writeText(file, platform::utf16ToUtf8(text), written);
    }
    bool mend = true;
    {
        TextUnits units(object.open_value_stream(id), chunkSize);
        for (const std::u16string *chunk = &units.next(); !chunk->empty() && mend; chunk = &units.next())
            mend = CanOnlyBeSignWidened(*chunk);
    }
    TextUnits units(object.open_value_stream(id), chunkSize);
    std::u16string carried; // a high surrogate whose partner is in the next chunk
    for (const std::u16string *chunk = &units.next();; chunk = &units.next()) {
        std::u16string text = carried + *chunk;
        carried.clear();
        if (!chunk->empty() && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            carried = text.back();
            text.pop_back();
        }
        if (mend)
            MendSignWidenedUnits(text);
        if (!writeText(file, platform::utf16ToUtf8(text), written))
            return false;
        if (chunk->empty())
            return true;
    }
}

} // namespace

int WritePropToFile(const fairport::const_property_object &object, std::uint16_t id, const std::string &path,
                    bool bytes, std::uint64_t *written) {
    std::uint64_t count = 0;
    if (written)
        *written = 0;
    if (!object.has_prop(id))
        return 0;
    if (object.type_of(id) & kCompressedPropertyFlag) {
        WarnCompressedProperty("body", id);
        return 0;
    }
    FileHandle file = openUnbuffered(path);
    if (!file)
        return 0;
    const bool copied = bytes || id == kPrHtml
                            ? copyBytes(object.open_value_stream(id), object.value_size(id), file.get(), count)
                            : copyText(object, id, file.get(), count);
    if (!closeWritten(file) || !copied)
        return 0;
    if (written)
        *written = count;
    return 1;
}

int ReadPropBytes(const fairport::const_property_object &object, std::uint16_t id, std::vector<std::uint8_t> &bytes) {
    bytes.clear();
    if (!object.has_prop(id))
        return 0;
    if (object.type_of(id) & kCompressedPropertyFlag) {
        WarnCompressedProperty("body", id);
        return 0;
    }
    fairport::hnid_stream_device stream = object.open_value_stream(id);
    // Read straight into the value's bytes, grown as far as the stream goes
    // (a byte more than the size it gives, so that an intact value is read
    // without growing).
    std::size_t have = 0;
    bytes.resize(chunkFor(object.value_size(id)) + 1);
    for (std::streamsize got; (got = stream.read(reinterpret_cast<char *>(bytes.data() + have),
                                                 static_cast<std::streamsize>(bytes.size() - have))) > 0;) {
        have += static_cast<std::size_t>(got);
        if (have == bytes.size())
            bytes.resize(have + kChunkSize);
    }
    bytes.resize(have);
    return 1;
}

int WriteNodeToFile(const fairport::node &n, const std::string &path, std::uint64_t *written) {
    if (written)
        *written = 0;
    FileHandle file = openUnbuffered(path);
    if (!file)
        return 0;
    const fairport::ulonglong size = n.size();
    std::vector<std::uint8_t> buffer(
        chunkFor(static_cast<std::size_t>(std::min<fairport::ulonglong>(size, kChunkSize))));
    bool copied = true;
    for (fairport::ulonglong at = 0; at < size && copied;) {
        const std::size_t want = static_cast<std::size_t>(std::min<fairport::ulonglong>(buffer.size(), size - at));
        const std::size_t got = n.read(std::span<std::uint8_t>(buffer.data(), want), at);
        if (got != want)
            throw fairport::database_corrupt("node " + std::to_string(n.get_id()) + " holds fewer bytes than its size");
        copied = std::fwrite(buffer.data(), 1, got, file.get()) == got;
        at += got;
    }
    if (!closeWritten(file) || !copied)
        return 0;
    if (written)
        *written = size;
    return 1;
}

} // namespace qp::pst
