// IStream: a seekable stream of bytes, the one interface through which the
// memory streams here, the compound-file storages and the MAPI stand-in
// hand out byte contents; STATSTG, what Stat tells about it.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "qp/time_types.h"

namespace qp::com {

inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Seek origins.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// STATSTG.type
inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STGTY_LOCKBYTES = 3;
inline constexpr DWORD STGTY_PROPERTY = 4;

// Stat flags: with or without the name.
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

// Access modes (STATSTG.grfMode); the storage layer adds the rest.
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_WRITE = 0x1;
inline constexpr DWORD STGM_READWRITE = 0x2;

// Commit flags.
inline constexpr DWORD STGC_DEFAULT = 0;

struct STATSTG {
    // The element's name, NUL-terminated UTF-16, allocated with
    // CoTaskMemAlloc for the caller to free with CoTaskMemFree; nullptr
    // under STATFLAG_NONAME or for an unnamed element.
    char16_t *pwcsName = nullptr;
    DWORD type = 0; // STGTY_*
    std::uint64_t cbSize = 0;
    FILETIME mtime{};
    FILETIME ctime{};
    FILETIME atime{};
    DWORD grfMode = 0;           // STGM_* the element is open with
    DWORD grfLocksSupported = 0; // none here
    CLSID clsid{};               // storages only
    DWORD grfStateBits = 0;
    DWORD reserved = 0;
};

struct IStream : IUnknown {
    static constexpr const IID &iid = IID_IStream;
    using Parent = IUnknown;

    // Reads up to `count` bytes at the current position into `buffer` and
    // moves past them; *read (when given) is the number read, fewer than
    // `count` only at the end of the stream. S_OK; E_POINTER for a null
    // buffer with a nonzero count.
    virtual HRESULT Read(void *buffer, ULONG count, ULONG *read) = 0;
    // Writes `count` bytes at the current position, growing the stream as
    // needed (a gap left by a seek past the end reads as zeros), and moves
    // past them; *written (when given) is the number written.
    virtual HRESULT Write(const void *buffer, ULONG count, ULONG *written) = 0;
    // Moves the position by `move` from STREAM_SEEK_SET, _CUR or _END;
    // *position (when given) is the new one. A position past the end is
    // allowed; one before the start, or an unknown origin, is
    // STG_E_INVALIDFUNCTION and leaves the position as it was.
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) = 0;
    // Cuts or extends (with zeros) the stream to `size` bytes; the position
    // stays.
    virtual HRESULT SetSize(std::uint64_t size) = 0;
    // Reads up to `count` bytes here and writes them at `target`'s position,
    // as Read and Write do; *read and *written (when given) count them.
    virtual HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) = 0;
    // Makes the changes of a transacted element lasting; S_OK for a direct
    // one.
    virtual HRESULT Commit(DWORD flags) = 0;
    // Drops the changes since the last Commit of a transacted element; S_OK
    // for a direct one.
    virtual HRESULT Revert() = 0;
    // Fills *statistics (see STATSTG). E_POINTER for a null pointer.
    virtual HRESULT Stat(STATSTG *statistics, DWORD flags) = 0;

protected:
    ~IStream() = default;
};

} // namespace qp::com
