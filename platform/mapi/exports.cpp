// The exported functions of libmapisim.so besides the allocators: thin
// shims over the C++ inside.
#include <cstring>

#include "platform/com/com_object.h"
#include "platform/mapi/allocation.h"
#include "platform/mapi/control.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/objects.h"

namespace qp::mapi {

// Sets up the table, rewinds it, and reads it in batches until an empty one arrives, then joins
// the batches into one set for the caller to free with FreeProws. The table's columns,
// restriction, sort order and position stay changed afterwards. A null argument leaves that
// setting as it was.
QP_MAPI_API HRESULT HrQueryAllRows(IMAPITable *table, const SPropTagArray *columns, const SRestriction *restriction,
                                   const SSortOrderSet *sortOrder, LONG maxRows, SRowSet **rows) {
    return runMethod("HrQueryAllRows", [&]() -> HRESULT {
        if (!table || !rows)
            return MAPI_E_INVALID_PARAMETER;
        *rows = nullptr;
        HRESULT result = com::S_OK;
        if (columns && com::FAILED(result = table->SetColumns(columns, 0)))
            return result;
        if (restriction && com::FAILED(result = table->Restrict(restriction, 0)))
            return result;
        if (sortOrder && com::FAILED(result = table->SortTable(sortOrder, 0)))
            return result;
        // The cursor may stand anywhere from earlier use, so without this the rows before it would
        // be missed.
        if (com::FAILED(result = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)))
            return result;
        // Batches, joined into one set.
        std::vector<SRowSet *> batches;
        std::size_t total = 0;
        // Two ways to free: with the rows, when the call fails, or the batch blocks alone, once
        // the rows have been handed to the joined set.
        auto freeBatches = [&](bool rowsToo) {
            for (SRowSet *batch : batches) {
                if (rowsToo)
                    FreeProws(batch);
                else
                    freeChain(batch);
            }
        };
        for (;;) {
            SRowSet *batch = nullptr;
            result = table->QueryRows(1000, 0, &batch);
            if (com::FAILED(result)) {
                freeBatches(true);
                return result;
            }
            // A short batch does not end the loop, an empty one does. A table of 2200 rows may
            // come as 1000, 1000, 200 and then 0.
            if (!batch || batch->cRows == 0) {
                FreeProws(batch);
                break;
            }
            batches.push_back(batch);
            total += batch->cRows;
            // A maxRows of 0 or less means no limit. Exactly maxRows rows are accepted; one more
            // makes the call fail rather than cut the result short.
            if (maxRows > 0 && total > std::size_t(maxRows)) {
                freeBatches(true);
                return MAPI_E_CALL_FAILED; // the table is larger than the caller allows
            }
        }
        auto *all = static_cast<SRowSet *>(allocateRoot(CbNewSRowSet(ULONG(total))));
        if (!all) {
            freeBatches(true);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        // cRows is also the next free index: batches of 1000, 1000 and 200 rows land at 0, 1000
        // and 2000. This needs the count to be zero in the block from allocateRoot. The SRow
        // structs are copied shallowly, so their property arrays are shared until the batches are
        // let go.
        for (SRowSet *batch : batches) {
            std::memcpy(&all->aRow[all->cRows], batch->aRow, sizeof(SRow) * batch->cRows);
            all->cRows += batch->cRows;
        }
        freeBatches(false); // the rows now belong to `all`
        *rows = all;
        return com::S_OK;
    });
}

// Asks GetProps for a single tag and turns its per-value error into the return code, so success
// means `*value` holds a real value. The caller frees it with MAPIFreeBuffer.
QP_MAPI_API HRESULT HrGetOneProp(IMAPIProp *object, ULONG tag, SPropValue **value) {
    if (!object || !value)
        return MAPI_E_INVALID_PARAMETER;
    *value = nullptr;
    struct {
        ULONG cValues = 1;
        ULONG aulPropTag[1];
    } one;
    one.aulPropTag[0] = tag;
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT result = object->GetProps(reinterpret_cast<SPropTagArray *>(&one), 0, &count, &values);
    if (com::FAILED(result))
        return result;
    if (count != 1 || PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
        // The error code lies inside the buffer, so it is read before the buffer is freed. A code
        // of 0 would look like success and becomes MAPI_E_NOT_FOUND.
        HRESULT missing = count == 1 ? values[0].Value.err : MAPI_E_NOT_FOUND;
        MAPIFreeBuffer(values);
        return missing ? missing : MAPI_E_NOT_FOUND;
    }
    *value = values;
    return com::S_OK;
}

// Returns the count that Release reports, or 0 for null, so callers may pass a pointer that was
// never filled.
QP_MAPI_API ULONG UlRelease(void *unknown) {
    if (!unknown)
        return 0;
    return static_cast<IUnknown *>(unknown)->Release();
}

namespace {

// The common body of the three store functions below. The last error is cleared before the
// arguments are checked, so a call refused for a null pointer does not leave an earlier call's
// text behind.
HRESULT openOrCreate(const char *path, IMsgStore **store, bool create, ULONG options = 0) {
    clearLastError();
    if (!path || !store)
        return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    return runMethod(create ? "CreateStore" : "OpenStore", [&]() -> HRESULT {
        auto db = create ? StoreDatabase::create(path) : StoreDatabase::open(path);
        // Has to come before the next statement, which moves `db` away. Options have an effect on
        // creation alone.
        if (create && (options & kMapiSimNoRtfOk))
            db->setMeta("rtf_ok", "0");
        *store = newMsgStore(StoreContext::make(std::move(db)));
        return com::S_OK;
    });
}

} // namespace

QP_MAPI_API HRESULT MapiSimCreateStore(const char *path, IMsgStore **store) { return openOrCreate(path, store, true); }

QP_MAPI_API HRESULT MapiSimCreateStoreWith(const char *path, ULONG options, IMsgStore **store) {
    return openOrCreate(path, store, true, options);
}

// Passes no options, so the default of 0 applies.
QP_MAPI_API HRESULT MapiSimOpenStore(const char *path, IMsgStore **store) { return openOrCreate(path, store, false); }

QP_MAPI_API const char *MapiSimLastError() { return lastErrorChars(); }

QP_MAPI_API long MapiSimLiveObjects() { return com::liveObjectCount(); }

} // namespace qp::mapi
