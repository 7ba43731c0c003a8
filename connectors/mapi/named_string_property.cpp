// Named properties the writers create.
#include "connectors/mapi/named_string_property.h"

#include "platform/com/text_conversion.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

// Turns a property name into a tag, letting the store create the name, and stores a string under
// such a tag. SetNamedStringProp builds the name and hands it to createdNamedTag, whose 0 stops it
// before SetProps.
ULONG createdNamedTag(ExhState &state, mapi::IMAPIProp *object, mapi::MAPINAMEID name, ULONG type) {
    mapi::MAPINAMEID *names[] = {&name};
    mapi::SPropTagArray *tags = nullptr;
    const HRESULT result = object->GetIDsFromNames(1, names, mapi::MAPI_CREATE, &tags);
    ULONG tag = 0;
    // The call can succeed with a warning and mark an unresolved name with PT_ERROR, so the type
    // is tested too. The caller's type then replaces the returned one: with PT_STRING8, 0x80010000
    // becomes 0x8001001E.
    if (com::SUCCEEDED(result) && tags && tags->cValues == 1 && mapi::PROP_TYPE(tags->aulPropTag[0]) != mapi::PT_ERROR)
        tag = mapi::CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
    state.mapi.MAPIFreeBuffer(tags);
    return tag;
}

int SetNamedStringProp(ExhState &state, mapi::IMAPIProp *object, const std::string &name, const std::string &value) {
    std::u16string wide = com::Utf8ToWide(name);
    if (wide.size() > kMaxPropertyNameLength)
        wide.resize(kMaxPropertyNameLength);
    mapi::MAPINAMEID id{};
    id.lpguid = const_cast<com::GUID *>(&kArchivePropertySet);
    id.ulKind = mapi::MNID_STRING;
    // Points into `wide`, which must stay alive and unchanged until the name is resolved.
    id.Kind.lpwstrName = wide.data();
    const ULONG tag = createdNamedTag(state, object, id, mapi::PT_STRING8);
    if (tag == 0) {
        com_Log("QP Warning: Cannot resolve GetIDsFromNames for prop name %s", name.c_str());
        return 0;
    }
    std::string text = value;
    mapi::SPropValue prop{};
    prop.ulPropTag = tag;
    prop.Value.lpszA = text.data();
    if (com::FAILED(object->SetProps(1, &prop, nullptr))) {
        com_Log("QP Warning: Unable to set property %s", name.c_str());
        return 0;
    }
    return 1;
}

} // namespace qp::exh
