// The functions libmapisim.so exports by name: the MAPI allocation and
// helper functions the connector calls, and the stand-in's own entry points
// for opening and making store files. The connector binds them at run time
// (dlsym by these names); the pointer types below are what it casts to.
#pragma once

#include "platform/compound_file/storage.h"
#include "platform/mapi/mapi_interfaces.h"
#include "platform/mapi/session_interfaces.h"

#define QP_MAPI_API extern "C" __attribute__((visibility("default")))

namespace qp::mapi {

using MAPIAllocateBufferFunctionPointer = SCODE (*)(ULONG, void **);
using MAPIAllocateMoreFunctionPointer = SCODE (*)(ULONG, void *, void **);
using MAPIFreeBufferFunctionPointer = ULONG (*)(void *);

// `size` bytes (zeroed) as the root of a new allocation chain.
// S_OK; MAPI_E_NOT_ENOUGH_MEMORY; MAPI_E_INVALID_PARAMETER without `buffer`.
QP_MAPI_API SCODE MAPIAllocateBuffer(ULONG size, void **buffer);
// `size` bytes (zeroed) linked to the chain of `parent` (a root or any
// buffer of its chain): freed with it, never on their own.
QP_MAPI_API SCODE MAPIAllocateMore(ULONG size, void *parent, void **buffer);
// Frees a chain from its root, and everything allocated more on it. 0.
QP_MAPI_API ULONG MAPIFreeBuffer(void *buffer);
// Every row of `table` (after the columns, restriction and sort given, each
// optional) at once; MAPI_E_TABLE_EMPTY... never: an empty set is S_OK.
// `maxRows` (0 for no limit) refuses a larger table with
// MAPI_E_TABLE_TOO_BIG (E_FAIL here). Free with FreeProws.
QP_MAPI_API HRESULT HrQueryAllRows(IMAPITable *table, const SPropTagArray *columns, const SRestriction *restriction,
                                   const SSortOrderSet *sortOrder, LONG maxRows, SRowSet **rows);
// Frees a row set: each row's values, then the set.
QP_MAPI_API void FreeProws(SRowSet *rows);
// One property (a chain to free with MAPIFreeBuffer); MAPI_E_NOT_FOUND
// when the object lacks it.
QP_MAPI_API HRESULT HrGetOneProp(IMAPIProp *object, ULONG tag, SPropValue **value);
// Releases an interface; 0 for a null pointer, else the count left.
QP_MAPI_API ULONG UlRelease(void *unknown);

// Sessions and profiles.
// Starts MAPI for the process (counted: each call wants one
// MAPIUninitialize). The argument is not read.
QP_MAPI_API HRESULT MAPIInitialize(void *init);
QP_MAPI_API void MAPIUninitialize();
// A session on the profile `profileName` (the default profile for none)
// whose password must match; texts UTF-16 under MAPI_UNICODE. Each logon
// is a session of its own. MAPI_E_NOT_INITIALIZED before MAPIInitialize;
// MAPI_E_NOT_FOUND for an unknown profile; MAPI_E_LOGON_FAILED for a
// wrong password or a server without the mailbox; MAPI_E_CORRUPT_DATA for
// a damaged profile key. The trace names the profile, never the password.
QP_MAPI_API HRESULT MAPILogonEx(ULONG_PTR uiParam, const void *profileName, const void *password, ULONG flags,
                                IMAPISession **session);
// The profile admin (after MAPIInitialize).
QP_MAPI_API HRESULT MAPIAdminProfiles(ULONG flags, IProfAdmin **admin);

// Streams.
// A file as a stream: read-only, or for writing under STGM_WRITE /
// STGM_READWRITE; STGM_CREATE makes or empties it; SOF_UNIQUEFILENAME
// makes a new file of its own in the folder `fileName`, named from
// `prefix`; STGM_DELETEONRELEASE removes the file with the stream. The
// allocators are not used. MAPI_E_NOT_FOUND for a missing file.
QP_MAPI_API SCODE OpenStreamOnFile(MAPIAllocateBufferFunctionPointer allocateBuffer,
                                   MAPIFreeBufferFunctionPointer freeBuffer, ULONG flags, const char *fileName,
                                   const char *prefix, IStream **stream);
// The RTF of a PR_RTF_COMPRESSED stream. For reading (no MAPI_MODIFY), a
// stream of the whole RTF: MAPI_E_CORRUPT_DATA (the decoder's reason as the
// last error) and no stream for a damaged one; an empty stream reads as no
// RTF. With MAPI_MODIFY, a stream the caller writes the RTF into: at its
// Commit (or last Release) it replaces the compressed stream, as "LZFu",
// or as "MELA" under STORE_UNCOMPRESSED_RTF.
QP_MAPI_API HRESULT WrapCompressedRTFStream(IStream *compressed, ULONG flags, IStream **uncompressed);
// After the RTF body changed (RTF_SYNC_RTF_CHANGED): checks that it reads
// and marks the message PR_RTF_IN_SYNC (*updated TRUE). Counted
// (MapiSimCallCount("RTFSync")).
QP_MAPI_API HRESULT RTFSync(IMessage *message, ULONG flags, BOOL *updated);
// The path the registry store holds for an installer component: the value
// named `component` of HKEY_LOCAL_MACHINE "Software\Quorvane\MAPI
// Components" (seeded by tests), copied into `path` (`size` bytes with the
// terminator). FALSE when there is none or it does not fit.
QP_MAPI_API BOOL FGetComponentPath(const char *component, const char *qualifier, char *path, DWORD size, BOOL install);

// The stand-in's own entry points.
// How often `method` (a function's or a method's name without its
// interface: "MAPIInitialize", "RTFSync") was called in this process.
QP_MAPI_API unsigned long MapiSimCallCount(const char *method);
// Starts every count again from 0 (the failure rules stay): a forked test
// child counts its own calls, not those its parent made before the fork.
QP_MAPI_API void MapiSimResetCallCounts();
// Makes the store file `path` (which must not exist): root folder, IPM
// subtree, Inbox, Contacts, Calendar and Tasks; and opens it.
QP_MAPI_API HRESULT MapiSimCreateStore(const char *path, IMsgStore **store);
// The same with options: kMapiSimNoRtfOk makes a store whose
// PR_STORE_SUPPORT_MASK lacks STORE_RTF_OK (writers then call RTFSync).
inline constexpr ULONG kMapiSimNoRtfOk = 0x1;
QP_MAPI_API HRESULT MapiSimCreateStoreWith(const char *path, ULONG options, IMsgStore **store);
// Opens the store file `path` for reading and writing. MAPI_E_NOT_FOUND
// for a missing file; MAPI_E_CORRUPT_DATA for a file that is no store.
QP_MAPI_API HRESULT MapiSimOpenStore(const char *path, IMsgStore **store);
// The text of the last failure on this thread ("store.db: file is not a
// database"), naming the file; empty when there was none. Lives until the
// next call of the library on this thread.
QP_MAPI_API const char *MapiSimLastError();
// Objects of the stand-in alive now (stores, folders, messages, tables,
// streams): 0 after a session whose every interface was released.
QP_MAPI_API long MapiSimLiveObjects();

// Message files (.msg): a message kept in a compound file's IStorage.
inline constexpr IID IID_IMalloc{0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The task allocator the message-file calls take.
struct IMalloc : IUnknown {
    static constexpr const IID &iid = IID_IMalloc;
    using Parent = IUnknown;
    virtual void *Alloc(std::size_t size) = 0;
    virtual void *Realloc(void *memory, std::size_t size) = 0;
    virtual void Free(void *memory) = 0;
    virtual std::size_t GetSize(void *memory) = 0;
    virtual int DidAlloc(void *memory) = 0;
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};
// A message-file session: the messages opened on storages within it.
struct MessageSession;
using MSGCALLRELEASE = void(ULONG callerData, IMessage *message);

// The process's allocator (one object for the process; AddRef and
// Release keep no count).
QP_MAPI_API IMalloc *MAPIGetDefaultMalloc();
// A new session; `malloc` is the allocator the caller gives (kept, not
// used: buffers come from MAPIAllocateBuffer). S_OK;
// MAPI_E_INVALID_PARAMETER without `session`.
QP_MAPI_API SCODE OpenIMsgSession(IMalloc *malloc, ULONG flags, MessageSession **session);
// Ends the session. A message still open stays usable on its own.
QP_MAPI_API void CloseIMsgSession(MessageSession *session);
// The message kept in `storage`, read whole when opened: its properties,
// recipients, attachments and embedded messages, named properties by set
// and id or name. MAPI_E_CORRUPT_DATA (MapiSimLastError naming the fault)
// for a storage that is not in the message-file layout or whose sizes,
// streams or indexes do not hold. On a storage that holds no message yet,
// a new message whose SaveChanges writes it into the storage (the caller
// then commits the storage).
QP_MAPI_API SCODE OpenIMsgOnIStg(MessageSession *session, MAPIAllocateBufferFunctionPointer allocateBuffer,
                                 MAPIAllocateMoreFunctionPointer allocateMore, MAPIFreeBufferFunctionPointer freeBuffer,
                                 IMalloc *malloc, void *mapiSupport, com::IStorage *storage,
                                 MSGCALLRELEASE *callRelease, ULONG callerData, ULONG flags, IMessage **message);

using MAPIAllocateBufferFunction = SCODE (*)(ULONG, void **);
using MAPIAllocateMoreFunction = SCODE (*)(ULONG, void *, void **);
using MAPIFreeBufferFunction = ULONG (*)(void *);
using HrQueryAllRowsFunction = HRESULT (*)(IMAPITable *, const SPropTagArray *, const SRestriction *,
                                           const SSortOrderSet *, LONG, SRowSet **);
using FreeProwsFunction = void (*)(SRowSet *);
using HrGetOnePropFunction = HRESULT (*)(IMAPIProp *, ULONG, SPropValue **);
using UlReleaseFunction = ULONG (*)(void *);
using MAPIInitializeFunction = HRESULT (*)(void *);
using MAPIUninitializeFunction = void (*)();
using MAPILogonExFunction = HRESULT (*)(ULONG_PTR, const void *, const void *, ULONG, IMAPISession **);
using MAPIAdminProfilesFunction = HRESULT (*)(ULONG, IProfAdmin **);
using OpenStreamOnFileFunction = SCODE (*)(MAPIAllocateBufferFunctionPointer, MAPIFreeBufferFunctionPointer, ULONG,
                                           const char *, const char *, IStream **);
using WrapCompressedRTFStreamFunction = HRESULT (*)(IStream *, ULONG, IStream **);
using RTFSyncFunction = HRESULT (*)(IMessage *, ULONG, BOOL *);
using FGetComponentPathFunction = BOOL (*)(const char *, const char *, char *, DWORD, BOOL);
using MAPIGetDefaultMallocFunction = IMalloc *(*)();
using OpenIMsgSessionFunction = SCODE (*)(IMalloc *, ULONG, MessageSession **);
using CloseIMsgSessionFunction = void (*)(MessageSession *);
using OpenIMsgOnIStgFunction = SCODE (*)(MessageSession *, MAPIAllocateBufferFunctionPointer,
                                         MAPIAllocateMoreFunctionPointer, MAPIFreeBufferFunctionPointer, IMalloc *,
                                         void *, com::IStorage *, MSGCALLRELEASE *, ULONG, ULONG, IMessage **);

} // namespace qp::mapi
