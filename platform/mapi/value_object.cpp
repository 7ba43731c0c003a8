// The shared GetProps of ValueObject and the makers of held values.
#include "platform/mapi/value_object.h"

#include "platform/mapi/allocation.h"

namespace qp::mapi {

HRESULT getValues(const std::map<ULONG, PropValue> &values, const SPropTagArray *tags, ULONG flags, ULONG *count,
                  SPropValue **out) {
    if (!count || !out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    *count = 0;
    // The tags are gathered first because the result is one array whose size must be known when it
    // is allocated.
    std::vector<ULONG> asked;
    if (tags) {
        asked.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        for (const auto &[id, value] : values) {
            ULONG tag = value.tag;
            // Only the type changes and the id stays, so a narrow text is handed out as Unicode.
            // The flag matters only here; tags given by the caller already carry the type they
            // want.
            if ((flags & MAPI_UNICODE) && PROP_TYPE(tag) == PT_STRING8)
                tag = PROP_TAG(PT_UNICODE, PROP_ID(tag));
            asked.push_back(tag);
        }
    }
    // At least one slot is allocated, so an empty result still gives the caller a real block.
    auto *array =
        static_cast<SPropValue *>(allocateRoot(ULONG(sizeof(SPropValue) * (asked.empty() ? 1 : asked.size()))));
    if (!array)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    bool missing = false;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        auto found = values.find(PROP_ID(asked[i]));
        PropValue converted;
        if (found != values.end() && convertPropValue(found->second, PROP_TYPE(asked[i]), converted)) {
            fillSProp(converted, array[i], array);
        } else {
            // A value that can't be converted to the asked type is reported like an absent one.
            // Asking for two tags of which one is held gives a count of 2, one value, one error
            // slot and MAPI_W_ERRORS_RETURNED.
            fillSPropError(asked[i], MAPI_E_NOT_FOUND, array[i]);
            missing = true;
        }
    }
    *count = ULONG(asked.size());
    *out = array;
    return missing ? MAPI_W_ERRORS_RETURNED : com::S_OK;
}

HRESULT listValues(const std::map<ULONG, PropValue> &values, SPropTagArray **tags) {
    if (!tags)
        return MAPI_E_INVALID_PARAMETER;
    auto *array = static_cast<SPropTagArray *>(allocateRoot(CbNewSPropTagArray(ULONG(values.size()))));
    if (!array)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    // cValues doubles as the write index, so the loop relies on the allocated block starting at
    // zero.
    for (const auto &[id, value] : values)
        array->aulPropTag[array->cValues++] = value.tag;
    *tags = array;
    return com::S_OK;
}

PropValue textProperty(ULONG tag, const std::string &utf8) {
    PropValue value;
    value.tag = tag;
    value.bytes = PROP_TYPE(tag) == PT_UNICODE ? utf8ToUtf16Bytes(utf8) : utf16BytesToAnsi(utf8ToUtf16Bytes(utf8));
    return value;
}

PropValue numberProperty(ULONG tag, std::int64_t number) {
    PropValue value;
    value.tag = tag;
    value.integer = number;
    return value;
}

PropValue binaryProperty(ULONG tag, const std::string &bytes) {
    PropValue value;
    value.tag = tag;
    value.bytes = bytes;
    return value;
}

} // namespace qp::mapi
