// Finding the MAPI provider library and binding its functions by name.
#include "connectors/mapi/mapi_binding.h"

#include <cstdlib>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "platform/folders.h"
#include "qp/com_log.h"
#include "qp/com_registry.h"

namespace qp::exh {

namespace {

// Finds the MAPI library at the first call that needs it and sends each MAPI call to an address
// looked up by name. A wrapper asks function() for its slot's address, function() asks module()
// for the library handle, and module() runs bind() when no handle is published. The handle, the
// binding counter and the slots are atomics shared by the calling threads. A failed search leaves
// no handle behind, so the next call searches again. After release() the next wrapper call loads
// the library anew, so release() belongs after the last MAPI call.
constexpr const char *kSimulatorFile = "libmapisim.so";
constexpr const char *kMailClientsKey = "Software\\Clients\\Mail";
// The size of the component path buffer FGetComponentPath fills.
constexpr std::size_t kComponentPathSize = 260;
// The Windows names of the provider libraries, all standing for the
// simulator in the program folder.
constexpr const char *kProviderNames[] = {"olmapi32.dll", "msmapi32.dll", "mapi32.dll", "mapistub.dll"};

// Indexed by MapiBinding::Function, so the order here must match that enum. A swapped pair would
// still compile, yet a wrapper would then call another function through its own signature. A
// missing name at the end would leave a null pointer in the array.
constexpr const char *kFunctionNames[MapiBinding::FunctionCount] = {
    "MAPILogonEx",       "MAPIInitialize",
    "MAPIUninitialize",  "MAPIAllocateBuffer",
    "MAPIAllocateMore",  "MAPIFreeBuffer",
    "MAPIAdminProfiles", "HrQueryAllRows",
    "UlRelease",         "FreeProws",
    "HrGetOneProp",      "OpenStreamOnFile",
    "RTFSync",           "WrapCompressedRTFStream",
    "OpenIMsgSession",   "CloseIMsgSession",
    "OpenIMsgOnIStg",    "MAPIGetDefaultMalloc",
};

// Cuts at the last slash of either kind, since registry paths use backslashes and local ones
// forward slashes. A path without either is returned whole.
std::string fileNameOf(const std::string &path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

// Only a result of 1 counts as found. A value that is present but empty comes back as an empty
// string, not nullopt, so callers test for both.
std::optional<std::string> machineRegistryValue(const std::string &key, const std::string &valueName) {
    char value[QP_REGISTRY_BUFFER] = "";
    if (com_GetRegValue(HKEY_LOCAL_MACHINE, key.c_str(), valueName.c_str(), value) != 1)
        return std::nullopt;
    // The length is limited to the buffer's size, so the copy does not depend on a terminator
    // being there.
    return std::string(value, boundedLength(value, sizeof value));
}

// Copies the text up to each pair of percent signs, then the value between them. With ROOT set to
// /opt, "%ROOT%/x.so" gives open 0, close 5, name "ROOT" and at 6, hence "/opt/x.so". Inserted
// values are not scanned again, so a percent sign inside one stays as text.
std::string expandEnvironmentReferences(const std::string &path) {
    std::string expanded;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t open = path.find('%', at);
        // Without the test for npos, open + 1 would wrap to 0 and the search would start again at
        // the beginning of the path.
        const std::size_t close = open == std::string::npos ? std::string::npos : path.find('%', open + 1);
        // No complete pair is left: the rest is copied as it stands, a lone percent sign included.
        if (close == std::string::npos) {
            expanded += path.substr(at);
            break;
        }
        expanded += path.substr(at, open - at);
        const std::string name = path.substr(open + 1, close - open - 1);
        // An empty name, from "%%", is not looked up; both signs are kept, as for an unset
        // variable.
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        expanded += value ? std::string(value) : path.substr(open, close - open + 1);
        at = close + 1;
    }
    return expanded;
}

// Nothing is loaded here; the library is searched for at the first call of module().
MapiBinding::MapiBinding(MachineRegistryReader registry, platform::PluginLoader *loader, std::string programFolder)
    : registry_(registry ? std::move(registry) : MachineRegistryReader(machineRegistryValue)), loader_(loader),
      programFolder_(std::move(programFolder)) {
    // The process's loader is made before this binding, so that it is still
    // there when a binding of static storage closes its library at exit.
    if (!loader_)
        (void)platform::pluginLoader();
}

MapiBinding::~MapiBinding() { release(); }

platform::PluginLoader &MapiBinding::loader() const { return loader_ ? *loader_ : platform::pluginLoader(); }

std::string MapiBinding::simulatorPath() const {
    const std::string folder = programFolder_.empty() ? platform::folders().programFolder() : programFolder_;
    return platform::withTrailingSlash(folder) + kSimulatorFile;
}

// Only the file name decides, without regard to case: "C:\Mail\OLMAPI32.DLL" becomes the
// simulator's path whatever its folder. Any other name or path is returned unchanged.
std::string MapiBinding::libraryPath(const std::string &nameOrPath) const {
    const std::string file = fileNameOf(nameOrPath);
    for (const char *name : kProviderNames)
        if (equalsNoCase(file, name))
            return simulatorPath();
    return nameOrPath;
}

platform::PluginHandle MapiBinding::load(const std::string &path) {
    auto loaded = loader().open(path);
    return loaded ? *loaded : nullptr;
}

platform::PluginHandle MapiBinding::loadedProvider() {
    // "olmapi32.dll", then "msmapi32.dll": both are the simulator here.
    auto found = loader().findLoaded(libraryPath(kProviderNames[0]));
    return found ? *found : nullptr;
}

// Expansion comes before the length check, so the limit applies to the path really used: 259
// characters pass, 260 are refused. Both failures are logged and give nullptr, which lets the
// caller try its next source.
platform::PluginHandle MapiBinding::registryPathLibrary(const std::string &value) {
    const std::string path = expandEnvironmentReferences(value);
    if (path.size() > kMaxLibraryPath) {
        com_Log("QP Warning: MAPI library path of %zu characters refused: %.60s...", path.size(), path.c_str());
        return nullptr;
    }
    auto loaded = loader().open(libraryPath(path));
    if (!loaded) {
        com_Log("QP Warning: MAPI library %s cannot be loaded: %s", path.c_str(), loaded.message().c_str());
        return nullptr;
    }
    return *loaded;
}

// Asks FGetComponentPath, exported by the stub library, where the component is installed. The stub
// is needed just for this question; the library returned is the one at the path it answers.
platform::PluginHandle MapiBinding::componentLibrary(const std::string &component, const std::string &qualifier) {
    platform::PluginHandle stub = load(libraryPath("mapi32.dll"));
    if (!stub)
        stub = load(libraryPath("mapistub.dll"));
    if (!stub)
        return nullptr;
    auto getPath = reinterpret_cast<mapi::FGetComponentPathFunction>(loader().symbol(stub, "FGetComponentPath"));
    char path[kComponentPathSize] = "";
    const bool found = getPath && getPath(component.c_str(), qualifier.c_str(), path, sizeof path, 1);
    // The stub is closed whether or not the path was found. The answer is already in the local
    // buffer, but getPath must not be called after this.
    loader().close(stub);
    if (!found || path[0] == '\0')
        return nullptr;
    return registryPathLibrary(std::string(path, boundedLength(path, sizeof path)));
}

// The key's default value names the mail client, and the subkey of that name describes its
// library. A client "Foo" is read from Software\Clients\Mail\Foo. The component id is tried first,
// then the two path values.
platform::PluginHandle MapiBinding::mailClientLibrary() {
    const std::optional<std::string> client = registry_(kMailClientsKey, "");
    if (!client || client->empty())
        return nullptr;
    const std::string key = std::string(kMailClientsKey) + "\\" + *client;
    const std::optional<std::string> component = registry_(key, "MSIComponentID");
    const std::optional<std::string> lcid = registry_(key, "MSIApplicationLCID");
    // The component look-up needs both values. When it yields no library, control falls through to
    // the paths below.
    if (component && lcid) {
        if (platform::PluginHandle handle = componentLibrary(*component, *lcid))
            return handle;
    }
    // DllPathEx takes precedence; DllPath is tried when the first is absent, empty or cannot be
    // loaded.
    for (const char *valueName : {"DllPathEx", "DllPath"}) {
        const std::optional<std::string> path = registry_(key, valueName);
        if (!path || path->empty())
            continue;
        if (platform::PluginHandle handle = registryPathLibrary(*path))
            return handle;
    }
    return nullptr;
}

platform::PluginHandle MapiBinding::bind() {
    if (platform::PluginHandle handle = loadedProvider())
        return handle;
    if (platform::PluginHandle handle = mailClientLibrary())
        return handle;
    return load(libraryPath("mapi32.dll"));
}

// Binding runs without a lock, so two threads may both load the library, but only one handle is
// published.
platform::PluginHandle MapiBinding::module() {
    if (platform::PluginHandle cached = handle_.load())
        return cached;
    platform::PluginHandle mine = bind();
    if (!mine)
        return nullptr;
    platform::PluginHandle expected = nullptr;
    // A failed exchange writes the handle already published into expected, which is what the
    // losing thread returns. The counter moves only for the winner.
    if (handle_.compare_exchange_strong(expected, mine)) {
        bindings_.fetch_add(1);
        return mine;
    }
    // Another thread published first: keep its handle, free ours.
    loader().close(mine);
    return expected;
}

// The exchange hands the handle to a single caller, so two concurrent releases cannot close it
// twice. The slots keep their old addresses; the next publication's higher count makes function()
// replace them.
void MapiBinding::release() {
    if (platform::PluginHandle handle = handle_.exchange(nullptr))
        loader().close(handle);
}

// After a release and a new binding the counter goes from 1 to 2, so a slot that saw 1 is looked
// up again instead of using an address from the closed library. A missing function leaves a null
// address, which is looked up again at each call.
void *MapiBinding::function(Function which) {
    platform::PluginHandle handle = module();
    if (!handle)
        return nullptr;
    Slot &slot = slots_[which];
    const unsigned binding = bindings_.load();
    void *address = slot.address.load();
    if (!address || slot.seenBinding.load() != binding) {
        address = loader().symbol(handle, kFunctionNames[which]);
        slot.address.store(address);
        slot.seenBinding.store(binding);
    }
    return address;
}

namespace {
// The cast is unchecked: F must be the signature of the very function whose slot was asked for.
template <typename F>
F as(void *address) {
    return reinterpret_cast<F>(address);
}
} // namespace

HRESULT MapiBinding::MAPILogonEx(ULONG_PTR uiParam, const void *profileName, const void *password, ULONG flags,
                                 mapi::IMAPISession **session) {
    auto f = as<mapi::MAPILogonExFunction>(function(FnMAPILogonEx));
    return f ? f(uiParam, profileName, password, flags, session) : com::E_FAIL;
}

HRESULT MapiBinding::MAPIInitialize(void *init) {
    auto f = as<mapi::MAPIInitializeFunction>(function(FnMAPIInitialize));
    return f ? f(init) : com::E_FAIL;
}

void MapiBinding::MAPIUninitialize() {
    if (auto f = as<mapi::MAPIUninitializeFunction>(function(FnMAPIUninitialize)))
        f();
}

SCODE MapiBinding::MAPIAllocateBuffer(ULONG size, void **buffer) {
    auto f = as<mapi::MAPIAllocateBufferFunction>(function(FnMAPIAllocateBuffer));
    return f ? f(size, buffer) : com::E_FAIL;
}

SCODE MapiBinding::MAPIAllocateMore(ULONG size, void *parent, void **buffer) {
    auto f = as<mapi::MAPIAllocateMoreFunction>(function(FnMAPIAllocateMore));
    return f ? f(size, parent, buffer) : com::E_FAIL;
}

// MAPI also returns 0 for a successful free, so the result does not show whether the library was
// there.
ULONG MapiBinding::MAPIFreeBuffer(void *buffer) {
    auto f = as<mapi::MAPIFreeBufferFunction>(function(FnMAPIFreeBuffer));
    return f ? f(buffer) : 0;
}

HRESULT MapiBinding::MAPIAdminProfiles(ULONG flags, mapi::IProfAdmin **admin) {
    auto f = as<mapi::MAPIAdminProfilesFunction>(function(FnMAPIAdminProfiles));
    return f ? f(flags, admin) : com::E_FAIL;
}

HRESULT MapiBinding::HrQueryAllRows(mapi::IMAPITable *table, const mapi::SPropTagArray *columns,
                                    const mapi::SRestriction *restriction, const mapi::SSortOrderSet *sort,
                                    LONG maxRows, mapi::SRowSet **rows) {
    auto f = as<mapi::HrQueryAllRowsFunction>(function(FnHrQueryAllRows));
    return f ? f(table, columns, restriction, sort, maxRows, rows) : com::E_FAIL;
}

// The failure code turns into the large count 2147500037 here, so a missing library does not read
// as a count of 0.
ULONG MapiBinding::UlRelease(void *object) {
    auto f = as<mapi::UlReleaseFunction>(function(FnUlRelease));
    return f ? f(object) : static_cast<ULONG>(com::E_FAIL);
}

void MapiBinding::FreeProws(mapi::SRowSet *rows) {
    if (auto f = as<mapi::FreeProwsFunction>(function(FnFreeProws)))
        f(rows);
}

HRESULT MapiBinding::HrGetOneProp(mapi::IMAPIProp *object, ULONG tag, mapi::SPropValue **value) {
    auto f = as<mapi::HrGetOnePropFunction>(function(FnHrGetOneProp));
    return f ? f(object, tag, value) : com::E_FAIL;
}

SCODE MapiBinding::OpenStreamOnFile(mapi::MAPIAllocateBufferFunctionPointer allocate,
                                    mapi::MAPIFreeBufferFunctionPointer free, ULONG flags, const char *fileName,
                                    const char *prefix, mapi::IStream **stream) {
    auto f = as<mapi::OpenStreamOnFileFunction>(function(FnOpenStreamOnFile));
    return f ? f(allocate, free, flags, fileName, prefix, stream) : com::E_FAIL;
}

HRESULT MapiBinding::RTFSync(mapi::IMessage *message, ULONG flags, BOOL *updated) {
    auto f = as<mapi::RTFSyncFunction>(function(FnRTFSync));
    return f ? f(message, flags, updated) : com::E_FAIL;
}

HRESULT MapiBinding::WrapCompressedRTFStream(mapi::IStream *compressed, ULONG flags, mapi::IStream **uncompressed) {
    auto f = as<mapi::WrapCompressedRTFStreamFunction>(function(FnWrapCompressedRTFStream));
    return f ? f(compressed, flags, uncompressed) : com::E_FAIL;
}

SCODE MapiBinding::OpenIMsgSession(mapi::IMalloc *malloc, ULONG flags, mapi::MessageSession **session) {
    auto f = as<mapi::OpenIMsgSessionFunction>(function(FnOpenIMsgSession));
    return f ? f(malloc, flags, session) : com::E_FAIL;
}

void MapiBinding::CloseIMsgSession(mapi::MessageSession *session) {
    if (auto f = as<mapi::CloseIMsgSessionFunction>(function(FnCloseIMsgSession)))
        f(session);
}

// The caller's allocation functions are passed on to the library, so memory obtained through them
// must be freed with the matching free function.
SCODE MapiBinding::OpenIMsgOnIStg(mapi::MessageSession *session, mapi::MAPIAllocateBufferFunctionPointer allocate,
                                  mapi::MAPIAllocateMoreFunctionPointer allocateMore,
                                  mapi::MAPIFreeBufferFunctionPointer free, mapi::IMalloc *malloc, void *support,
                                  com::IStorage *storage, mapi::MSGCALLRELEASE *callRelease, ULONG callerData,
                                  ULONG flags, mapi::IMessage **message) {
    auto f = as<mapi::OpenIMsgOnIStgFunction>(function(FnOpenIMsgOnIStg));
    return f ? f(session, allocate, allocateMore, free, malloc, support, storage, callRelease, callerData, flags,
                 message)
             : com::E_FAIL;
}

mapi::IMalloc *MapiBinding::MAPIGetDefaultMalloc() {
    auto f = as<mapi::MAPIGetDefaultMallocFunction>(function(FnMAPIGetDefaultMalloc));
    return f ? f() : nullptr;
}

} // namespace qp::exh
