// The member contacts of groups whose create failed, kept for a later run.
#include "connectors/groupwise-ws/kept_group_members.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "base/file_handle.h"
#include "qp/com_log.h"

namespace qp::gws {
namespace {

// Far above the groups of any address book.
constexpr std::size_t kFileLimit = 8 << 20;

} // namespace

KeptGroupMembers::KeptGroupMembers(std::string folder) : path_(std::move(folder) + "gws-group-members.tmp") {}

// Reads the file once for each object. find, keep and forget all call it first; without that, a
// keep would write only its own group over those an earlier run left.
void KeptGroupMembers::load() {
    if (loaded_)
        return;
    // Set before the open, so a missing or unusable file is not tried again and the list starts
    // empty.
    loaded_ = true;
    std::ifstream file(path_, std::ios::binary);
    if (!file)
        return;
    std::string text;
    text.resize(kFileLimit);
    // Most files end long before the 8 MiB buffer does; gcount gives the length really read, to
    // which the text is then cut.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (auto groups = connector::parseItemNote(text))
        groups_ = std::move(*groups);
    else
        com_Log("QP Warning: %s is not a whole list of group members and is not used", path_.c_str());
}

std::optional<std::string> KeptGroupMembers::find(const std::string &target, const std::string &digest) {
    load();
    for (const connector::NotedItem &group : groups_)
        if (group.folder == target && group.digest == digest)
            return group.place;
    return std::nullopt;
}

bool KeptGroupMembers::keep(const std::string &target, const std::string &digest, const std::string &members) {
    load();
    // Dropping the old entry first keeps one entry for each folder and digest.
    std::erase_if(groups_, [&](const connector::NotedItem &g) { return g.folder == target && g.digest == digest; });
    groups_.push_back({target, digest, members});
    return write();
}

void KeptGroupMembers::forget(const std::string &target, const std::string &digest) {
    load();
    // Nothing is written when the group was not in the list.
    if (std::erase_if(groups_, [&](const connector::NotedItem &g) { return g.folder == target && g.digest == digest; }))
        (void)write();
}

// Written whole into a file of its own, then renamed over the list: a kill
// leaves the old list or the new one.
bool KeptGroupMembers::write() {
    if (groups_.empty()) {
        (void)std::remove(path_.c_str());
        return true;
    }
    const std::string text = connector::itemNoteText(groups_), next = path_ + ".new";
    bool written = false;
    {
        // Data still buffered may fail only at the close, so closeWritten is part of the test. The
        // block ends the handle's life before the rename.
        FileHandle file = openFile(next, "wb");
        written = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() && closeWritten(file);
    }
    if (written && std::rename(next.c_str(), path_.c_str()) == 0)
        return true;
    com_Log("QP Warning: cannot write the list of group members %s: error %d", path_.c_str(), errno);
    (void)std::remove(next.c_str());
    return false;
}

} // namespace qp::gws
