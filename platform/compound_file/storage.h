// Compound files (OLE structured storage): IStorage, its element
// enumerator, the STGM_ modes and STG_E_ results, and the entry points that
// open and create them. Streams are the object layer's IStream.
//
// Reading goes through libgsf's input: a stream's bytes are read from the
// file when asked for, never the whole file at once. Writing never touches
// the file in place: the whole document is written to a temporary file
// beside it, flushed and renamed over it at the root's Commit (or, for a
// direct storage, at the root's last Release). A transacted storage
// released or reverted without Commit leaves the file as it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/stream.h"

namespace qp::com {

inline constexpr IID IID_IStorage{0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumSTATSTG{0x0000000D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Modes beside STGM_READ, _WRITE and _READWRITE (stream.h).
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_DIRECT = 0x0;
inline constexpr DWORD STGM_TRANSACTED = 0x10000;
inline constexpr DWORD STGM_CREATE = 0x1000;
inline constexpr DWORD STGM_FAILIFTHERE = 0x0;

// StgCreateStorageEx's format and options.
inline constexpr DWORD STGFMT_STORAGE = 0;
inline constexpr DWORD STGFMT_DOCFILE = 5;
struct STGOPTIONS {
    USHORT usVersion = 1;
    USHORT reserved = 0;
    ULONG ulSectorSize = 512; // 512 or 4096
    const char16_t *pwcsTemplateFile = nullptr;
};

// The storage results.
inline constexpr HRESULT STG_E_FILENOTFOUND = hresultFromBits(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = hresultFromBits(0x80030003);
inline constexpr HRESULT STG_E_ACCESSDENIED = hresultFromBits(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = hresultFromBits(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hresultFromBits(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = hresultFromBits(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = hresultFromBits(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = hresultFromBits(0x8003001E);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = hresultFromBits(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = hresultFromBits(0x80030057);
inline constexpr HRESULT STG_E_REVERTED = hresultFromBits(0x80030102);
inline constexpr HRESULT STG_E_CANTSAVE = hresultFromBits(0x80030103);
inline constexpr HRESULT STG_E_INVALIDHEADER = hresultFromBits(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = hresultFromBits(0x800300FC);
inline constexpr HRESULT STG_E_INVALIDFLAG = hresultFromBits(0x800300FF);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = hresultFromBits(0x80030109);

// Walks the elements of one storage (its direct children), in the order
// the file holds them.
struct IEnumSTATSTG : IUnknown {
    static constexpr const IID &iid = IID_IEnumSTATSTG;
    using Parent = IUnknown;

    // Fills up to `count` entries (each name for the caller to free with
    // CoTaskMemFree); *fetched (when given) is how many. S_OK when all
    // `count` were filled, S_FALSE at the end.
    virtual HRESULT Next(ULONG count, STATSTG *elements, ULONG *fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG **copy) = 0;

protected:
    ~IEnumSTATSTG() = default;
};

struct IStorage : IUnknown {
    static constexpr const IID &iid = IID_IStorage;
    using Parent = IUnknown;

    // A new stream (replacing one of the name under STGM_CREATE, else
    // STG_E_FILEALREADYEXISTS). STG_E_ACCESSDENIED on a read-only storage.
    virtual HRESULT CreateStream(const char16_t *name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                 IStream **stream) = 0;
    // An existing stream; STG_E_FILENOTFOUND when there is none of the name.
    virtual HRESULT OpenStream(const char16_t *name, void *reserved1, DWORD mode, DWORD reserved2,
                               IStream **stream) = 0;
    virtual HRESULT CreateStorage(const char16_t *name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                  IStorage **storage) = 0;
    virtual HRESULT OpenStorage(const char16_t *name, IStorage *priority, DWORD mode, char16_t **exclude,
                                DWORD reserved, IStorage **storage) = 0;
    // On the root: writes the document (see the top). On an inner storage:
    // S_OK, its changes are part of the root's.
    virtual HRESULT Commit(DWORD flags) = 0;
    // Drops every change since the root's last Commit (on the root only).
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void *reserved2, DWORD reserved3, IEnumSTATSTG **elements) = 0;
    // Removes the child stream or storage (with everything in it) of the
    // name; STG_E_FILENOTFOUND when there is none, STG_E_ACCESSDENIED on a
    // read-only storage.
    virtual HRESULT DestroyElement(const char16_t *name) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT Stat(STATSTG *statistics, DWORD flags) = 0;

protected:
    ~IStorage() = default;
};

// Opens the compound file `name` (UTF-16 path): STGM_READ, or
// STGM_READWRITE with STGM_SHARE_EXCLUSIVE (direct or STGM_TRANSACTED).
// STG_E_FILENOTFOUND, STG_E_INVALIDHEADER (no compound file),
// STG_E_DOCFILECORRUPT; compoundFileError() says why.
HRESULT StgOpenStorage(const char16_t *name, IStorage *priority, DWORD mode, char16_t **exclude, DWORD reserved,
                       IStorage **storage);
// A new, empty compound file of 512-byte sectors; STGM_CREATE replaces an
// existing file (at Commit), else STG_E_FILEALREADYEXISTS.
HRESULT StgCreateDocfile(const char16_t *name, DWORD mode, DWORD reserved, IStorage **storage);
// The same with the sector size of `options` (512 or 4096); format
// STGFMT_DOCFILE or STGFMT_STORAGE; `riid` IID_IStorage.
HRESULT StgCreateStorageEx(const char16_t *name, DWORD mode, DWORD format, DWORD attributes, STGOPTIONS *options,
                           void *securityDescriptor, REFIID riid, void **storage);
// storage->SetClass(clsid).
HRESULT WriteClassStg(IStorage *storage, REFCLSID clsid);

// Why the last call of this thread into the layer failed: one line naming
// the file and the fault. After a StgOpenStorage that succeeded on a
// damaged file (some elements left out, the rest readable) it names the
// damage; empty after other successes.
std::string compoundFileError();

// An element's name as UTF-8 (empty for none).
std::string elementNameUtf8(const STATSTG &element);

} // namespace qp::com
