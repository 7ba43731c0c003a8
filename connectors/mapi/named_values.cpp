// Named properties of a MAPI object.
#include "connectors/mapi/named_values.h"

namespace qp::exh {

// Looks up the tags of numbered names and then their values, keeping both arrays until the
// NamedValues object dies. resolve must succeed before get, and at has values only after get. Use
// one object for one read, since a second would replace the pointers the destructor frees.
mapi::MAPINAMEID idName(const com::GUID &set, LONG id) {
    mapi::MAPINAMEID name{};
    // Only the address of `set` is kept, so the GUID must outlive the name.
    name.lpguid = const_cast<com::GUID *>(&set);
    name.ulKind = mapi::MNID_ID;
    name.Kind.lID = id;
    return name;
}

NamedValues::~NamedValues() {
    state_.mapi.MAPIFreeBuffer(values_);
    state_.mapi.MAPIFreeBuffer(tags_);
}

HRESULT NamedValues::resolve(mapi::IMAPIProp *object, std::vector<mapi::MAPINAMEID> &names,
                             const std::vector<ULONG> &types) {
    std::vector<mapi::MAPINAMEID *> pointers;
    for (mapi::MAPINAMEID &name : names)
        pointers.push_back(&name);
    wanted_ = names.size();
    const HRESULT result = object->GetIDsFromNames(ULONG(pointers.size()), pointers.data(), 0, &tags_);
    if (com::FAILED(result) || !tags_ || tags_->cValues != names.size())
        return com::FAILED(result) ? result : mapi::MAPI_E_NOT_FOUND;
    // Types go with names by position; names beyond the end of `types` keep the type they came
    // with.
    for (ULONG i = 0; i < tags_->cValues && i < types.size(); ++i)
        tags_->aulPropTag[i] = mapi::CHANGE_PROP_TYPE(tags_->aulPropTag[i], types[i]);
    return result;
}

HRESULT NamedValues::get(mapi::IMAPIProp *object) {
    if (!tags_)
        return mapi::MAPI_E_NOT_FOUND;
    const HRESULT result = object->GetProps(tags_, 0, &count_, &values_);
    // at() finds values by name position, so a count other than the number of names is refused.
    if (com::SUCCEEDED(result) && (!values_ || count_ != wanted_))
        return mapi::MAPI_E_NOT_FOUND;
    return result;
}

HRESULT NamedValues::read(mapi::IMAPIProp *object, std::vector<mapi::MAPINAMEID> &names,
                          const std::vector<ULONG> &types) {
    const HRESULT resolved = resolve(object, names, types);
    if (com::FAILED(resolved))
        return resolved;
    return get(object);
}

const mapi::SPropValue *NamedValues::at(std::size_t i) const {
    // A missing property keeps its place as a PT_ERROR entry, so later indexes stay right.
    if (!values_ || i >= count_ || mapi::PROP_TYPE(values_[i].ulPropTag) == mapi::PT_ERROR)
        return nullptr;
    return &values_[i];
}

} // namespace qp::exh
