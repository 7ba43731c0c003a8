// Changing an upload slot on a copy renamed into place.
#include "daemon/host_zip.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/kill_points.h"
#include "platform/file_commit.h"
#include "qp/com_zip.h"

namespace qp::daemon {

namespace {

// Bytes moved per read, both when a member is extracted and when it is compared. A member of
// 40,000 bytes takes reads of at most 16,000 until one returns 0.
constexpr unsigned kCopyBlock = 16000;

} // namespace

// Extracts the selected member to `path`. False when it cannot be read
// whole or written whole.
bool extractZipMember(unzFile source, const std::string &path) {
    if (com_unzOpenCurrentFile(source) != 0)
        return false;
    // "w" empties whatever an earlier member left at this path, "b" keeps the bytes as they are,
    // and "e" keeps the handle from being inherited by a program the daemon starts.
    std::FILE *out = std::fopen(path.c_str(), "wbe");
    if (!out) {
        (void)com_unzCloseCurrentFile(source);
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    bool ok = true;
    for (;;) {
        const int got = com_unzReadCurrentFile(source, buffer.data(), kCopyBlock);
        // Negative is a read error and 0 is the end of the member; only the second leaves `ok`
        // true.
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
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
    // every fwrite succeeded.
    if (std::fclose(out) != 0)
        ok = false;
    if (com_unzCloseCurrentFile(source) != 0)
        ok = false;
    // On false a partial file may remain at `path`; the callers in this file delete it.
    return ok;
}

namespace {

// The error_code form does not throw: a path that cannot be examined counts as absent.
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
    // The plain name counts as the first, so numbering starts at 2. With "HostZip4.damaged" and
    // "HostZip4.damaged-2" present, the result is "HostZip4.damaged-3".
    for (int n = 2; exists(name); ++n)
        name = base + ".damaged-" + std::to_string(n);
    return name;
}

// Copies every member whose name is not in `skipNames` from `source` into
// `target`.
Status copyMembers(unzFile source, zipFile target, const std::set<std::string> &skipNames, const std::string &zipPath) {
    // Members pass through one scratch file, which addMembersOf uses too. The two run one after
    // the other, never at once, and each deletes it before the next member.
    const std::string part = daemonFolders().temp + "subfile.tmp";
    for (int at = com_unzGoToFirstFile(source); at == 0; at = com_unzGoToNextFile(source)) {
        ZipEntryInfo info{};
        char name[1024] = {};
        if (com_unzGetCurrentFileInfo(source, &info, name, sizeof name, nullptr, 0, nullptr, 0) != 0)
            return Status::failure("cannot read the member list of " + zipPath);
        name[sizeof name - 1] = 0;
        if (skipNames.count(name) != 0)
            continue;
        // One unreadable member fails the whole copy, because the slot would otherwise be replaced
        // by a zip that lacks it. addMembersOf, by contrast, logs such a member and goes on.
        if (!extractZipMember(source, part)) {
            std::remove(part.c_str());
            return Status::failure(std::string("cannot read member ") + name + " of " + zipPath);
        }
        (void)com_AddFileToZip(target, part.c_str(), name, "");
        std::remove(part.c_str());
    }
    return Status::success();
}

// The member names of an open zip.
std::vector<std::string> namesIn(unzFile zip) {
    std::vector<std::string> names;
    for (int at = com_unzGoToFirstFile(zip); at == 0; at = com_unzGoToNextFile(zip)) {
        ZipEntryInfo info{};
        char name[1024] = {};
        if (com_unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != 0)
            break;
        // Ends the text even if the entry's name filled the whole buffer, so at most 1,023
        // characters are kept.
        name[sizeof name - 1] = 0;
        names.emplace_back(name);
    }
    return names;
}

// Adds every member of `sourcePath` to `target` under its own name.
void addMembersOf(const std::string &sourcePath, zipFile target, const std::string &targetPath) {
    unzFile source = nullptr;
    (void)com_unzOpen(sourcePath.c_str(), &source);
    if (!source) {
        DaemonLog("Cannot open zip file %s in UnZipToZip", sourcePath.c_str());
        return;
    }
    const std::string part = daemonFolders().temp + "subfile.tmp";
    for (int at = com_unzGoToFirstFile(source); at == 0; at = com_unzGoToNextFile(source)) {
        ZipEntryInfo info{};
        char name[1024] = {};
        if (com_unzGetCurrentFileInfo(source, &info, name, sizeof name, nullptr, 0, nullptr, 0) != 0)
            break;
        name[sizeof name - 1] = 0;
        if (!extractZipMember(source, part)) {
            std::remove(part.c_str());
            DaemonLog("Cannot open for unzip: %s", name);
            continue;
        }
        (void)com_AddFileToZip(target, part.c_str(), name, "");
        DaemonLog("Added %s to %s", name, targetPath.c_str());
        std::remove(part.c_str());
        killPoint(kKillPointUnzipToZip);
    }
    (void)com_unzClose(source);
}

} // namespace

std::string hostZipPath(std::size_t n) { return daemonFolders().data + "HostZip" + std::to_string(n) + ".zip"; }

Status putFileIntoHostZip(const std::string &zipPath, const std::string &localPath, const std::string &memberName) {
    return putFilesIntoHostZip(zipPath, {ZipAddition{localPath, memberName}});
}

// Builds the complete new slot in a ".new" file and swaps it in as the last step, so a failure
// before the swap leaves the old slot as it was. A new member replaces an old one of the same
// name.
Status putFilesIntoHostZip(const std::string &zipPath, const std::vector<ZipAddition> &files,
                           const std::vector<std::string> &sourceZips) {
    std::set<std::string> newNames;
    for (const ZipAddition &file : files)
        newNames.insert(file.memberName);
    // Names from the source zips must be known before the slot is read, since they decide both
    // whether appending is possible and which old members are left out.
    for (const std::string &sourcePath : sourceZips) {
        unzFile listed = nullptr;
        (void)com_unzOpen(sourcePath.c_str(), &listed);
        if (!listed)
            continue; // logged when its members are copied
        for (std::string &name : namesIn(listed))
            newNames.insert(std::move(name));
        (void)com_unzClose(listed);
    }

    unzFile source = nullptr;
    if (exists(zipPath)) {
        (void)com_unzOpen(zipPath.c_str(), &source);
        if (!source) {
            // The damaged file is moved away first because the final commit replaces whatever is
            // at `zipPath`. If it cannot be moved, nothing is built and the file stays.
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
    bool appended = false;
    if (source) {
        bool overlap = false;
        for (const std::string &name : namesIn(source))
            overlap = overlap || newNames.count(name) != 0;
        // With a.log and b.log in the slot, adding c.log appends to a byte copy. Adding b.log
        // instead rebuilds the zip: a.log is copied over, then the new b.log is added.
        if (!overlap) {
            // Nothing is replaced: the slot's bytes as they are, the new
            // members appended to the copy.
            std::error_code error;
            if (std::filesystem::copy_file(zipPath, copy, std::filesystem::copy_options::overwrite_existing, error)) {
                (void)com_zipOpen(copy.c_str(), QP_ZIP_ADD_IN_ZIP, &target);
                appended = target != nullptr;
            }
        }
    }
    // Reached with no slot yet, with a name to replace, or when the byte copy could not be made or
    // opened; all three start an empty zip.
    if (!target)
        (void)com_zipOpen(copy.c_str(), QP_ZIP_CREATE, &target);
    if (!target) {
        (void)com_unzClose(source);
        DaemonLog("Cannot create %s", copy.c_str());
        return Status::failure("cannot create " + copy);
    }
    // An appended copy already holds the old members, so copying them again would store each
    // twice.
    Status copied = source && !appended ? copyMembers(source, target, newNames, zipPath) : Status::success();
    (void)com_unzClose(source);
    if (copied) {
        for (const ZipAddition &file : files)
            (void)com_AddFileToZip(target, file.localPath.c_str(), file.memberName.c_str(), "");
        for (const std::string &sourcePath : sourceZips)
            addMembersOf(sourcePath, target, zipPath);
    }
    // The target is closed even after a failed copy, to release the file before it is removed; the
    // earlier error message is then kept.
    const bool closed = com_zipClose(target, nullptr) == 0;
    if (copied && !closed)
        copied = Status::failure("cannot finish " + copy);
    // On disk before it replaces the slot: the jobs it holds are taken
    // off their queue once they are in a slot.
    if (copied)
        copied = platform::flushFileToDisk(copy);
    if (copied)
        killPoint(kKillPointSlotCopied);
    if (copied)
        copied = platform::commitFile(copy, zipPath, platform::CommitMode::Replace);
    if (!copied) {
        std::remove(copy.c_str());
        // UnZipToZip passes no single files, so the log line has no member name to show.
        const std::string what = files.empty() ? std::string("members") : files.front().memberName;
        DaemonLog("Unable to add %s to %s: %s", what.c_str(), zipPath.c_str(), copied.message().c_str());
        return copied;
    }
    return Status::success();
}

Status UnZipToZip(const std::string &source, const std::string &target) {
    return putFilesIntoHostZip(target, {}, {source});
}

Result<ZipMemberList> zipMemberNames(const std::string &path) {
    ZipMemberList list;
    // A missing zip is a success with `exists` left unset and no names; one that is present but
    // does not open is a failure.
    if (!exists(path))
        return list;
    unzFile zip = nullptr;
    (void)com_unzOpen(path.c_str(), &zip);
    if (!zip)
        return Status::failure(path + " is not a readable zip file");
    list.exists = true;
    list.names = namesIn(zip);
    (void)com_unzClose(zip);
    return list;
}

// True only if the member and the local file have identical bytes and equal length. A missing
// file, zip or member gives false.
bool zipMemberMatchesFile(const std::string &zipPath, const std::string &memberName, const std::string &localPath) {
    std::FILE *file = std::fopen(localPath.c_str(), "rbe");
    if (!file)
        return false;
    unzFile zip = nullptr;
    (void)com_unzOpen(zipPath.c_str(), &zip);
    bool same = false;
    // A zip that did not open starts at -1, which skips the loop and leaves `same` false.
    for (int at = zip ? com_unzGoToFirstFile(zip) : -1; at == 0; at = com_unzGoToNextFile(zip)) {
        ZipEntryInfo info{};
        char name[1024] = {};
        if (com_unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != 0)
            break;
        name[sizeof name - 1] = 0;
        if (memberName != name)
            continue;
        if (com_unzOpenCurrentFile(zip) != 0)
            break;
        std::vector<char> fromZip(kCopyBlock), fromFile(kCopyBlock);
        same = true;
        for (;;) {
            const int got = com_unzReadCurrentFile(zip, fromZip.data(), kCopyBlock);
            if (got < 0) {
                same = false;
                break;
            }
            const std::size_t read = std::fread(fromFile.data(), 1, static_cast<std::size_t>(got), file);
            // A short fread means the local file ended before the member did.
            if (read != static_cast<std::size_t>(got) || std::memcmp(fromZip.data(), fromFile.data(), read) != 0) {
                same = false;
                break;
            }
            if (got == 0) {
                // The member has ended, so the file must end too. For a 20,000-byte member and a
                // 20,001-byte file, all blocks match but fgetc still finds a byte.
                same = std::fgetc(file) == EOF;
                break;
            }
        }
        if (com_unzCloseCurrentFile(zip) != 0)
            same = false;
        // Only the first entry with this name is compared, as the local file has been read past
        // its start by now.
        break;
    }
    (void)com_unzClose(zip);
    std::fclose(file);
    return same;
}

} // namespace qp::daemon
