// MAPI values through the binding.
#include "connectors/mapi/mapi_values.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/mapi/property_tags.h"

namespace qp::exh {

// Turns MAPI's property values, rows and entry ids into strings and owned objects, and builds tag
// lists for queries. Single properties go through oneValue, which fetches, copies and frees, while
// row values are found with valueIn and then copied by textOf or bytesOf. A TagList stores its
// count before the tags, so tags A and B become the words 2, A, B.
TagList::TagList(std::initializer_list<ULONG> tags) : words_(1 + tags.size()) {
    words_[0] = static_cast<ULONG>(tags.size());
    std::size_t at = 1;
    for (ULONG tag : tags)
        words_[at++] = tag;
}

// Rows are freed through the binding that is held by this object, so that binding must outlive it.
HeldRows::~HeldRows() {
    if (rows_)
        mapi_.FreeProws(rows_);
}

// The whole tag is compared, type included, so a column that came back as an error value is not
// found. The pointer is into the row and ends with it.
const mapi::SPropValue *valueIn(const mapi::SRow &row, ULONG tag) {
    for (ULONG i = 0; row.lpProps && i < row.cValues; ++i)
        if (row.lpProps[i].ulPropTag == tag)
            return &row.lpProps[i];
    return nullptr;
}

// UTF-16 text is converted to UTF-8, while 8-bit text is returned byte for byte.
std::string textOf(const mapi::SPropValue &value) {
    const ULONG type = mapi::PROP_TYPE(value.ulPropTag);
    if (type == mapi::PT_UNICODE && value.Value.lpszW)
        return platform::utf16ToUtf8(std::u16string_view(value.Value.lpszW));
    if (type == mapi::PT_STRING8 && value.Value.lpszA)
        return value.Value.lpszA;
    return {};
}

// The stored count sets the length, so zero bytes inside are kept.
std::string bytesOf(const mapi::SPropValue &value) {
    if (mapi::PROP_TYPE(value.ulPropTag) != mapi::PT_BINARY || !value.Value.bin.lpb)
        return {};
    return std::string(reinterpret_cast<const char *>(value.Value.bin.lpb), value.Value.bin.cb);
}

namespace {

// The result is a copy, so the MAPI buffer can be freed before returning. A property of another
// type than asked for gives nullopt.
std::optional<std::string> oneValue(MapiBinding &mapi, mapi::IMAPIProp *object, ULONG tag, bool text) {
    if (!object)
        return std::nullopt;
    mapi::SPropValue *value = nullptr;
    const HRESULT result = mapi.HrGetOneProp(object, tag, &value);
    if (result != com::S_OK || !value) {
        if (value)
            (void)mapi.MAPIFreeBuffer(value);
        return std::nullopt;
    }
    std::optional<std::string> got;
    if (value->ulPropTag == tag)
        got = text ? textOf(*value) : bytesOf(*value);
    (void)mapi.MAPIFreeBuffer(value);
    return got;
}

} // namespace

std::optional<std::string> oneText(MapiBinding &mapi, mapi::IMAPIProp *object, ULONG tag) {
    return oneValue(mapi, object, tag, true);
}

std::optional<std::string> oneBinary(MapiBinding &mapi, mapi::IMAPIProp *object, ULONG tag) {
    return oneValue(mapi, object, tag, false);
}

// Text that cannot be converted to code page 1252 is returned as the UTF-8 it came in.
std::string eightBitText(const std::string &utf8) {
    qp::Result<std::string> converted = platform::convertFromUtf8(1252, utf8);
    return converted.ok() ? converted.value() : utf8;
}

// Longer input is cut to the size of the uid, and shorter input leaves the remaining bytes zero.
mapi::MAPIUID serviceUidOf(const std::string &bytes) {
    mapi::MAPIUID uid{};
    std::memcpy(uid.ab, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof uid.ab));
    return uid;
}

com::ComPtr<mapi::IMAPIFolder> openFolder(mapi::IMsgStore *store, const std::string &entryId) {
    if (!store)
        return {};
    com::ComPtr<com::IUnknown> object;
    ULONG type = 0;
    const HRESULT result =
        store->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()),
                         nullptr, mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<com::IUnknown **>(object.receive()));
    // The type check is what makes the downcast below valid; an entry of another kind is released
    // by the ComPtr.
    if (com::FAILED(result) || !object || type != mapi::MAPI_FOLDER)
        return {};
    // detach and adopt move the one reference over, so the count stays unchanged.
    return com::ComPtr<mapi::IMAPIFolder>::adopt(static_cast<mapi::IMAPIFolder *>(object.detach()));
}

} // namespace qp::exh
