// The functions libmapisim.so exports by name: the MAPI allocation and
// helper functions the connector calls, and the stand-in's own entry points
// for opening and making store files. The connector binds them at run time
// (dlsym by these names); the pointer types below are what it casts to.
#pragma once

#include "platform/mapi/mapi_interfaces.h"

#define QP_MAPI_API extern "C" __attribute__((visibility("default")))

namespace qp::mapi {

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

// The stand-in's own entry points.
// Makes the store file `path` (which must not exist): root folder, IPM
// subtree, Inbox, Contacts, Calendar and Tasks; and opens it.
QP_MAPI_API HRESULT MapiSimCreateStore(const char *path, IMsgStore **store);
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

using MAPIAllocateBufferFunction = SCODE (*)(ULONG, void **);
using MAPIAllocateMoreFunction = SCODE (*)(ULONG, void *, void **);
using MAPIFreeBufferFunction = ULONG (*)(void *);
using HrQueryAllRowsFunction = HRESULT (*)(IMAPITable *, const SPropTagArray *, const SRestriction *,
                                           const SSortOrderSet *, LONG, SRowSet **);
using FreeProwsFunction = void (*)(SRowSet *);
using HrGetOnePropFunction = HRESULT (*)(IMAPIProp *, ULONG, SPropValue **);
using UlReleaseFunction = ULONG (*)(void *);

} // namespace qp::mapi
