// The property side shared by the store, folders, messages and
// attachments: PropertyChanges (what an object has changed since it was
// saved) and PropertyHost, which answers GetProps, GetPropList, SetProps,
// DeleteProps, OpenProperty for streams and the named-property calls over
// the saved values, the changes and the values the store makes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/mapi_interfaces.h"
#include "platform/mapi/store_context.h"

namespace qp::mapi {

struct PropertyChanges {
    std::map<ULONG, PropValue> set; // by property id
    std::set<ULONG> deleted;

    void put(PropValue value);
    void remove(ULONG propertyId);
    bool empty() const { return set.empty() && deleted.empty(); }
    // Writes them to the saved object (inside the caller's transaction).
    void writeTo(StoreDatabase &db, std::int64_t object) const;
};

class PropertyHost {
public:
    PropertyHost(std::shared_ptr<StoreContext> store, ObjectKind kind) : store_(std::move(store)), kind_(kind) {}
    virtual ~PropertyHost() = default;

    StoreContext &store() const { return *store_; }
    const std::shared_ptr<StoreContext> &storeHandle() const { return store_; }

    // The value of a property id (changes, then the store's made values,
    // then the saved ones, then the made times), in its own type.
    std::optional<PropValue> findProperty(ULONG propertyId);
    // Every tag the object has now.
    std::vector<ULONG> allTags();
    // Sets a value: into the changes, or at once for objects without a save
    // of their own (folders, the store).
    void put(PropValue value);
    void remove(ULONG propertyId);

    HRESULT getProps(const SPropTagArray *tags, ULONG flags, ULONG *count, SPropValue **values);
    HRESULT getPropList(ULONG flags, SPropTagArray **tags);
    HRESULT setProps(ULONG count, const SPropValue *values, SPropProblemArray **problems);
    HRESULT deleteProps(const SPropTagArray *tags, SPropProblemArray **problems);
    // IID_IStream on a text or binary property; `self` is the object, kept
    // alive by a write stream.
    HRESULT openStream(ULONG tag, ULONG flags, IUnknown *self, IUnknown **object);
    HRESULT getNamesFromIDs(SPropTagArray **tags, const GUID *propertySet, ULONG flags, ULONG *count,
                            MAPINAMEID ***names);
    HRESULT getIDsFromNames(ULONG count, MAPINAMEID **names, ULONG flags, SPropTagArray **tags);

protected:
    // The saved object (0 while it is new).
    virtual std::int64_t objectId() const = 0;
    virtual PropertyChanges &changes() = 0;
    // True for objects whose SetProps is lasting at once.
    virtual bool writesAtOnce() const { return false; }
    // Facts for the made values (kind and number for unsaved objects).
    virtual ObjectFacts facts();
    // Whether the property is one the caller may not set (made by the store).
    bool isMade(ULONG propertyId);
    // PR_BODY of a message that has PR_RTF_COMPRESSED and no PR_BODY: the
    // RTF's text.
    std::optional<PropValue> bodyFromRtf(ULONG propertyId);

    std::shared_ptr<StoreContext> store_;
    ObjectKind kind_;
};

// PropertyHost's answers as the IMAPIProp methods of an object of
// interface `Interface`; SaveChanges, OpenProperty and CopyTo stay the
// object's.
template <typename Interface>
class PropertyObject : public com::ComObject<Interface>, public PropertyHost {
public:
    using PropertyHost::PropertyHost;

    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, SPropValue **values) override {
        return runMethod("GetProps", [&] { return getProps(tags, flags, count, values); });
    }
    HRESULT GetPropList(ULONG flags, SPropTagArray **tags) override {
        return runMethod("GetPropList", [&] { return getPropList(flags, tags); });
    }
    HRESULT SetProps(ULONG count, const SPropValue *values, SPropProblemArray **problems) override {
        return runMethod("SetProps", [&] { return setProps(count, values, problems); });
    }
    HRESULT DeleteProps(const SPropTagArray *tags, SPropProblemArray **problems) override {
        return runMethod("DeleteProps", [&] { return deleteProps(tags, problems); });
    }
    HRESULT GetNamesFromIDs(SPropTagArray **tags, const GUID *propertySet, ULONG flags, ULONG *count,
                            MAPINAMEID ***names) override {
        return runMethod("GetNamesFromIDs", [&] { return getNamesFromIDs(tags, propertySet, flags, count, names); });
    }
    HRESULT GetIDsFromNames(ULONG count, MAPINAMEID **names, ULONG flags, SPropTagArray **tags) override {
        return runMethod("GetIDsFromNames", [&] { return getIDsFromNames(count, names, flags, tags); });
    }
    HRESULT CopyTo(ULONG excludedIidCount, const IID *excludedIids, const SPropTagArray *excluded, ULONG uiParam,
                   void *progress, const IID *iid, void *destination, ULONG flags,
                   SPropProblemArray **problems) override;

protected:
    ~PropertyObject() override = default;
};

// The generic CopyTo: every property (and, for messages, recipients and
// attachments) of `source` onto `destination`, but the excluded tags.
HRESULT copyObject(IMAPIProp *source, IMAPIProp *destination, const SPropTagArray *excluded, ULONG flags);

template <typename Interface>
HRESULT PropertyObject<Interface>::CopyTo(ULONG, const IID *, const SPropTagArray *excluded, ULONG, void *,
                                          const IID *iid, void *destination, ULONG flags,
                                          SPropProblemArray **problems) {
    return runMethod("CopyTo", [&]() -> HRESULT {
        if (problems)
            *problems = nullptr;
        if (!destination)
            return MAPI_E_INVALID_PARAMETER;
        // The destination is an interface pointer of `iid`; every interface
        // here extends IMAPIProp, so ask it for that.
        (void)iid;
        auto *unknown = static_cast<IUnknown *>(destination);
        IMAPIProp *target = nullptr;
        if (com::FAILED(unknown->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(&target))))
            return com::E_NOINTERFACE;
        HRESULT result = copyObject(this, target, excluded, flags);
        target->Release();
        return result;
    });
}

} // namespace qp::mapi
