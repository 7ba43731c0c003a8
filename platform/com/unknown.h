// The base interfaces of the object layer: IUnknown (identity and reference
// counts), IDispatch and IClassFactory.
//
// Interfaces are C++ structs of pure virtual functions reached through their
// virtual tables, never by name, so an object made in one shared object is
// used from another. Every interface names its identifier (`iid`) and the
// interface it extends (`Parent`), which ComObject (com_object.h) walks to
// answer QueryInterface. Interfaces have no virtual destructor: an object
// goes when its last reference is released, never by delete through an
// interface.
//
// Reference rules: whatever hands out an interface pointer (QueryInterface,
// a factory, a getter) has added one reference for the receiver, who calls
// Release once when done.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qp::com {

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    static constexpr const IID &iid = IID_IUnknown;
    using Parent = void;

    // S_OK and *object set (one reference added) when the object has the
    // interface `riid`; E_NOINTERFACE and *object = nullptr, no reference
    // added, when it has not; E_POINTER when `object` is null. Asking any
    // interface of an object for IID_IUnknown gives the same pointer.
    virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
    // Adds a reference; returns the new count (for tests and logs only).
    virtual ULONG AddRef() = 0;
    // Drops a reference; the object goes with its last. Returns the count
    // left.
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// An automation object. This layer offers no late binding (no type
// information, no Invoke by name): objects are called through their own
// interfaces, which extend this one, and IDispatch is the type a VARIANT
// carries (VT_DISPATCH) and that callers hand to QueryInterface.
struct IDispatch : IUnknown {
    static constexpr const IID &iid = IID_IDispatch;
    using Parent = IUnknown;

protected:
    ~IDispatch() = default;
};

// What an in-process server's DllGetClassObject hands out for a class.
struct IClassFactory : IUnknown {
    static constexpr const IID &iid = IID_IClassFactory;
    using Parent = IUnknown;

    // Makes a new object of the class and asks it for `riid`. `outer` is the
    // aggregating object; this layer's factories refuse one
    // (CLASS_E_NOAGGREGATION). *object is nullptr on every failure.
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) = 0;
    // Keeps the server in memory (or lets it go) beyond its objects. Servers
    // here stay loaded until the last CoUninitialize, so this only answers
    // S_OK.
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The exported entry point of an in-process server, looked up by the name
// "DllGetClassObject": the class factory (asked for `riid`, normally
// IID_IClassFactory) of the class `clsid`, or CLASS_E_CLASSNOTAVAILABLE.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void **object);

} // namespace qp::com
