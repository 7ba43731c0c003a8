// File version texts.
#include "platform/file_version.h"

namespace qp::platform {

std::optional<std::string> FixedFileVersions::versionOf(const std::string &path) const {
    auto found = versions_.find(path);
    if (found == versions_.end())
        return std::nullopt;
    return found->second;
}

namespace {
// Returns a reference to the pointer itself, so that setFileVersions can assign through it.
FileVersions *&replacementVersions() {
    static FileVersions *versions = nullptr;
    return versions;
}
} // namespace

FileVersions &fileVersions() {
    static NoFileVersions real;
    // Looked up on each call, so a replacement must stay alive until it is unset or no longer
    // used.
    FileVersions *replacement = replacementVersions();
    return replacement ? *replacement : real;
}

void setFileVersions(FileVersions *replacement) { replacementVersions() = replacement; }

} // namespace qp::platform
