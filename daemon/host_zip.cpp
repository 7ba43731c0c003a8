// Changing an upload slot on a copy renamed into place.
#include "daemon/host_zip.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/file_commit.h"
#include "qp/com_zip.h"

namespace qp::daemon {

namespace {

constexpr unsigned kCopyBlock = 16000;

bool exists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// "HostZip<n>.damaged", or with "-2", "-3" ... when taken.
std::string damagedName(const std::string &zipPath) {
    std::string base = zipPath;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".zip") == 0)
        base.resize(base.size() - 4);
    std::string name = base + ".damaged";
    for (int n = 2; exists(name); ++n)
        name = base + ".damaged-" + std::to_string(n);
    return name;
}

// Extracts the selected member to `path`. False when it cannot be read
// whole.
bool extractMember(unzFile source, const std::string &path) {
    if (com_unzOpenCurrentFile(source) != 0)
        return false;
    std::FILE *out = std::fopen(path.c_str(), "wbe");
    if (!out) {
        (void)com_unzCloseCurrentFile(source);
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    bool ok = true;
    for (;;) {
        const int got = com_unzReadCurrentFile(source, buffer.data(), kCopyBlock);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got)) {
            ok = false;
            break;
        }
    }
    if (std::fclose(out) != 0)
        ok = false;
    if (com_unzCloseCurrentFile(source) != 0)
        ok = false;
    return ok;
}

// Copies every member but `skipName` from `source` into `target`.
Status copyMembers(unzFile source, zipFile target, const std::string &skipName, const std::string &zipPath) {
    const std::string part = daemonFolders().temp + "subfile.tmp";
    for (int at = com_unzGoToFirstFile(source); at == 0; at = com_unzGoToNextFile(source)) {
        ZipEntryInfo info{};
        char name[1024] = {};
        if (com_unzGetCurrentFileInfo(source, &info, name, sizeof name, nullptr, 0, nullptr, 0) != 0)
            return Status::failure("cannot read the member list of " + zipPath);
        name[sizeof name - 1] = 0;
        if (skipName == name)
            continue;
        if (!extractMember(source, part)) {
            std::remove(part.c_str());
            return Status::failure(std::string("cannot read member ") + name + " of " + zipPath);
        }
        (void)com_AddFileToZip(target, part.c_str(), name, "");
        std::remove(part.c_str());
    }
    return Status::success();
}

} // namespace

std::string hostZipPath(std::size_t n) { return daemonFolders().data + "HostZip" + std::to_string(n) + ".zip"; }

Status putFileIntoHostZip(const std::string &zipPath, const std::string &localPath, const std::string &memberName) {
    unzFile source = nullptr;
    if (exists(zipPath)) {
        (void)com_unzOpen(zipPath.c_str(), &source);
        if (!source) {
            const std::string aside = damagedName(zipPath);
            if (Status moved = platform::commitFile(zipPath, aside, platform::CommitMode::KeepExisting); !moved) {
                DaemonLog("%s is not a zip file and cannot be put aside: %s", zipPath.c_str(), moved.message().c_str());
                return moved;
            }
            DaemonLog("%s is not a zip file; renamed to %s, a new one begins", zipPath.c_str(), aside.c_str());
        }
    }
    const std::string copy = zipPath + ".new";
    zipFile target = nullptr;
    (void)com_zipOpen(copy.c_str(), QP_ZIP_CREATE, &target);
    if (!target) {
        (void)com_unzClose(source);
        DaemonLog("Cannot create %s", copy.c_str());
        return Status::failure("cannot create " + copy);
    }
    Status copied = source ? copyMembers(source, target, memberName, zipPath) : Status::success();
    (void)com_unzClose(source);
    if (copied)
        (void)com_AddFileToZip(target, localPath.c_str(), memberName.c_str(), "");
    const bool closed = com_zipClose(target, nullptr) == 0;
    if (copied && !closed)
        copied = Status::failure("cannot finish " + copy);
    // On disk before it replaces the slot: the jobs it holds are taken
    // off their queue once they are in a slot.
    if (copied)
        copied = platform::flushFileToDisk(copy);
    if (copied)
        copied = platform::commitFile(copy, zipPath, platform::CommitMode::Replace);
    if (!copied) {
        std::remove(copy.c_str());
        DaemonLog("Unable to add %s to %s: %s", memberName.c_str(), zipPath.c_str(), copied.message().c_str());
        return copied;
    }
    return Status::success();
}

} // namespace qp::daemon
