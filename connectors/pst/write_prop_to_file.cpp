// WritePropToFile: a property's value (a body, an HTML text, an attachment's
// bytes) copied to a file chunk by chunk through the value stream, so that a
// body of any size is never held whole.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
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

// Reads a value's text chunk by chunk as UTF-16 units: 8-bit text through
// Windows-1252, UTF-16LE with a byte left over carried to the next chunk.
// Stops at the value's end or its first zero unit.
class TextUnits {
public:
    TextUnits(fairport::hnid_stream_device stream, bool eightBit) : stream_(std::move(stream)), eightBit_(eightBit) {
        units_.reserve(kChunkSize);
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
                if (eightBit_) {
                    push(fairport::windows_1252_to_unicode(byte));
                } else if (pending_ < 0) {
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
    bool eightBit_;
    bool ended_ = false;
    int pending_ = -1;
    std::vector<char> buffer_ = std::vector<char>(kChunkSize);
    std::u16string units_;
};

bool copyBytes(fairport::hnid_stream_device stream, std::FILE *file) {
    std::vector<char> buffer(kChunkSize);
    for (std::streamsize got; (got = stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) > 0;)
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file) != static_cast<std::size_t>(got))
            return false;
    return true;
}

// Two passes over the value: the first decides whether the whole text can
// only be sign-widened 8-bit text, the second converts and writes it.
bool copyText(const fairport::const_property_object &object, std::uint16_t id, std::FILE *file) {
    const bool eightBit = object.type_of(id) == fairport::prop_type_string8;
    bool mend = true;
    {
        TextUnits units(object.open_value_stream(id), eightBit);
        for (const std::u16string *chunk = &units.next(); !chunk->empty() && mend; chunk = &units.next())
            mend = CanOnlyBeSignWidened(*chunk);
    }
    TextUnits units(object.open_value_stream(id), eightBit);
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
        const std::string utf8 = platform::utf16ToUtf8(text);
        if (std::fwrite(utf8.data(), 1, utf8.size(), file) != utf8.size())
            return false;
        if (chunk->empty())
            return true;
    }
}

} // namespace

int WritePropToFile(const fairport::const_property_object &object, std::uint16_t id, const std::string &path,
                    bool bytes) {
    if (!object.has_prop(id))
        return 0;
    if (object.type_of(id) & kCompressedPropertyFlag) {
        WarnCompressedProperty("body", id);
        return 0;
    }
    FileHandle file = openFile(path, "wb");
    if (!file)
        return 0;
    const bool copied =
        bytes || id == kPrHtml ? copyBytes(object.open_value_stream(id), file.get()) : copyText(object, id, file.get());
    return closeWritten(file) && copied ? 1 : 0;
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
    std::vector<char> buffer(kChunkSize);
    for (std::streamsize got; (got = stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) > 0;)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    return 1;
}

int WriteNodeToFile(const fairport::node &n, const std::string &path) {
    FileHandle file = openFile(path, "wb");
    if (!file)
        return 0;
    std::vector<std::uint8_t> buffer(kChunkSize);
    const fairport::ulonglong size = n.size();
    bool copied = true;
    for (fairport::ulonglong at = 0; at < size && copied;) {
        const std::size_t want = static_cast<std::size_t>(std::min<fairport::ulonglong>(kChunkSize, size - at));
        const std::size_t got = n.read(std::span<std::uint8_t>(buffer.data(), want), at);
        if (got != want)
            throw fairport::database_corrupt("node " + std::to_string(n.get_id()) + " holds fewer bytes than its size");
        copied = std::fwrite(buffer.data(), 1, got, file.get()) == got;
        at += got;
    }
    return closeWritten(file) && copied ? 1 : 0;
}

} // namespace qp::pst
