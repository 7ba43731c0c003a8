// The memory stream.
#include "platform/com/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"

namespace qp::com {

namespace {

// Holds a stream's bytes in a vector, with one position that Read, Write, Seek and CopyTo share.
// Reading stops at the end of the data, writing grows it, and seeking may leave the position
// beyond the end without changing the size. Growth goes through resize, which turns a failed
// allocation into a result code. No lock guards the data or the position, so threads sharing a
// stream must take turns.
constexpr std::size_t kCopyChunk = 64 * 1024;

class MemoryStream final : public ComObject<IStream> {
public:
    MemoryStream(std::vector<std::uint8_t> contents, std::u16string name)
        : data_(std::move(contents)), name_(std::move(name)) {}

    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count > 0)
            return E_POINTER;
        // A position beyond the end counts as nothing available; a plain unsigned subtraction
        // would wrap to a huge number. With 10 bytes, position 7 and count 5 give 3 bytes, and
        // position 12 gives none.
        std::uint64_t available = position_ < data_.size() ? data_.size() - position_ : 0;
        auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
        if (taken > 0)
            std::memcpy(buffer, data_.data() + position_, taken);
        position_ += taken;
        if (read)
            *read = static_cast<ULONG>(taken);
        // A short or empty read is still S_OK, so a caller learns of the end only from `*read`.
        return S_OK;
    }

    HRESULT Write(const void *buffer, ULONG count, ULONG *written) override {
        if (written)
            *written = 0;
        if (!buffer && count > 0)
            return E_POINTER;
        // Returns before any growth, so an empty write after a seek beyond the end does not
        // lengthen the stream.
        if (count == 0)
            return S_OK;
        std::uint64_t end = position_ + count;
        // The position is tested by itself because Seek allows values near 2^64, where adding
        // `count` could wrap to a small `end`.
        if (position_ >= kMemoryStreamLimit || end > kMemoryStreamLimit)
            return E_OUTOFMEMORY;
        // Only a write that passes the end changes the size. With 4 bytes held, writing 2 at
        // position 10 makes the size 12 and leaves bytes 4 to 9 zero. If growing fails, the
        // position stays where it was.
        if (end > data_.size()) {
            HRESULT grown = resize(end);
            if (FAILED(grown))
                return grown;
        }
        std::memcpy(data_.data() + position_, buffer, count);
        position_ = end;
        if (written)
            *written = count;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        std::uint64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = position_; break;
        case STREAM_SEEK_END: base = data_.size(); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // A negative move becomes its value modulo 2^64, so the addition subtracts. From base 10,
        // a move of -3 gives 7, while -11 wraps to 2^64 - 1, which the next test recognises as
        // larger than the base.
        std::uint64_t target = base + static_cast<std::uint64_t>(move);
        // Before the start, or past 2^64: refused.
        if ((move < 0 && target > base) || (move > 0 && target < base))
            return STG_E_INVALIDFUNCTION;
        position_ = target;
        if (position)
            *position = position_;
        return S_OK;
    }

    HRESULT SetSize(std::uint64_t size) override {
        if (size > kMemoryStreamLimit)
            return E_OUTOFMEMORY;
        // The position is not pulled back when the stream shrinks; reads from beyond the new end
        // then return nothing.
        return resize(size);
    }

    HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        if (read)
            *read = 0;
        if (written)
            *written = 0;
        if (!target)
            return E_POINTER;
        std::vector<std::uint8_t> chunk;
        std::uint64_t readTotal = 0, writtenTotal = 0;
        HRESULT result = S_OK;
        while (readTotal < count) {
            auto want = static_cast<ULONG>(std::min<std::uint64_t>(count - readTotal, kCopyChunk));
            chunk.resize(want);
            ULONG got = 0;
            // The result can be ignored: the buffer is never null here, as `want` is at least 1,
            // so `got` tells everything. Reading starts at the current position and moves it.
            Read(chunk.data(), want, &got);
            if (got == 0)
                break;
            // Counts what left this stream, even if the target then takes less; the position is
            // not moved back for the bytes it did not take.
            readTotal += got;
            ULONG put = 0;
            result = target->Write(chunk.data(), got, &put);
            writtenTotal += put;
            if (FAILED(result) || put < got)
                break;
        }
        if (read)
            *read = readTotal;
        if (written)
            *written = writtenTotal;
        return result;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }

    HRESULT Stat(STATSTG *statistics, DWORD flags) override {
        if (!statistics)
            return E_POINTER;
        *statistics = STATSTG{};
        if (flags != STATFLAG_NONAME && !name_.empty()) {
            // Includes the closing NUL: a name of 2 units takes 6 bytes. The copy belongs to the
            // caller, who frees it with CoTaskMemFree.
            std::size_t bytes = (name_.size() + 1) * sizeof(char16_t);
            auto *copy = static_cast<char16_t *>(CoTaskMemAlloc(bytes));
            if (!copy)
                return E_OUTOFMEMORY;
            std::memcpy(copy, name_.c_str(), bytes);
            statistics->pwcsName = copy;
        }
        statistics->type = STGTY_STREAM;
        statistics->cbSize = data_.size();
        statistics->grfMode = STGM_READWRITE;
        return S_OK;
    }

private:
    ~MemoryStream() override = default;

    // Callers check kMemoryStreamLimit first. Added bytes are zero, and a failed growth leaves the
    // old contents whole.
    HRESULT resize(std::uint64_t size) {
        try {
            data_.resize(static_cast<std::size_t>(size), 0);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    std::vector<std::uint8_t> data_;
    std::u16string name_;
    std::uint64_t position_ = 0;
};

} // namespace

IStream *newMemoryStream(std::span<const std::uint8_t> contents, std::u16string_view name) {
    if (contents.size() > kMemoryStreamLimit)
        return nullptr;
    // Covers all the allocations: the copy of the contents, the copy of the name and the object
    // itself.
    try {
        return new MemoryStream(std::vector<std::uint8_t>(contents.begin(), contents.end()), std::u16string(name));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace qp::com
