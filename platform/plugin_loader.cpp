// Plug-in loading through the dynamic linker.
#include "platform/plugin_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp::platform {

// Gives out plug-in handles in two ways: through the dynamic linker, and from a table in memory
// for tests. Both loaders refuse a path that is not absolute before anything else, and in both a
// successful open or findLoaded takes one reference that a close must give back. Callers reach the
// loader in use through pluginLoader(), which prefers a replacement set by setPluginLoader.
Result<PluginHandle> DynamicPluginLoader::open(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return Result<PluginHandle>::failure("cannot load " + path + ": not a full path", EINVAL);
    // The dynamic linker says only "cannot open"; the file's own reason
    // (missing, not readable) is the more useful one to report.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return Result<PluginHandle>::failure("cannot load " + path + ": " + std::strerror(error), error);
    }
    ::close(fd);
    // Clears an error left by an earlier call, so that the text read after a failed dlopen belongs
    // to this one.
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = dlerror();
        // The text is copied at once because dlerror's buffer may be overwritten by the next call.
        // The file could be opened above, so the failure is reported as ENOEXEC.
        return Result<PluginHandle>::failure(reason ? std::string(reason) : "cannot load " + path, ENOEXEC);
    }
    return handle;
}

Result<PluginHandle> DynamicPluginLoader::findLoaded(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return Result<PluginHandle>::failure("cannot look for " + path + ": not a full path", EINVAL);
    // RTLD_NOLOAD keeps the linker from loading anything, but a hit still raises the reference
    // count, so this handle needs its own close.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return Result<PluginHandle>::failure(path + " is not loaded", ENOENT);
    return handle;
}

void *DynamicPluginLoader::symbol(PluginHandle plugin, const char *name) {
    if (!plugin || !name)
        return nullptr;
    return dlsym(plugin, name);
}

void DynamicPluginLoader::close(PluginHandle plugin) {
    if (plugin)
        dlclose(plugin);
}

void FakePluginLoader::add(const std::string &path, std::map<std::string, void *> symbols) {
    const std::lock_guard lock(mutex_);
    // Adding a path again replaces its functions but keeps its reference count, so handles already
    // given out stay valid.
    plugins_[path].symbols = std::move(symbols);
}

Result<PluginHandle> FakePluginLoader::open(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return Result<PluginHandle>::failure("cannot load " + path + ": not a full path", EINVAL);
    const std::lock_guard lock(mutex_);
    auto found = plugins_.find(path);
    if (found == plugins_.end())
        return Result<PluginHandle>::failure("cannot load " + path + ": No such file or directory", ENOENT);
    ++found->second.references;
    opened_.push_back(path);
    // The handle is the address of the map's entry. Entries of a std::map do not move when others
    // are added, so it stays good as long as the entry is not erased.
    return static_cast<PluginHandle>(&found->second);
}

Result<PluginHandle> FakePluginLoader::findLoaded(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return Result<PluginHandle>::failure("cannot look for " + path + ": not a full path", EINVAL);
    const std::lock_guard lock(mutex_);
    auto found = plugins_.find(path);
    if (found == plugins_.end() || found->second.references == 0)
        return Result<PluginHandle>::failure(path + " is not loaded", ENOENT);
    ++found->second.references;
    opened_.push_back(path);
    return static_cast<PluginHandle>(&found->second);
}

void *FakePluginLoader::symbol(PluginHandle plugin, const char *name) {
    if (!plugin || !name)
        return nullptr;
    const std::lock_guard lock(mutex_);
    // The handle is cast back without a search, so it must come from this loader's open or
    // findLoaded.
    auto &symbols = static_cast<Plugin *>(plugin)->symbols;
    auto found = symbols.find(name);
    return found == symbols.end() ? nullptr : found->second;
}

void FakePluginLoader::close(PluginHandle plugin) {
    const std::lock_guard lock(mutex_);
    // Searches by address, so a null or unknown handle, or one with no reference left, changes
    // nothing and is not recorded.
    for (auto &[path, entry] : plugins_)
        if (&entry == plugin && entry.references > 0) {
            --entry.references;
            closed_.push_back(path);
        }
}

std::vector<std::string> FakePluginLoader::opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> FakePluginLoader::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

int FakePluginLoader::openCount() const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto &[path, entry] : plugins_)
        count += entry.references;
    return count;
}

namespace {
// Returns a reference to the pointer, so the setter can assign through it.
PluginLoader *&replacementLoader() {
    static PluginLoader *loader = nullptr;
    return loader;
}
} // namespace

PluginLoader &pluginLoader() {
    static DynamicPluginLoader real;
    PluginLoader *replacement = replacementLoader();
    return replacement ? *replacement : real;
}

void setPluginLoader(PluginLoader *replacement) { replacementLoader() = replacement; }

} // namespace qp::platform
