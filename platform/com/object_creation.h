// Starting the object layer and making objects of registered classes.
//
// Only in-process servers exist: a class is registered by the default
// value of "HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32" in the registry
// store, the full path of a shared object. CoCreateInstance opens that
// library through the plug-in loader (platform/plugin_loader.h), asks its
// exported DllGetClassObject for the class factory and has the factory make
// the object. A library, once opened, stays loaded until the last
// CoUninitialize closes it; objects still alive then must not be used.
//
// The state is per library that links this layer (one count, one set of
// loaded servers), guarded for calls from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace qp::com {

// Server kinds a caller may ask for; only in-process servers exist, and
// CoCreateInstance ignores the flags.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// Starts the layer (`reserved` is ignored). Calls are counted: S_OK for the
// first, S_FALSE while it is already started.
HRESULT CoInitialize(void *reserved);
// Ends one CoInitialize; the last closes every server library opened
// since. Without a CoInitialize to end it does nothing.
void CoUninitialize();

// Makes an object of the class `clsid` and asks it for `riid`; *object is
// nullptr on every failure. REGDB_E_CLASSNOTREG when the class has no
// usable registration (see createInstance for the reasons),
// CO_E_NOTINITIALIZED before CoInitialize, E_POINTER for a null `object`,
// or what DllGetClassObject or the factory answered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **object);

// The registry key that registers a class's in-process server.
std::string inprocServerKey(REFCLSID clsid);

// CoCreateInstance with the reason of a failure: "class not registered: "
// and what was wrong (the key that is missing, the value that is not a
// full path, the library that cannot be loaded or has no
// DllGetClassObject), or which call answered the failure code.
struct Creation {
    HRESULT result = S_OK;
    std::string reason; // empty on success
};
Creation createInstance(REFCLSID clsid, IUnknown *outer, REFIID riid, void **object);
// The same with the class given as its "{...}" text; a text that is no
// GUID is REGDB_E_CLASSNOTREG too.
Creation createInstance(std::string_view clsidText, IUnknown *outer, REFIID riid, void **object);

} // namespace qp::com
