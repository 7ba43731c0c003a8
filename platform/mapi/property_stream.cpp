// The stored-value stream and the write stream of OpenProperty.
#include "platform/mapi/property_stream.h"

#include <unistd.h>

#include <cstring>

#include "platform/com/com_object.h"
#include "platform/mapi/control.h"

namespace qp::mapi {
namespace {

// The stored-value stream's answer to Write and SetSize, as it can only be read.
constexpr HRESULT STG_E_ACCESSDENIED = com::hresultFromBits(0x80030005);
// Given when the spill file takes fewer bytes than asked or cannot be resized.
constexpr HRESULT STG_E_MEDIUMFULL = com::hresultFromBits(0x80030070);

// Works out a new position without moving anything, so a refused seek leaves the stream where it
// was. From the end of 100 bytes, a move of -20 gives 80. A place past the end is allowed; one
// before the start, or an unknown origin, is refused.
HRESULT seekTo(std::int64_t move, DWORD origin, std::uint64_t position, std::uint64_t size, std::uint64_t &result) {
    std::int64_t base = origin == com::STREAM_SEEK_SET   ? 0
                        : origin == com::STREAM_SEEK_CUR ? std::int64_t(position)
                        : origin == com::STREAM_SEEK_END ? std::int64_t(size)
                                                         : -1;
    if (base < 0 || base + move < 0)
        return com::STG_E_INVALIDFUNCTION;
    result = std::uint64_t(base + move);
    return com::S_OK;
}

// Copies from the source's current position in pieces of 16 KB: a count of 40000 goes as 16384,
// 16384 and 7232. The totals are reported after a failure too, so the caller can tell how far it
// came.
HRESULT copyBetween(com::IStream *source, com::IStream *target, std::uint64_t count, std::uint64_t *readOut,
                    std::uint64_t *writtenOut) {
    std::uint64_t readTotal = 0, writtenTotal = 0;
    std::string piece(16 * 1024, '\0');
    HRESULT result = com::S_OK;
    while (readTotal < count) {
        ULONG want = ULONG(std::min<std::uint64_t>(piece.size(), count - readTotal));
        ULONG got = 0;
        result = source->Read(piece.data(), want, &got);
        // Reading no bytes marks the end of the source. Without this test a count larger than what
        // is left would loop forever.
        if (com::FAILED(result) || got == 0)
            break;
        readTotal += got;
        ULONG wrote = 0;
        result = target->Write(piece.data(), got, &wrote);
        writtenTotal += wrote;
        if (com::FAILED(result))
            break;
    }
    if (readOut)
        *readOut = readTotal;
    if (writtenOut)
        *writtenOut = writtenTotal;
    return com::FAILED(result) ? result : com::S_OK;
}

// Holds a place in the database instead of the bytes, and fetches the wanted part on each Read. It
// shares ownership of the database but not of the property object, and its size stays the one it
// was made with.
class StoredValueStream final : public com::ComObject<com::IStream> {
public:
    StoredValueStream(std::shared_ptr<StoreDatabase> db, std::int64_t row, std::uint64_t size)
        : db_(std::move(db)), row_(row), size_(size) {}

    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count)
            return com::E_POINTER;
        // Counted, so that tests can fail a read in the middle of a value.
        const HRESULT injected = noteCall("Read", CallContext{});
        if (com::FAILED(injected))
            return injected;
        // The end is a success with no bytes read. The test also keeps the subtraction below from
        // wrapping after a seek past the end.
        if (position_ >= size_)
            return com::S_OK;
        // With 100 bytes, position 90 and a count of 64, this takes the 10 that are left.
        ULONG take = ULONG(std::min<std::uint64_t>(count, size_ - position_));
        if (!db_->readBlob(row_, position_, buffer, take))
            return MAPI_E_OBJECT_DELETED;
        // Moved only after a successful read, so a failed one can be tried again from the same
        // place.
        position_ += take;
        if (read)
            *read = take;
        return com::S_OK;
    }
    HRESULT Write(const void *, ULONG, ULONG *written) override {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        std::uint64_t target = 0;
        HRESULT result = seekTo(move, origin, position_, size_, target);
        if (com::FAILED(result))
            return result;
        position_ = target;
        if (position)
            *position = position_;
        return com::S_OK;
    }
    HRESULT SetSize(std::uint64_t) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(com::IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        return copyBetween(this, target, count, read, written);
    }
    HRESULT Commit(DWORD) override { return com::S_OK; }
    HRESULT Revert() override { return com::S_OK; }
    HRESULT Stat(com::STATSTG *statistics, DWORD) override {
        if (!statistics)
            return com::E_POINTER;
        *statistics = com::STATSTG{};
        statistics->type = com::STGTY_STREAM;
        statistics->cbSize = size_;
        statistics->grfMode = com::STGM_READ;
        return com::S_OK;
    }

private:
    ~StoredValueStream() override = default;
    std::shared_ptr<StoreDatabase> db_;
    std::int64_t row_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// Reads and writes work on a spill file; the property itself changes only when hand() passes that
// file on, at Commit or at the last release. A stream released without Write, SetSize or Commit
// leaves the property as it was.
class PropertyWriteStream final : public com::ComObject<com::IStream> {
public:
    PropertyWriteStream(ULONG tag, std::shared_ptr<SpillFile> spill, std::function<void(PropValue)> commit,
                        com::IUnknown *keepAlive)
        : tag_(tag), spill_(std::move(spill)), commit_(std::move(commit)), keepAlive_(keepAlive) {
        // The commit callback reaches into the property's owner, so the owner must live as long as
        // this stream.
        if (keepAlive_)
            keepAlive_->AddRef();
    }

    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count)
            return com::E_POINTER;
        std::FILE *file = spill_->file();
        // The file has one position of its own, shared by reading, writing and filling, so each
        // call sets it first. C also requires a seek between a write and a read on the same file.
        std::fseek(file, long(position_), SEEK_SET);
        std::size_t got = std::fread(buffer, 1, count, file);
        position_ += got;
        if (read)
            *read = ULONG(got);
        return com::S_OK;
    }
    HRESULT Write(const void *buffer, ULONG count, ULONG *written) override {
        if (written)
            *written = 0;
        if (!buffer && count)
            return com::E_POINTER;
        std::FILE *file = spill_->file();
        std::fseek(file, long(position_), SEEK_SET);
        std::size_t wrote = std::fwrite(buffer, 1, count, file);
        position_ += wrote;
        if (written)
            *written = ULONG(wrote);
        // Set after a short write too, since some of the bytes may have arrived.
        dirty_ = true;
        return wrote == count ? com::S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        std::uint64_t target = 0;
        HRESULT result = seekTo(move, origin, position_, spill_->size(), target);
        if (com::FAILED(result))
            return result;
        position_ = target;
        if (position)
            *position = position_;
        return com::S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override {
        // Buffered bytes must reach the file before it is cut or extended; written later, they
        // could undo the new size.
        std::fflush(spill_->file());
        if (::ftruncate(fileno(spill_->file()), off_t(size)) != 0)
            return STG_E_MEDIUMFULL;
        dirty_ = true;
        return com::S_OK;
    }
    HRESULT CopyTo(com::IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        return copyBetween(this, target, count, read, written);
    }
    HRESULT Commit(DWORD) override {
        hand();
        return com::S_OK;
    }
    HRESULT Revert() override { return com::S_OK; }
    HRESULT Stat(com::STATSTG *statistics, DWORD) override {
        if (!statistics)
            return com::E_POINTER;
        *statistics = com::STATSTG{};
        statistics->type = com::STGTY_STREAM;
        statistics->cbSize = spill_->size();
        statistics->grfMode = com::STGM_READWRITE;
        return com::S_OK;
    }

private:
    // The value is handed over before the owner is released, because the callback needs the owner
    // alive.
    ~PropertyWriteStream() override {
        if (dirty_)
            hand();
        if (keepAlive_)
            keepAlive_->Release();
    }
    // The value shares the spill file instead of copying it, so a long value is not loaded into
    // memory and the file outlives the stream. Clearing `dirty_` keeps the destructor from handing
    // over the same bytes again after a Commit.
    void hand() {
        std::fflush(spill_->file());
        PropValue value;
        value.tag = tag_;
        value.spill = spill_;
        commit_(std::move(value));
        dirty_ = false;
    }

    ULONG tag_;
    std::shared_ptr<SpillFile> spill_;
    std::function<void(PropValue)> commit_;
    com::IUnknown *keepAlive_;
    std::uint64_t position_ = 0;
    bool dirty_ = false;
};

} // namespace

com::IStream *newStoredValueStream(std::shared_ptr<StoreDatabase> db, std::int64_t row, std::uint64_t size) {
    return new StoredValueStream(std::move(db), row, size);
}

// Gives null if no spill file can be made. `fill` writes straight to the file before the stream
// exists, so the starting bytes do not count as a change and the stream begins at position 0.
com::IStream *newPropertyWriteStream(ULONG tag, const std::function<void(std::FILE *)> &fill,
                                     std::function<void(PropValue)> commit, com::IUnknown *keepAlive) {
    auto spill = SpillFile::make();
    if (!spill)
        return nullptr;
    if (fill)
        fill(spill->file());
    std::fflush(spill->file());
    return new PropertyWriteStream(tag, std::move(spill), std::move(commit), keepAlive);
}

} // namespace qp::mapi
