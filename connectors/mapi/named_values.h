// Named properties of a MAPI object read in one go: their ids from their
// names (GetIDsFromNames, never created), then their values (GetProps),
// each with the type the caller asks for; ids and values are freed
// together.
#pragma once

#include <vector>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// A name of `set` by number (MNID_ID).
mapi::MAPINAMEID idName(const com::GUID &set, LONG id);

class NamedValues {
public:
    explicit NamedValues(ExhState &state) : state_(state) {}
    ~NamedValues();
    NamedValues(const NamedValues &) = delete;
    NamedValues &operator=(const NamedValues &) = delete;

    // Asks for the ids of `names`, typed by `types` (one per name); the
    // result of GetIDsFromNames, MAPI_E_NOT_FOUND when it gave no ids.
    HRESULT resolve(mapi::IMAPIProp *object, std::vector<mapi::MAPINAMEID> &names, const std::vector<ULONG> &types);
    // Reads the resolved properties; the result of GetProps
    // (MAPI_W_ERRORS_RETURNED when some are missing), MAPI_E_NOT_FOUND when
    // it gave no values.
    HRESULT get(mapi::IMAPIProp *object);
    // Both steps; the first failure.
    HRESULT read(mapi::IMAPIProp *object, std::vector<mapi::MAPINAMEID> &names, const std::vector<ULONG> &types);
    // The i-th value, or nullptr when the object lacks it.
    const mapi::SPropValue *at(std::size_t i) const;
    // The resolved tag of the i-th name (0 before resolve).
    ULONG tag(std::size_t i) const { return tags_ && i < tags_->cValues ? tags_->aulPropTag[i] : 0; }

private:
    ExhState &state_;
    mapi::SPropTagArray *tags_ = nullptr;
    std::size_t wanted_ = 0;
    ULONG count_ = 0;
    mapi::SPropValue *values_ = nullptr;
};

} // namespace qp::exh
