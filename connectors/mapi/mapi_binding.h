// The binding to the MAPI library: finds the MAPI provider library at run
// time and looks each MAPI function up by name when it is needed. The
// connector never links the library. The Windows names of the provider
// libraries ("olmapi32.dll", "msmapi32.dll", "mapi32.dll", "mapistub.dll")
// all mean libmapisim.so in the program folder.
//
// Safe when several threads bind at once: the handle is published by
// compare-and-exchange (a thread that loses frees its own handle) and every
// publication increments a binding counter atomically; no lock is taken.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/mapi/mapi_functions.h"
#include "platform/plugin_loader.h"

namespace qp::exh {

using mapi::BOOL;
using mapi::HRESULT;
using mapi::LONG;
using mapi::SCODE;
using mapi::ULONG;
using mapi::ULONG_PTR;

// The longest library path the registry may name (260 characters or more
// are refused).
inline constexpr std::size_t kMaxLibraryPath = 259;

// What the binding reads of the registry: a text value of a key under
// HKEY_LOCAL_MACHINE ("" is the key's default value), nullopt when absent.
using MachineRegistryReader =
    std::function<std::optional<std::string>(const std::string &key, const std::string &valueName)>;

// The registry through the engine (com_GetRegValue).
std::optional<std::string> machineRegistryValue(const std::string &key, const std::string &valueName);

// A library path from the registry with its %NAME% references replaced by
// the environment's values (a reference to an unset name stays as it is).
std::string expandEnvironmentReferences(const std::string &path);

class MapiBinding {
public:
    // The functions bound, in the order of their slots.
    enum Function {
        FnMAPILogonEx,
        FnMAPIInitialize,
        FnMAPIUninitialize,
        FnMAPIAllocateBuffer,
        FnMAPIAllocateMore,
        FnMAPIFreeBuffer,
        FnMAPIAdminProfiles,
        FnHrQueryAllRows,
        FnUlRelease,
        FnFreeProws,
        FnHrGetOneProp,
        FnOpenStreamOnFile,
        FnRTFSync,
        FnWrapCompressedRTFStream,
        FnOpenIMsgSession,
        FnCloseIMsgSession,
        FnOpenIMsgOnIStg,
        FnMAPIGetDefaultMalloc,
        FunctionCount
    };

    // Reads the registry through `registry` (machineRegistryValue when
    // empty), loads through `loader` (the process's plug-in loader when
    // null) and takes libmapisim.so from `programFolder` (the running
    // program's folder when empty).
    explicit MapiBinding(MachineRegistryReader registry = {}, platform::PluginLoader *loader = nullptr,
                         std::string programFolder = {});
    ~MapiBinding();
    MapiBinding(const MapiBinding &) = delete;
    MapiBinding &operator=(const MapiBinding &) = delete;

    // `GetMapiModule`: the cached handle, else a provider library already
    // loaded in the process, else the default mail client's library, else
    // the program folder's; nullptr when none can be loaded.
    platform::PluginHandle module();
    // Closes the library; the next call binds again (and the counter moves).
    void release();
    // How many times a handle was published.
    unsigned bindings() const { return bindings_.load(); }

    // The wrappers: the MAPI function's own arguments and result; E_FAIL
    // when the library or the function is missing (MAPIFreeBuffer 0,
    // MAPIUninitialize nothing).
    HRESULT MAPILogonEx(ULONG_PTR uiParam, const void *profileName, const void *password, ULONG flags,
                        mapi::IMAPISession **session);
    HRESULT MAPIInitialize(void *init);
    void MAPIUninitialize();
    SCODE MAPIAllocateBuffer(ULONG size, void **buffer);
    SCODE MAPIAllocateMore(ULONG size, void *parent, void **buffer);
    ULONG MAPIFreeBuffer(void *buffer);
    HRESULT MAPIAdminProfiles(ULONG flags, mapi::IProfAdmin **admin);
    HRESULT HrQueryAllRows(mapi::IMAPITable *table, const mapi::SPropTagArray *columns,
                           const mapi::SRestriction *restriction, const mapi::SSortOrderSet *sort, LONG maxRows,
                           mapi::SRowSet **rows);
    ULONG UlRelease(void *object);
    void FreeProws(mapi::SRowSet *rows);
    HRESULT HrGetOneProp(mapi::IMAPIProp *object, ULONG tag, mapi::SPropValue **value);
    SCODE OpenStreamOnFile(mapi::MAPIAllocateBufferFunctionPointer allocate, mapi::MAPIFreeBufferFunctionPointer free,
                           ULONG flags, const char *fileName, const char *prefix, mapi::IStream **stream);
    HRESULT RTFSync(mapi::IMessage *message, ULONG flags, BOOL *updated);
    HRESULT WrapCompressedRTFStream(mapi::IStream *compressed, ULONG flags, mapi::IStream **uncompressed);
    SCODE OpenIMsgSession(mapi::IMalloc *malloc, ULONG flags, mapi::MessageSession **session);
    void CloseIMsgSession(mapi::MessageSession *session);
    SCODE OpenIMsgOnIStg(mapi::MessageSession *session, mapi::MAPIAllocateBufferFunctionPointer allocate,
                         mapi::MAPIAllocateMoreFunctionPointer allocateMore, mapi::MAPIFreeBufferFunctionPointer free,
                         mapi::IMalloc *malloc, void *support, com::IStorage *storage,
                         mapi::MSGCALLRELEASE *callRelease, ULONG callerData, ULONG flags, mapi::IMessage **message);
    mapi::IMalloc *MAPIGetDefaultMalloc();

    // The address a wrapper calls, looked up by name again when the binding
    // changed since its last look-up; nullptr when missing.
    void *function(Function which);

private:
    struct Slot {
        std::atomic<void *> address{nullptr};
        std::atomic<unsigned> seenBinding{0};
    };

    platform::PluginLoader &loader() const;
    std::string simulatorPath() const;
    // The library a name or path means: one of the Windows provider names
    // is libmapisim.so in the program folder.
    std::string libraryPath(const std::string &nameOrPath) const;
    platform::PluginHandle loadedProvider();
    platform::PluginHandle mailClientLibrary();
    platform::PluginHandle componentLibrary(const std::string &component, const std::string &qualifier);
    platform::PluginHandle registryPathLibrary(const std::string &path);
    platform::PluginHandle load(const std::string &path);
    platform::PluginHandle bind();

    MachineRegistryReader registry_;
    platform::PluginLoader *loader_;
    std::string programFolder_;
    std::atomic<platform::PluginHandle> handle_{nullptr};
    std::atomic<unsigned> bindings_{0};
    Slot slots_[FunctionCount];
};

} // namespace qp::exh
