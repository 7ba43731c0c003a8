// Reading MAPI values through the binding: row sets and property buffers
// that free themselves, tag lists, and the texts and bytes of a value.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "connectors/mapi/mapi_binding.h"
#include "platform/com/com_object.h"

namespace qp::exh {

// A tag array that owns its memory.
class TagList {
public:
    TagList(std::initializer_list<ULONG> tags);
    const mapi::SPropTagArray *get() const { return reinterpret_cast<const mapi::SPropTagArray *>(words_.data()); }

private:
    std::vector<ULONG> words_;
};

// A row set from HrQueryAllRows, freed with the binding's FreeProws.
class HeldRows {
public:
    explicit HeldRows(MapiBinding &mapi) : mapi_(mapi) {}
    ~HeldRows();
    HeldRows(const HeldRows &) = delete;
    HeldRows &operator=(const HeldRows &) = delete;
    mapi::SRowSet **receive() { return &rows_; }
    ULONG count() const { return rows_ ? rows_->cRows : 0; }
    const mapi::SRow &row(ULONG i) const { return rows_->aRow[i]; }

private:
    MapiBinding &mapi_;
    mapi::SRowSet *rows_ = nullptr;
};

// The value of `tag` (its property id and type) in a row, or nullptr when
// the row lacks it or holds an error in its place.
const mapi::SPropValue *valueIn(const mapi::SRow &row, ULONG tag);

// A text value as UTF-8 (PT_UNICODE converted, PT_STRING8 as it is); "" for
// another type.
std::string textOf(const mapi::SPropValue &value);
// A binary value's bytes; "" for another type.
std::string bytesOf(const mapi::SPropValue &value);

// One property of an object (HrGetOneProp): its text or its bytes, nullopt
// when the object lacks it.
std::optional<std::string> oneText(MapiBinding &mapi, mapi::IMAPIProp *object, ULONG tag);
std::optional<std::string> oneBinary(MapiBinding &mapi, mapi::IMAPIProp *object, ULONG tag);

// A UTF-8 text in the 8-bit form MAPI takes where no MAPI_UNICODE is given
// (code page 1252; a character it lacks becomes "?").
std::string eightBitText(const std::string &utf8);

// A service's 16-byte id from PR_SERVICE_UID bytes (zeros where short).
mapi::MAPIUID serviceUidOf(const std::string &bytes);

// Opens the folder an entry id names in `store` with MAPI_BEST_ACCESS; an
// empty pointer when it cannot be opened or is no folder.
com::ComPtr<mapi::IMAPIFolder> openFolder(mapi::IMsgStore *store, const std::string &entryId);

} // namespace qp::exh
