// The version text of a program or library file (what Windows keeps as the
// "FileVersion" of a file's version resource). The engine logs it for the
// connectors it loads and chooses the GroupWise connector by the version of
// the GroupWise program.
//
// Linux files carry no version resource, so the real service knows no
// version; a stand-in that needs one registers its own service.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qp::platform {

class FileVersions {
public:
    virtual ~FileVersions() = default;
    // The file's version text, or nothing when it has none.
    virtual std::optional<std::string> versionOf(const std::string &path) const = 0;
};

// The real service: no file has a version.
class NoFileVersions : public FileVersions {
public:
    std::optional<std::string> versionOf(const std::string &) const override { return std::nullopt; }
};

// Test double: versions by exact path.
class FixedFileVersions : public FileVersions {
public:
    void set(const std::string &path, const std::string &version) { versions_[path] = version; }
    std::optional<std::string> versionOf(const std::string &path) const override;

private:
    std::map<std::string, std::string> versions_;
};

FileVersions &fileVersions();
// nullptr restores the real service; the caller keeps ownership.
void setFileVersions(FileVersions *replacement);

} // namespace qp::platform
