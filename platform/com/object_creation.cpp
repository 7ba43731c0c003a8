// CoInitialize, CoUninitialize and CoCreateInstance over the registry store
// and the plug-in loader.
#include "platform/com/object_creation.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "platform/plugin_loader.h"
#include "platform/registry_store.h"

namespace qp::com {

namespace {

// Makes objects of classes registered in the registry store. createInstance checks that the layer
// is started, finds the library path, takes the loaded server or opens it, and lets the server's
// class factory make the object; a failure at any step comes back as a code with a reason. The
// start count and the table of servers share one mutex, held while a library is loaded but not
// during the registry lookup or calls into the server. The last CoUninitialize empties the table
// and closes the libraries.
constexpr const char *kNotRegistered = "class not registered: ";

// `getClassObject` points into the library, so it must not be called once `handle` is closed.
struct LoadedServer {
    platform::PluginLoader *loader = nullptr; // the loader that opened it, which closes it
    platform::PluginHandle handle = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
};

// The mutex guards both other fields. `servers` has entries only while `initializations` is above
// zero.
struct LayerState {
    std::mutex mutex;
    int initializations = 0;
    std::map<std::string, LoadedServer> servers; // by library path
};

LayerState &state() {
    static LayerState layer;
    return layer;
}

std::string hresultText(HRESULT result) {
    char text[16];
    // The cast prints a negative code by its bits, as 0x80004002; with the NUL that takes 11 of
    // the 16 characters.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

Creation notRegistered(const std::string &what) { return Creation{REGDB_E_CLASSNOTREG, kNotRegistered + what}; }

// The library path registered for the class, or why there is none.
Creation findServerPath(REFCLSID clsid, std::string &path) {
    std::string classKey = "HKEY_CLASSES_ROOT\\CLSID\\" + guidText(clsid);
    std::string serverKey = inprocServerKey(clsid);
    Creation found;
    // A return inside the lambda leaves only the lambda, so the outcome travels in `found`: it
    // stays S_OK only when `path` was set.
    platform::registry().withSnapshot([&](platform::RegistryStore &store) {
        if (!store.keyExists(classKey)) {
            found = notRegistered("no key " + classKey);
            return;
        }
        if (!store.keyExists(serverKey)) {
            found = notRegistered("no key " + serverKey);
            return;
        }
        std::optional<platform::RegistryValue> value = store.getValue(serverKey, "");
        if (!value) {
            found = notRegistered(serverKey + " has no default value");
            return;
        }
        if (value->type != platform::RegistryValueType::Text) {
            found = notRegistered("the default value of " + serverKey + " is not a text");
            return;
        }
        path = value->text;
    });
    if (FAILED(found.result))
        return found;
    if (path.empty())
        return notRegistered("the default value of " + serverKey + " is empty");
    // Reading the first character relies on the empty path having been refused above.
    // "lib/server.so" is refused here, "/lib/server.so" passes.
    if (path[0] != '/')
        return notRegistered(serverKey + " names \"" + path + "\", not a full path");
    return found;
}

// The loaded server at `path`, opening it on first use; or why it cannot be
// used. Called with the state locked.
Creation loadServer(LayerState &layer, const std::string &path, DllGetClassObjectFunction &getClassObject) {
    // The key is the path, not the class, so classes registered with the same library share one
    // handle.
    auto known = layer.servers.find(path);
    if (known != layer.servers.end()) {
        getClassObject = known->second.getClassObject;
        return Creation{};
    }
    platform::PluginLoader &loader = platform::pluginLoader();
    Result<platform::PluginHandle> opened = loader.open(path);
    if (!opened)
        return notRegistered(opened.message());
    void *entry = loader.symbol(*opened, "DllGetClassObject");
    if (!entry) {
        // The library is not in the table yet, so CoUninitialize would never close it.
        loader.close(*opened);
        return notRegistered(path + " has no DllGetClassObject");
    }
    getClassObject = reinterpret_cast<DllGetClassObjectFunction>(entry);
    layer.servers.emplace(path, LoadedServer{&loader, *opened, getClassObject});
    return Creation{};
}

} // namespace

HRESULT CoInitialize(void *) {
    LayerState &layer = state();
    std::lock_guard<std::mutex> lock(layer.mutex);
    // The test sees the count before the increment: 0 gives S_OK, 1 or more gives S_FALSE.
    return layer.initializations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    LayerState &layer = state();
    std::map<std::string, LoadedServer> closing;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        // The first test keeps an unmatched call from taking the count below zero. The second
        // lowers it: from 2 to 1 returns, from 1 to 0 goes on to close.
        if (layer.initializations == 0 || --layer.initializations > 0)
            return;
        // Swapping leaves an empty table for the next CoInitialize and lets the libraries be
        // closed after the lock is released.
        closing.swap(layer.servers);
    }
    for (auto &[path, server] : closing)
        server.loader->close(server.handle);
}

std::string inprocServerKey(REFCLSID clsid) {
    return "HKEY_CLASSES_ROOT\\CLSID\\" + guidText(clsid) + "\\InprocServer32";
}

Creation createInstance(REFCLSID clsid, IUnknown *outer, REFIID riid, void **object) {
    if (!object)
        return Creation{E_POINTER, "no place for the object"};
    *object = nullptr;
    LayerState &layer = state();
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        // Asked before the registry is read, so a layer that is not started is reported as such
        // even for an unregistered class.
        if (layer.initializations == 0)
            return Creation{CO_E_NOTINITIALIZED, "CoInitialize has not been called"};
    }
    std::string path;
    Creation found = findServerPath(clsid, path);
    if (FAILED(found.result))
        return found;
    DllGetClassObjectFunction getClassObject = nullptr;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        // Asked again because the lock was free during the lookup: the last CoUninitialize may
        // have run meanwhile, and a library opened now would stay in the table of a stopped layer.
        if (layer.initializations == 0)
            return Creation{CO_E_NOTINITIALIZED, "CoInitialize has not been called"};
        Creation loaded = loadServer(layer, path, getClassObject);
        if (FAILED(loaded.result))
            return loaded;
    }
    // The server runs unlocked: it may make objects itself.
    IClassFactory *factory = nullptr;
    HRESULT result = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    // A success code without a factory counts as a failure too and becomes E_POINTER.
    if (FAILED(result) || !factory)
        return Creation{FAILED(result) ? result : E_POINTER, "DllGetClassObject of " + path + " answered " +
                                                                 hresultText(result) + " for " + guidText(clsid)};
    result = factory->CreateInstance(outer, riid, object);
    // The factory was needed for this one call; releasing it before the result is tested covers
    // both outcomes.
    factory->Release();
    // Whatever the factory left in `*object` is cleared, which keeps the promise of nullptr on
    // failure.
    if (FAILED(result)) {
        *object = nullptr;
        return Creation{result, "the class factory of " + guidText(clsid) + " in " + path + " answered " +
                                    hresultText(result) + " for interface " + guidText(riid)};
    }
    // Passes on the factory's own success code, which need not be S_OK.
    return Creation{result, ""};
}

Creation createInstance(std::string_view clsidText, IUnknown *outer, REFIID riid, void **object) {
    // A null `object` is let through here: with a well-formed text the other overload answers
    // E_POINTER, while a malformed text is reported first.
    if (object)
        *object = nullptr;
    std::optional<GUID> clsid = parseGuid(clsidText);
    if (!clsid)
        return notRegistered("\"" + std::string(clsidText) + "\" is not a CLSID of the form {8-4-4-4-12}");
    return createInstance(*clsid, outer, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID riid, void **object) {
    return createInstance(clsid, outer, riid, object).result;
}

} // namespace qp::com
