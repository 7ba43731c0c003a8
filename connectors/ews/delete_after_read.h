// Delete mode (/DELETEMSG): after a mail folder was read, the items that
// carry the system's migrated marker in their comment property are
// deleted from the server (DeleteItem, HardDelete, ten ids a request), and
// with /D336 a folder whose every listed item was marked goes to Deleted
// Items (DeleteFolder). Each item counts as deleted only when its own
// response code says NoError; a refused one is named in a "QP Warning:".
#pragma once

#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"
#include "qp/connector.h"

namespace qp::ews {

// Ids a DeleteItem request carries.
inline constexpr int kDeleteGroupSize = 10;

// Whether an item's comment property is the migrated marker: the whole
// text, letter case counting.
bool carriesMigratedMarker(std::string_view comment);

// The marked items of one folder, gathered in "deleteitems.tmp" of the work
// folder while the folder is read.
class MarkedItems {
public:
    // Creates the work file; false when it cannot be (delete mode is then
    // off for the rest of the logon).
    bool start(const std::string &workDir);
    bool active() const { return active_; }
    void add(const std::string &id);
    int count() const { return count_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    bool active_ = false;
    int count_ = 0;
};

struct DeleteStep {
    const std::string &workDir;
    const std::string &answerFile; // the listing's answer file, reused
    StatusCallback statusCallback = nullptr;
    MessageRecord *record = nullptr;
    int lastReason = 0;
};

// Deletes the marked items (the work files are removed afterwards) and,
// with /D336 and `listed` equal to the marked count, the folder. Returns
// the number of items the server deleted.
int deleteMarkedItems(EwsState &state, MarkedItems &marked, const folder_info &folder, int listed,
                      const DeleteStep &step);

} // namespace qp::ews
