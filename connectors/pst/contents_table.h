// A folder's contents table as the mail, contact, calendar and task loops
// walk it: opened once, then each row made into a message on its own, so
// that a damaged row fails alone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/pst/logon_state.h"
#include "connectors/pst/pstfile/folder.h"
#include "connectors/pst/pstfile/message.h"

namespace qp::pst {

class ContentsTable {
public:
    // `folder`'s contents table in the open store of `state`. When the
    // library cannot read it, logs "QP Error: cannot read the <what> of
    // folder <folderText>: <reason>" (nothing when `what` is null) and
    // returns nothing.
    static std::optional<ContentsTable> Open(const PstLogonState &state, const fairport::folder &folder,
                                             const char *what, const std::string &folderText);

    // The same, and when the table cannot be read, the folder's messages
    // found in the node B-tree instead (their parent is the folder), after
    // that "QP Error:" line and a "QP Info:" line with what was found.
    // `itemCount` is the folder's own count of its items: the items it
    // holds beyond those found are unreadRows().
    static ContentsTable OpenOrScan(const PstLogonState &state, const fairport::folder &folder, const char *what,
                                    const std::string &folderText, int itemCount);
    // Only the scan of the node B-tree, without a log line; the pages it
    // could not read in `unreadablePages`.
    static ContentsTable Scan(const PstLogonState &state, const fairport::folder &folder, int itemCount,
                              unsigned &unreadablePages);

    std::size_t rows() const { return nodes_ ? nodes_->size() : rows_; }
    // Items of the folder that neither its table nor the node B-tree gives.
    std::size_t unreadRows() const { return unreadRows_; }

    // The message of `row` (from 0); throws what the library throws for a
    // damaged row.
    fairport::message message(std::size_t row) const;

    // The subject the table keeps for `row`, for the log line of an item
    // that cannot be read; empty when the row has none or cannot be read.
    std::string subject(std::size_t row) const;

    // Whether the row's message class (as the table keeps it, or without
    // the table as the message keeps it) names a contact or a distribution
    // list; false when it cannot be read.
    bool holdsContact(std::size_t row) const;

private:
    ContentsTable(fairport::message_maker maker, std::shared_ptr<const fairport::table_impl> table, std::size_t rows)
        : maker_(std::move(maker)), table_(std::move(table)), rows_(rows) {}

    fairport::message_maker maker_;
    std::shared_ptr<const fairport::table_impl> table_;
    std::size_t rows_ = 0;
    // The messages found in the node B-tree, when the table was lost.
    std::optional<std::vector<fairport::node_id>> nodes_;
    std::size_t unreadRows_ = 0;
};

// Whether a message class names a contact or a distribution list
// ("IPM.Contact", "IPM.DistList", or either followed by "." and a form's
// name; case ignored).
bool IsContactClass(std::string_view messageClass);

// The rows of `folder`'s contents table whose class IsContactClass; when
// the table cannot be read, the messages the node B-tree gives for it.
std::size_t CountContactRows(const PstLogonState &state, const fairport::folder &folder);

// Items a folder holds that neither its contents table nor the node tree
// gives (`count`): one "QP Error:" line for `folder`, then `failOne` for
// each while `stopped` says no, so that the job's totals show the loss.
void ReportUnreadItems(std::size_t count, const std::string &folder, const std::function<bool()> &stopped,
                       const std::function<void()> &failOne);

} // namespace qp::pst
