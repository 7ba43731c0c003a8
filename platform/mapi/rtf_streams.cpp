// Streams of the stand-in: OpenStreamOnFile (a file as an IStream),
// WrapCompressedRTFStream (the RTF inside a PR_RTF_COMPRESSED stream, read
// or written), RTFSync, and FGetComponentPath.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/compressed_rtf.h"
#include "platform/com/com_object.h"
#include "platform/com/memory_stream.h"
#include "platform/mapi/control.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"
#include "platform/registry_store.h"

namespace qp::mapi {
namespace {

// The most a compressed RTF stream may be read into memory.
constexpr std::uint64_t kLargestCompressedRtf = std::uint64_t(1) << 30;

// A file as a stream, read and written at a position of its own.
class FileStream final : public com::ComObject<IStream> {
public:
    // Takes over `fd`, which the destructor closes; the caller must not close it.
    FileStream(int fd, std::string path, DWORD mode, bool deleteOnRelease)
        : fd_(fd), path_(std::move(path)), mode_(mode), deleteOnRelease_(deleteOnRelease) {}

    // Keeps reading until `count` is reached or the file ends, so S_OK with a smaller number means
    // the end of the file. pread works from position_ and leaves the descriptor's own offset
    // alone.
    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count)
            return com::E_POINTER;
        ULONG done = 0;
        while (done < count) {
            ssize_t got = ::pread(fd_, static_cast<char *>(buffer) + done, count - done, off_t(position_));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return failed("read");
            if (got == 0)
                break;
            done += ULONG(got);
            position_ += std::uint64_t(got);
        }
        if (read)
            *read = done;
        return com::S_OK;
    }
    HRESULT Write(const void *buffer, ULONG count, ULONG *written) override {
        if (written)
            *written = 0;
        if (!buffer && count)
            return com::E_POINTER;
        // Checked against the mode kept at opening, so a stream opened for reading is refused
        // before the file is touched.
        if (!(mode_ & (com::STGM_WRITE | com::STGM_READWRITE)))
            return MAPI_E_NO_ACCESS;
        ULONG done = 0;
        while (done < count) {
            ssize_t put = ::pwrite(fd_, static_cast<const char *>(buffer) + done, count - done, off_t(position_));
            if (put < 0 && errno == EINTR)
                continue;
            // A result of 0 counts as a failure too; otherwise the loop could go round without
            // end.
            if (put <= 0)
                return failed("write");
            done += ULONG(put);
            position_ += std::uint64_t(put);
        }
        if (written)
            *written = done;
        return com::S_OK;
    }
    // A target before the start is refused and the position stays as it was. In a 100-byte file, a
    // move of -10 from the end gives 90. Going past the end is allowed, and a later Write there
    // leaves a gap that reads as zeros.
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        std::int64_t base = 0;
        if (origin == com::STREAM_SEEK_CUR)
            base = std::int64_t(position_);
        else if (origin == com::STREAM_SEEK_END)
            base = std::int64_t(size());
        else if (origin != com::STREAM_SEEK_SET)
            return com::STG_E_INVALIDFUNCTION;
        if (base + move < 0)
            return com::STG_E_INVALIDFUNCTION;
        position_ = std::uint64_t(base + move);
        if (position)
            *position = position_;
        return com::S_OK;
    }
    // Cuts the file or extends it with zeros. position_ does not move, so it may then lie past the
    // new end.
    HRESULT SetSize(std::uint64_t size) override {
        if (!(mode_ & (com::STGM_WRITE | com::STGM_READWRITE)))
            return MAPI_E_NO_ACCESS;
        return ::ftruncate(fd_, off_t(size)) == 0 ? com::S_OK : failed("resize");
    }
    // Copies in blocks of 64 KB and stops early at the end of the file, so a caller may pass a
    // huge `count` to copy the rest. A count of 100000 goes as 65536 and then 34464.
    HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        if (read)
            *read = 0;
        if (written)
            *written = 0;
        if (!target)
            return com::E_POINTER;
        std::vector<char> block(65536);
        while (count > 0) {
            ULONG got = 0;
            HRESULT result = Read(block.data(), ULONG(std::min<std::uint64_t>(count, block.size())), &got);
            if (com::FAILED(result))
                return result;
            if (got == 0)
                break;
            ULONG put = 0;
            result = target->Write(block.data(), got, &put);
            // The totals are updated before the result is looked at, so a failing target still
            // leaves the caller with the progress made.
            if (read)
                *read += got;
            if (written)
                *written += put;
            if (com::FAILED(result))
                return result;
            count -= got;
        }
        return com::S_OK;
    }
    // fsync gives EINVAL for a file that does not support syncing, such as some special files.
    // That counts as committed.
    HRESULT Commit(DWORD) override { return ::fsync(fd_) == 0 || errno == EINVAL ? com::S_OK : failed("commit"); }
    // Writes go straight to the file, so there is nothing held back that could be dropped.
    HRESULT Revert() override { return com::S_OK; }
    HRESULT Stat(com::STATSTG *statistics, DWORD) override {
        if (!statistics)
            return com::E_POINTER;
        *statistics = com::STATSTG{};
        statistics->type = com::STGTY_STREAM;
        statistics->cbSize = size();
        statistics->grfMode = mode_;
        return com::S_OK;
    }

private:
    // Private, so code outside cannot put the object on the stack or delete it directly; its life
    // is ruled by its references. The file is removed by the path it was opened with, after the
    // descriptor is closed.
    ~FileStream() override {
        ::close(fd_);
        if (deleteOnRelease_)
            ::unlink(path_.c_str());
    }
    // Asks the system each time, so changes made to the file through other descriptors are
    // counted. A failing fstat gives 0.
    std::uint64_t size() const {
        struct stat facts {};
        return ::fstat(fd_, &facts) == 0 ? std::uint64_t(facts.st_size) : 0;
    }
    // Builds its message from errno, so it has to be called right after the call that failed.
    HRESULT failed(const char *what) {
        setLastError(path_ + ": cannot " + what + ": " + std::strerror(errno));
        return com::E_FAIL;
    }

    int fd_;
    std::string path_;
    DWORD mode_;
    bool deleteOnRelease_;
    std::uint64_t position_ = 0;
};

// The RTF a caller writes into a compressed RTF stream: kept until Commit
// (or the last Release), then compressed into the stream beneath.
class RtfWriteStream final : public com::ComObject<IStream> {
public:
    // Holds a reference to the stream beneath until the destructor. What that stream already
    // contains is not read: the RTF starts empty, and Read returns only what was written here.
    RtfWriteStream(IStream *compressed, bool uncompressed) : compressed_(compressed), uncompressed_(uncompressed) {
        compressed_->AddRef();
    }

    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count)
            return com::E_POINTER;
        // A position at or past the end gives 0 bytes; without that test the unsigned subtraction
        // would wrap.
        ULONG take = position_ >= rtf_.size() ? 0 : ULONG(std::min<std::size_t>(count, rtf_.size() - position_));
        if (take)
            std::memcpy(buffer, rtf_.data() + position_, take);
        position_ += take;
        if (read)
            *read = take;
        return com::S_OK;
    }
    HRESULT Write(const void *buffer, ULONG count, ULONG *written) override {
        if (written)
            *written = 0;
        if (!buffer && count)
            return com::E_POINTER;
        // Tested before the buffer grows, so a refused write changes neither the RTF nor the
        // position.
        if (position_ + count > kLargestCompressedRtf)
            return com::E_OUTOFMEMORY;
        // Writing past the end fills the gap with zeros: with 10 bytes held, 5 bytes written at
        // position 20 make 25, and bytes 10 to 19 are zero.
        if (rtf_.size() < position_ + count)
            rtf_.resize(position_ + count);
        if (count)
            std::memcpy(rtf_.data() + position_, buffer, count);
        position_ += count;
        dirty_ = true;
        if (written)
            *written = count;
        return com::S_OK;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        std::int64_t base = origin == com::STREAM_SEEK_CUR   ? std::int64_t(position_)
                            : origin == com::STREAM_SEEK_END ? std::int64_t(rtf_.size())
                                                             : 0;
        // An origin that is not one of the three gets base 0 above and is refused here. This
        // relies on STREAM_SEEK_END being the highest of them.
        if (origin > com::STREAM_SEEK_END || base + move < 0)
            return com::STG_E_INVALIDFUNCTION;
        position_ = std::size_t(base + move);
        if (position)
            *position = position_;
        return com::S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override {
        if (size > kLargestCompressedRtf)
            return com::E_OUTOFMEMORY;
        rtf_.resize(std::size_t(size));
        // A change of size counts as a write, so cutting the RTF to nothing also reaches the
        // stream beneath.
        dirty_ = true;
        return com::S_OK;
    }
    HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        if (!target)
            return com::E_POINTER;
        // The RTF is already in memory, so a single Write passes it on. Write and SetSize keep it
        // within 1 << 30 bytes, so the length fits a ULONG.
        ULONG take = position_ >= rtf_.size() ? 0 : ULONG(std::min<std::uint64_t>(count, rtf_.size() - position_));
        ULONG put = 0;
        HRESULT result = target->Write(rtf_.data() + position_, take, &put);
        position_ += take;
        if (read)
            *read = take;
        if (written)
            *written = put;
        return result;
    }
    HRESULT Commit(DWORD flags) override {
        return runMethod("Commit", [&]() -> HRESULT {
            // The compressed bytes must be in the stream beneath before that stream is committed.
            // When writing them fails, its Commit is not called.
            HRESULT result = flush();
            if (com::FAILED(result))
                return result;
            return compressed_->Commit(flags);
        });
    }
    HRESULT Revert() override { return com::S_OK; }
    HRESULT Stat(com::STATSTG *statistics, DWORD) override {
        if (!statistics)
            return com::E_POINTER;
        *statistics = com::STATSTG{};
        statistics->type = com::STGTY_STREAM;
        // The size of the plain RTF held here, not of its compressed form.
        statistics->cbSize = rtf_.size();
        statistics->grfMode = com::STGM_READWRITE;
        return com::S_OK;
    }

private:
    // Saves what was written since the last successful Commit; if there is nothing new, the stream
    // beneath is left alone. A failure here cannot be reported, so a caller who needs the result
    // must call Commit. The reference is given up last because flush still uses the stream.
    ~RtfWriteStream() override {
        if (dirty_ && com::SUCCEEDED(flush()))
            compressed_->Commit(0);
        compressed_->Release();
    }
    // Writes the compressed form of the RTF over the stream beneath.
    HRESULT flush() {
        if (!dirty_)
            return com::S_OK;
        // The whole RTF is compressed again at each flush, since the compressed form is replaced
        // and not patched.
        std::vector<std::uint8_t> stream = CompressRtf(rtf_, uncompressed_);
        HRESULT result = compressed_->Seek(0, com::STREAM_SEEK_SET, nullptr);
        // Emptied first, because a shorter result would leave the old tail behind: 300 new bytes
        // over 500 would keep 200 old ones.
        if (com::SUCCEEDED(result))
            result = compressed_->SetSize(0);
        std::size_t at = 0;
        while (com::SUCCEEDED(result) && at < stream.size()) {
            // Goes out in pieces of at most 1 MB, so 2.5 MB takes three writes if each is accepted
            // whole. A stream that takes less is offered the rest on the next pass.
            ULONG chunk = ULONG(std::min<std::size_t>(stream.size() - at, 1u << 20)), put = 0;
            result = compressed_->Write(stream.data() + at, chunk, &put);
            at += put;
            // A write that succeeds but takes nothing would repeat without end, so it is made an
            // error.
            if (com::SUCCEEDED(result) && put == 0)
                result = com::E_FAIL;
        }
        // Stays set after a failure, so the next Commit or the last Release writes everything
        // again from the start.
        if (com::SUCCEEDED(result))
            dirty_ = false;
        return result;
    }

    IStream *compressed_;
    bool uncompressed_;
    std::vector<std::uint8_t> rtf_;
    // An offset into the plain RTF; Seek or SetSize can leave it past the end.
    std::size_t position_ = 0;
    bool dirty_ = false;
};

// The bytes of a stream from its position to its end (at most `limit`).
std::vector<std::uint8_t> readAll(IStream *stream, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT result = stream->Read(block, sizeof block, &got);
        if (com::FAILED(result))
            throw MapiError(result, "the compressed RTF stream cannot be read");
        // Only a read of 0 bytes ends the loop; a short read is simply added and the next one
        // tried.
        if (got == 0)
            return bytes;
        // Tested before the block is added, so the bytes kept never exceed `limit`.
        if (bytes.size() + got > limit)
            throw MapiError(MAPI_E_NOT_ENOUGH_MEMORY, "the compressed RTF stream is larger than 1 GB");
        bytes.insert(bytes.end(), block, block + got);
    }
}

// Each component is a text value under this key, named after the component and holding its path.
constexpr const char *kComponentsKey = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\MAPI Components";

} // namespace

// The two allocation functions are part of the signature but are not used: the stream is a counted
// object that the caller ends with Release.
QP_MAPI_API SCODE OpenStreamOnFile(MAPIAllocateBufferFunctionPointer, MAPIFreeBufferFunctionPointer, ULONG flags,
                                   const char *fileName, const char *prefix, IStream **stream) {
    return runMethod("OpenStreamOnFile", [&]() -> HRESULT {
        if (!stream)
            return MAPI_E_INVALID_PARAMETER;
        *stream = nullptr;
        std::string path;
        int fd = -1;
        // Keeps only the write flags. With neither of them set, FileStream refuses Write and
        // SetSize.
        DWORD mode = flags & (com::STGM_WRITE | com::STGM_READWRITE);
        if (flags & SOF_UNIQUEFILENAME) {
            // A new file of its own in the folder `fileName` (the work folder
            // when none), named from `prefix`.
            std::string folder = fileName && *fileName ? fileName : "/tmp";
            if (folder.back() != '/')
                folder += '/';
            std::string name = prefix && *prefix ? prefix : "mapisim";
            // A slash would let the prefix move the new file out of the chosen folder.
            if (name.find('/') != std::string::npos)
                throw MapiError(MAPI_E_INVALID_PARAMETER, "a prefix with a folder in it: " + name);
            std::string pattern = folder + name + "XXXXXX";
            // mkstemp writes the name it picks over the six X characters, so it needs a writable,
            // terminated copy; the real path is read back from that copy. With no folder and no
            // prefix the pattern is /tmp/mapisimXXXXXX.
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            fd = ::mkstemp(buffer.data());
            path = buffer.data();
            // mkstemp opens for reading and writing, so the mode says so whatever flags the caller
            // gave.
            mode = com::STGM_READWRITE;
        } else {
            if (!fileName || !*fileName)
                return MAPI_E_INVALID_PARAMETER;
            path = fileName;
            int open = (flags & com::STGM_READWRITE) ? O_RDWR : (flags & com::STGM_WRITE) ? O_WRONLY : O_RDONLY;
            // Emptying a file needs write access, so a read-only request is raised to O_RDWR when
            // the file is to be created.
            if (flags & STGM_CREATE)
                open = (open == O_RDONLY ? O_RDWR : open) | O_CREAT | O_TRUNC;
            // The mode 0600 applies only when the file is created here and gives access to its
            // owner alone. O_CLOEXEC keeps the descriptor from passing to programs started with
            // exec.
            fd = ::open(path.c_str(), open | O_CLOEXEC, 0600);
        }
        if (fd < 0)
            throw MapiError(errno == ENOENT ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS,
                            path + ": cannot be opened: " + std::strerror(errno));
        *stream = new FileStream(fd, path, mode, (flags & STGM_DELETEONRELEASE) != 0);
        return com::S_OK;
    });
}

// With MAPI_MODIFY the compression is put off until the returned stream is committed or released.
// Otherwise everything is decompressed at once, and the result is a separate memory stream that
// does not follow later changes to `compressed`.
QP_MAPI_API HRESULT WrapCompressedRTFStream(IStream *compressed, ULONG flags, IStream **uncompressed) {
    return runMethod("WrapCompressedRTFStream", [&]() -> HRESULT {
        if (!compressed || !uncompressed)
            return MAPI_E_INVALID_PARAMETER;
        *uncompressed = nullptr;
        if (flags & MAPI_MODIFY) {
            *uncompressed = new RtfWriteStream(compressed, (flags & STORE_UNCOMPRESSED_RTF) != 0);
            return com::S_OK;
        }
        // Reads from the caller's current position and leaves the stream at its end.
        std::vector<std::uint8_t> stream = readAll(compressed, kLargestCompressedRtf);
        std::vector<std::uint8_t> rtf;
        // An empty stream gives empty RTF, not an error. For other input the output limit grows
        // with the size: 1000 compressed bytes allow 24096.
        if (!stream.empty()) {
            // LZFu reaches about 8 to 1 at most; 20 times bounds any true stream.
            int result = decompressRtfStream(stream, 20 * std::uint64_t(stream.size()) + 4096, rtf);
            if (result != kRtfDecompressed)
                throw MapiError(MAPI_E_CORRUPT_DATA,
                                std::string("compressed RTF: ") + describeDecompressRtfResult(result));
        }
        IStream *made = com::newMemoryStream(rtf);
        if (!made)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        *uncompressed = made;
        return com::S_OK;
    });
}

// Acts only when RTF_SYNC_RTF_CHANGED is set. `updated` is cleared first, so it reads 0 on each
// way out except the one where the message was changed.
QP_MAPI_API HRESULT RTFSync(IMessage *message, ULONG flags, BOOL *updated) {
    return runMethod("RTFSync", [&]() -> HRESULT {
        if (!message)
            return MAPI_E_INVALID_PARAMETER;
        if (updated)
            *updated = 0;
        if (!(flags & RTF_SYNC_RTF_CHANGED))
            return com::S_OK;
        // The RTF must read; the message is then marked in step.
        IUnknown *opened = nullptr;
        HRESULT result = message->OpenProperty(PR_RTF_COMPRESSED, &com::IID_IStream, 0, 0, &opened);
        // A message without RTF has nothing to bring in step, which is a success with `updated` at
        // 0.
        if (result == MAPI_E_NOT_FOUND)
            return com::S_OK;
        if (com::FAILED(result))
            return result;
        // The cast is valid because OpenProperty was asked for IID_IStream.
        auto *stream = static_cast<IStream *>(opened);
        std::vector<std::uint8_t> bytes;
        // readAll throws on failure and `stream` is a plain pointer, so it has to be released here
        // before the exception goes on.
        try {
            bytes = readAll(stream, kLargestCompressedRtf);
        } catch (...) {
            stream->Release();
            throw;
        }
        stream->Release();
        std::vector<std::uint8_t> rtf;
        // Decompressed only to prove that it can be read; the text in `rtf` is then dropped.
        int decoded = decompressRtfStream(bytes, 20 * std::uint64_t(bytes.size()) + 4096, rtf);
        if (decoded != kRtfDecompressed)
            throw MapiError(MAPI_E_CORRUPT_DATA,
                            std::string("compressed RTF: ") + describeDecompressRtfResult(decoded));
        SPropValue inSync{};
        inSync.ulPropTag = PR_RTF_IN_SYNC;
        inSync.Value.b = 1;
        // Sets the property on the open message only. Nothing is saved here, so the caller still
        // has to save the message.
        result = message->SetProps(1, &inSync, nullptr);
        if (com::SUCCEEDED(result) && updated)
            *updated = 1;
        return result;
    });
}

// The second and last parameters are not used. `path` is emptied once the arguments pass, so a
// failed lookup leaves an empty string. A path that does not fit is refused, not cut: 12
// characters need a `size` of at least 13.
QP_MAPI_API BOOL FGetComponentPath(const char *component, const char *, char *path, DWORD size, BOOL) {
    if (!component || !path || size == 0)
        return 0;
    path[0] = '\0';
    auto value = platform::registry().getValue(kComponentsKey, component);
    if (!value || value->type != platform::RegistryValueType::Text || value->text.empty() ||
        value->text.size() + 1 > size)
        return 0;
    // The extra byte copies the terminator, which the size test above has already counted.
    std::memcpy(path, value->text.c_str(), value->text.size() + 1);
    return 1;
}

} // namespace qp::mapi
