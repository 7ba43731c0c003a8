// Loading connector plug-ins: open a shared object by its full path, look
// up an entry point by name, close it again.
//
// Plug-ins are opened only by full path (never through the library search
// path) with RTLD_NOW | RTLD_LOCAL, so a plug-in with unresolved symbols
// fails at once and two plug-ins never share a global. glibc hands back the
// object already loaded when a path names the same file (or a link to the
// same inode); whoever needs a second instance of a plug-in opens a real
// copy of its file.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::platform {

// An open plug-in; nullptr is none.
using PluginHandle = void *;

class PluginLoader {
public:
    virtual ~PluginLoader() = default;
    // Opens the plug-in at `path`, which must begin with "/". The failure's
    // code() is the system's reason: the errno of a file that cannot be
    // read (ENOENT when it is missing), EINVAL for a path that is not
    // absolute, ENOEXEC for a file that is no loadable plug-in (its message
    // says why).
    virtual Result<PluginHandle> open(const std::string &path) = 0;
    // The plug-in at `path` when the process has it loaded already, opened
    // once more (close it as any other), without loading anything: ENOENT
    // when it is not loaded, EINVAL for a path that is not absolute.
    virtual Result<PluginHandle> findLoaded(const std::string &path) = 0;
    // The address of the exported function `name`, or nullptr when the
    // plug-in has none.
    virtual void *symbol(PluginHandle plugin, const char *name) = 0;
    // Closes the plug-in; the addresses taken from it are void afterwards.
    virtual void close(PluginHandle plugin) = 0;
};

// The real loader: dlopen, dlsym and dlclose.
class DynamicPluginLoader : public PluginLoader {
public:
    Result<PluginHandle> open(const std::string &path) override;
    Result<PluginHandle> findLoaded(const std::string &path) override;
    void *symbol(PluginHandle plugin, const char *name) override;
    void close(PluginHandle plugin) override;
};

// Test double: plug-ins are tables of named functions registered under a
// full path. Each registered path has one handle, counted open and closed
// as dlopen counts them; an unregistered path fails with ENOENT; a path is
// loaded while it is open. Every open and close is recorded (findLoaded
// records only the opens it makes). Safe to use from several threads.
class FakePluginLoader : public PluginLoader {
public:
    void add(const std::string &path, std::map<std::string, void *> symbols);
    Result<PluginHandle> open(const std::string &path) override;
    Result<PluginHandle> findLoaded(const std::string &path) override;
    void *symbol(PluginHandle plugin, const char *name) override;
    void close(PluginHandle plugin) override;

    std::vector<std::string> opened() const; // paths, in order
    std::vector<std::string> closed() const; // paths, in order
    int openCount() const;                   // plug-ins open now

private:
    struct Plugin {
        std::map<std::string, void *> symbols;
        int references = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Plugin> plugins_;
    std::vector<std::string> opened_, closed_;
};

// The loader in use (DynamicPluginLoader unless a test set its own).
PluginLoader &pluginLoader();
// nullptr restores the real loader; the caller keeps ownership.
void setPluginLoader(PluginLoader *replacement);

} // namespace qp::platform
