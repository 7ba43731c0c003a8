// ValueObject: the IMAPIProp side of the stand-in's objects that keep a few
// values of their own rather than a store's rows (profile sections, the
// address book and its containers and entries). GetProps and GetPropList
// answer from values(); SetProps and DeleteProps go to change(), which
// refuses by default (MAPI_E_NO_ACCESS); the rest answers
// MAPI_E_NO_SUPPORT.
#pragma once

#include <map>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/mapi_interfaces.h"
#include "platform/mapi/property_value.h"

namespace qp::mapi {

// GetProps over `values` (by property id): each asked tag in its type, a
// missing one as PT_ERROR (MAPI_W_ERRORS_RETURNED); every value for none.
HRESULT getValues(const std::map<ULONG, PropValue> &values, const SPropTagArray *tags, ULONG flags, ULONG *count,
                  SPropValue **out);
HRESULT listValues(const std::map<ULONG, PropValue> &values, SPropTagArray **tags);

template <typename Interface>
class ValueObject : public com::ComObject<Interface> {
public:
    HRESULT SaveChanges(ULONG) override {
        return runMethod("SaveChanges", [] { return com::S_OK; });
    }
    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, SPropValue **out) override {
        return runMethod("GetProps", [&] { return getValues(values(), tags, flags, count, out); });
    }
    HRESULT GetPropList(ULONG, SPropTagArray **tags) override {
        return runMethod("GetPropList", [&] { return listValues(values(), tags); });
    }
    HRESULT OpenProperty(ULONG, const IID *, ULONG, ULONG, IUnknown **object) override {
        return runMethod("OpenProperty", [&] {
            if (object)
                *object = nullptr;
            return MAPI_E_NO_SUPPORT;
        });
    }
    HRESULT SetProps(ULONG count, const SPropValue *values, SPropProblemArray **problems) override {
        return runMethod("SetProps", [&]() -> HRESULT {
            if (problems)
                *problems = nullptr;
            if (count && !values)
                return MAPI_E_INVALID_PARAMETER;
            std::vector<PropValue> set;
            for (ULONG i = 0; i < count; ++i) {
                PropValue value;
                if (!propValueFromSProp(values[i], value))
                    return MAPI_E_INVALID_TYPE;
                set.push_back(std::move(value));
            }
            return change(set, {});
        });
    }
    HRESULT DeleteProps(const SPropTagArray *tags, SPropProblemArray **problems) override {
        return runMethod("DeleteProps", [&]() -> HRESULT {
            if (problems)
                *problems = nullptr;
            if (!tags)
                return MAPI_E_INVALID_PARAMETER;
            return change({}, std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + tags->cValues));
        });
    }
    HRESULT CopyTo(ULONG, const IID *, const SPropTagArray *, ULONG, void *, const IID *, void *, ULONG,
                   SPropProblemArray **problems) override {
        return runMethod("CopyTo", [&] {
            if (problems)
                *problems = nullptr;
            return MAPI_E_NO_SUPPORT;
        });
    }
    HRESULT GetNamesFromIDs(SPropTagArray **, const GUID *, ULONG, ULONG *, MAPINAMEID ***) override {
        return runMethod("GetNamesFromIDs", [] { return MAPI_E_NO_SUPPORT; });
    }
    HRESULT GetIDsFromNames(ULONG, MAPINAMEID **, ULONG, SPropTagArray **) override {
        return runMethod("GetIDsFromNames", [] { return MAPI_E_NO_SUPPORT; });
    }

protected:
    ~ValueObject() override = default;
    virtual std::map<ULONG, PropValue> values() = 0;
    virtual HRESULT change(const std::vector<PropValue> &, const std::vector<ULONG> &) { return MAPI_E_NO_ACCESS; }
};

// Small makers of held values.
PropValue textProperty(ULONG tag, const std::string &utf8); // PT_UNICODE or PT_STRING8 by the tag
PropValue numberProperty(ULONG tag, std::int64_t number);
PropValue binaryProperty(ULONG tag, const std::string &bytes);

} // namespace qp::mapi
