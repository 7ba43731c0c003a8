// Small helpers for the stand-in's tests: holding references and buffers,
// building tagged values and reading them back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapi::test {

using com::ComPtr;

// Gives the tests short ways to hold what MAPI calls hand out, to build property values and to
// read them back. Values made by the Value factories go to setProps, which fills in their pointers
// last and passes them to SetProps; textOf and entryIdOf fetch one property and copy it out before
// the buffer is freed. A store comes from createStore or openStore, and inboxOf leads from it to a
// folder by way of openEntry. Unexpected results in these store helpers are recorded with EXPECT,
// so the calling test goes on.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    // The cast gives the slot the interface's own pointer type, which typed out-parameters need.
    return reinterpret_cast<Interface **>(held.receive());
}

// MAPI memory has to go back through MAPIFreeBuffer, not delete; unique_ptr skips the deleter for
// a null pointer.
struct FreeBuffer {
    void operator()(void *buffer) const { MAPIFreeBuffer(buffer); }
};
template <typename T>
using Buffer = std::unique_ptr<T, FreeBuffer>;

// FreeProws also frees the property array of each row, which freeing the set alone would leave
// behind.
struct FreeRows {
    void operator()(SRowSet *rows) const { FreeProws(rows); }
};
using Rows = std::unique_ptr<SRowSet, FreeRows>;

// A tag array that owns its memory.
class Tags {
public:
    // Lays out the count and then the tags as consecutive words, the shape of SPropTagArray:
    // {PR_ENTRYID} becomes 1, PR_ENTRYID.
    Tags(std::initializer_list<ULONG> tags) : words_(1 + tags.size()) {
        words_[0] = ULONG(tags.size());
        std::copy(tags.begin(), tags.end(), words_.begin() + 1);
    }
    // The pointer is good only as long as this object lives.
    SPropTagArray *get() { return reinterpret_cast<SPropTagArray *>(words_.data()); }

private:
    std::vector<ULONG> words_;
};

// Widens char by char without decoding, so only ASCII comes out right.
inline std::u16string wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A tagged value whose text it keeps.
struct Value {
    // Its text and binary pointers stay null until fixed() is called, because moving a Value can
    // move the characters of a short string with it.
    SPropValue prop{};
    std::u16string text;
    std::string bytes;
    static Value unicode(ULONG tag, const std::string &ascii) {
        Value v;
        v.text = wide(ascii);
        v.prop.ulPropTag = tag;
        return v;
    }
    static Value number(ULONG tag, LONG n) {
        Value v;
        v.prop.ulPropTag = tag;
        v.prop.Value.l = n;
        return v;
    }
    static Value time(ULONG tag, std::uint64_t ticks) {
        Value v;
        v.prop.ulPropTag = tag;
        // A FILETIME is two 32-bit halves: ticks 0x100000002 gives low 2 and high 1.
        v.prop.Value.ft.dwLowDateTime = DWORD(ticks);
        v.prop.Value.ft.dwHighDateTime = DWORD(ticks >> 32);
        return v;
    }
    static Value binary(ULONG tag, const std::string &data) {
        Value v;
        v.prop.ulPropTag = tag;
        v.bytes = data;
        return v;
    }
    // The value with its pointers set (after the object has stopped moving).
    SPropValue &fixed() {
        if (PROP_TYPE(prop.ulPropTag) == PT_UNICODE)
            prop.Value.lpszW = text.data();
        if (PROP_TYPE(prop.ulPropTag) == PT_BINARY) {
            // The length comes from the string, so zero bytes inside the data are kept.
            prop.Value.bin.cb = ULONG(bytes.size());
            prop.Value.bin.lpb = reinterpret_cast<BYTE *>(bytes.data());
        }
        return prop;
    }
};

// Takes the values by copy and no longer moves them, so the pointers set by fixed() hold until
// SetProps returns.
inline HRESULT setProps(IMAPIProp *object, std::vector<Value> values) {
    std::vector<SPropValue> props;
    for (Value &value : values)
        props.push_back(value.fixed());
    return object->SetProps(ULONG(props.size()), props.data(), nullptr);
}

inline std::string utf8Of(const char16_t *text) {
    std::string out;
    for (; text && *text; ++text)
        out.push_back(char(*text)); // the tests' texts are ASCII
    return out;
}

// One text property as ASCII, or "<missing>".
inline std::string textOf(IMAPIProp *object, ULONG tag) {
    SPropValue *value = nullptr;
    if (HrGetOneProp(object, tag, &value) != com::S_OK)
        return "<missing>";
    Buffer<SPropValue> held(value);
    // The type in the tag picks the union member, so the tag must be one of the two string types.
    return PROP_TYPE(tag) == PT_UNICODE ? utf8Of(value->Value.lpszW) : std::string(value->Value.lpszA);
}

inline std::string entryIdOf(IMAPIProp *object) {
    SPropValue *value = nullptr;
    if (HrGetOneProp(object, PR_ENTRYID, &value) != com::S_OK)
        return {};
    Buffer<SPropValue> held(value);
    return std::string(reinterpret_cast<const char *>(value->Value.bin.lpb), value->Value.bin.cb);
}

template <typename Interface>
ComPtr<Interface> openEntry(IMsgStore *store, const std::string &entryId, ULONG flags = MAPI_BEST_ACCESS) {
    ComPtr<IUnknown> object;
    ULONG type = 0;
    HRESULT result = store->OpenEntry(ULONG(entryId.size()), reinterpret_cast<const ENTRYID *>(entryId.data()),
                                      &Interface::iid, flags, &type, out(object));
    EXPECT_EQ(result, com::S_OK);
    // Passes the one reference from detach to adopt without counting it again; the cast holds
    // because Interface::iid was asked for.
    return ComPtr<Interface>::adopt(static_cast<Interface *>(object.detach()));
}

inline ComPtr<IMAPIFolder> inboxOf(IMsgStore *store) {
    ULONG size = 0;
    ENTRYID *id = nullptr;
    EXPECT_EQ(store->GetReceiveFolder(nullptr, 0, &size, &id, nullptr), com::S_OK);
    // Copied by size, since an entry ID may hold zero bytes, and before the buffer is freed.
    std::string entry(reinterpret_cast<const char *>(id), size);
    MAPIFreeBuffer(id);
    return openEntry<IMAPIFolder>(store, entry);
}

inline ComPtr<IMsgStore> createStore(const std::string &path) {
    ComPtr<IMsgStore> store;
    EXPECT_EQ(MapiSimCreateStore(path.c_str(), out(store)), com::S_OK) << MapiSimLastError();
    return store;
}

inline ComPtr<IMsgStore> openStore(const std::string &path) {
    ComPtr<IMsgStore> store;
    EXPECT_EQ(MapiSimOpenStore(path.c_str(), out(store)), com::S_OK) << MapiSimLastError();
    return store;
}

} // namespace qp::mapi::test
