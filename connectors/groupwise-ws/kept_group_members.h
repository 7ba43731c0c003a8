// The member contacts of groups whose create failed. Under /DEDUP a group
// the server refused (or whose answer never came) is not recorded as
// migrated, so a later run hands it over again; its members were created
// by then. Their ids are kept here, in "gws-group-members.tmp" beside the
// group note (connectors/kit/item_note.h), by the group's folder and
// digest, so that the later run puts the same contacts into the group
// instead of making them again. Unlike the group note, the file outlives
// the folder and the run: what it holds was never recorded. A group that
// is created leaves it; the file is removed when it is empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/kit/item_note.h"

namespace qp::gws {

class KeptGroupMembers {
public:
    // `folder`: the folder holding the file (the group note's), with its
    // final "/".
    explicit KeptGroupMembers(std::string folder);

    // The member ids kept for the group of `digest` in `target`, as the
    // group note writes them; nothing when none are kept.
    std::optional<std::string> find(const std::string &target, const std::string &digest);

    // Keeps `members` for the group (in place of what was kept for it).
    // False, with a "QP Warning:" line, when the file cannot be written.
    bool keep(const std::string &target, const std::string &digest, const std::string &members);

    // The group was created: what was kept for it goes.
    void forget(const std::string &target, const std::string &digest);

    const std::string &path() const { return path_; }

private:
    void load();
    bool write();

    std::string path_;
    bool loaded_ = false;
    std::vector<connector::NotedItem> groups_;
};

} // namespace qp::gws
