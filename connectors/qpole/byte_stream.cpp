// A byte stream over chunks of any size.
#include "connectors/qpole/byte_stream.h"

#include <algorithm>
#include <memory>

#include "platform/codepage.h"

namespace qp::qpole {

// Supplies bytes from a file, a memory buffer or converted UTF-16 through one callback shape, and
// lets ByteStream hand them out singly or in runs. A source is pulled only when the current chunk
// is used up, and a return of 0 means the end, so no source may return 0 while it still has data.
// The file is borrowed and must stay open while its reader is in use.
ChunkReader fileChunks(std::FILE *file) {
    return [file](char *buffer, std::size_t size) { return std::fread(buffer, 1, size, file); };
}

ChunkReader memoryChunks(std::string_view bytes) {
    return [bytes, at = std::size_t{0}](char *buffer, std::size_t size) mutable {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buffer);
        at += n;
        return n;
    };
}

ChunkReader utf16ToUtf8Chunks(ChunkReader utf16, bool bigEndian) {
    auto converter =
        platform::CodePageConverter::create(bigEndian ? 1201 : platform::kCodePageUtf16Le, platform::kCodePageUtf8);
    // std::function needs a copyable callable, so converter and pending text are held by shared
    // pointers, and copies of the reader continue the same conversion. If no converter could be
    // created, the reader reports the end at once.
    std::shared_ptr<platform::CodePageConverter> shared(converter.ok() ? std::move(*converter) : nullptr);
    struct Pending {
        std::string text;
        std::size_t at = 0;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    return [utf16 = std::move(utf16), shared, pending](char *buffer, std::size_t size) -> std::size_t {
        if (!shared)
            return 0;
        std::vector<char> raw(16384);
        // Loops because a piece may convert to no text yet, as when it ends inside a character,
        // and returning 0 then would look like the end. The finished flag makes finish run once
        // and stops further reads of the source.
        while (pending->at == pending->text.size() && !pending->finished) {
            pending->text.clear();
            pending->at = 0;
            const std::size_t got = utf16(raw.data(), raw.size());
            if (got == 0) {
                shared->finish(pending->text);
                pending->finished = true;
            } else {
                shared->feed(std::string_view(raw.data(), got), pending->text);
            }
        }
        const std::size_t n = std::min(size, pending->text.size() - pending->at);
        std::copy_n(pending->text.data() + pending->at, n, buffer);
        pending->at += n;
        return n;
    };
}

// A chunk size of 0 becomes 1, since asking for zero bytes would read as the end of input.
ByteStream::ByteStream(ChunkReader read, std::size_t chunkSize)
    : read_(std::move(read)), buffer_(chunkSize == 0 ? 1 : chunkSize) {}

bool ByteStream::fill() {
    // Callers refill only when at_ equals end_, so adding end_ before the reset keeps position()
    // continuous: after a used-up chunk of 4 bytes it goes from 0 + 4 to 4 + 0.
    consumed_ += end_;
    at_ = end_ = 0;
    end_ = read_(buffer_.data(), buffer_.size());
    return end_ > 0;
}

std::size_t ByteStream::read(std::string &out, std::uint64_t count) {
    std::size_t taken = 0;
    while (taken < count) {
        if (at_ == end_ && !fill())
            break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - taken, end_ - at_));
        out.append(buffer_.data() + at_, n);
        at_ += n;
        taken += n;
    }
    return taken;
}

std::uint64_t ByteStream::skip(std::uint64_t count) {
    std::uint64_t skipped = 0;
    while (skipped < count) {
        if (at_ == end_ && !fill())
            break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - skipped, end_ - at_));
        at_ += n;
        skipped += n;
    }
    return skipped;
}

} // namespace qp::qpole
