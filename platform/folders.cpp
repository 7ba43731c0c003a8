// The folders the system works in, from the running program and the
// environment.
#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qp::platform {

namespace {
// Finds the working folders from environment variables and the running executable's link, or from
// fixed texts, and hands out one process-wide source of them. Callers go through folders(), which
// returns the replacement when setFolders() has set one and the environment reader otherwise. An
// unset variable and an empty one count the same, since both come back as an empty text and lead
// to the next fallback.
std::string envValue(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

Folders *&replacementFolders() {
    static Folders *folders = nullptr;
    return folders;
}
} // namespace

std::string withTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string EnvironmentFolders::programFolder() const {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no terminator and cuts a long path silently, so a count equal to the
        // buffer size may be a cut path. Only a smaller count is accepted: 4096 from a 4096-byte
        // buffer means another try with 8192.
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return "./";
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            // Keeps the last slash: for "/opt/qp/tool" rfind gives 7, so the first 8 characters,
            // "/opt/qp/", remain.
            return path.substr(0, path.rfind('/') + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string EnvironmentFolders::dataFolder() const {
    std::string dir = envValue("QP_DATA_DIR");
    if (!dir.empty())
        return withTrailingSlash(dir);
    dir = envValue("XDG_DATA_HOME");
    // Only the shared locations get a subfolder of their own; QP_DATA_DIR is used as it is.
    if (!dir.empty())
        return withTrailingSlash(dir) + "quorvane/";
    return withTrailingSlash(homeFolder()) + ".local/share/quorvane/";
}

std::string EnvironmentFolders::workFolder() const {
    std::string dir = envValue("TMPDIR");
    return withTrailingSlash(dir.empty() ? std::string("/tmp") : dir);
}

std::string EnvironmentFolders::homeFolder() const {
    std::string dir = envValue("HOME");
    return withTrailingSlash(dir.empty() ? std::string("/") : dir);
}

FixedFolders::FixedFolders(std::string program, std::string data, std::string work, std::string home)
    : program_(withTrailingSlash(std::move(program))), data_(withTrailingSlash(std::move(data))),
      work_(withTrailingSlash(std::move(work))), home_(withTrailingSlash(std::move(home))) {}

Folders &folders() {
    static EnvironmentFolders environment;
    Folders *replacement = replacementFolders();
    return replacement ? *replacement : environment;
}

void setFolders(Folders *replacement) { replacementFolders() = replacement; }

} // namespace qp::platform
