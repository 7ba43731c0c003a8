// Opening a folder's contents table for the folder loops.
#include "connectors/pst/contents_table.h"

#include <utility>

#include "base/ascii.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/pim_fields.h"
#include "connectors/pst/pstfile/node_scan.h"
#include "qp/com_log.h"

namespace qp::pst {

// Gives the folder loops a row-numbered view of a folder's messages, backed by the contents table
// or, when that cannot be read, by message nodes found in the store's node tree. One of the two
// backings is in use at a time, and the accessors choose by whether nodes_ or table_ is set.
// Opening reads the table and its row count together, so a damaged table shows up before a loop
// starts. After that, failures belong to single rows: message() lets the exception out, while
// subject() and holdsContact() answer with an empty text or false.
std::optional<ContentsTable> ContentsTable::Open(const PstLogonState &state, const fairport::folder &folder,
                                                 const char *what, const std::string &folderText) {
    std::shared_ptr<const fairport::table_impl> table;
    std::size_t rows = 0;
    try {
        table = folder.get_contents_table();
        rows = table->row_count();
    } catch (...) {
        if (what)
            com_Log("QP Error: cannot read the %s of folder %s: %s", what, folderText.c_str(),
                    LibraryFailureText().c_str());
        return std::nullopt;
    }
    return ContentsTable(fairport::message_maker{state.PstStore->get_db()}, std::move(table), rows);
}

ContentsTable ContentsTable::Scan(const PstLogonState &state, const fairport::folder &folder, int itemCount,
                                  unsigned &unreadablePages) {
    ContentsTable scanned(fairport::message_maker{state.PstStore->get_db()}, nullptr, 0);
    fairport::node_scan scan =
        fairport::find_child_nodes(*state.PstStore->get_db(), folder.get_id(), fairport::nid_type_message);
    // A negative item count is taken as 0, since converting it to an unsigned type would give a
    // huge number of missing items.
    const auto count = static_cast<std::size_t>(itemCount > 0 ? itemCount : 0);
    // With 10 items counted and 7 found, 3 are unread. With 12 found the result is 0, as the
    // unsigned subtraction would otherwise wrap. This must come before the nodes are moved away
    // below.
    scanned.unreadRows_ = count > scan.nodes.size() ? count - scan.nodes.size() : 0;
    // Setting nodes_, even to an empty list, switches rows() and message() to the scan, so the
    // null table is not used.
    scanned.nodes_ = std::move(scan.nodes);
    unreadablePages = scan.unreadable_pages;
    return scanned;
}

ContentsTable ContentsTable::OpenOrScan(const PstLogonState &state, const fairport::folder &folder, const char *what,
                                        const std::string &folderText, int itemCount) {
    // Open has already logged the error when this fails, so the info line below follows it in the
    // log.
    if (std::optional<ContentsTable> table = Open(state, folder, what, folderText))
        return std::move(*table);
    unsigned unreadablePages = 0;
    ContentsTable scanned = Scan(state, folder, itemCount, unreadablePages);
    com_Log("QP Info: folder %s: %zu of its %d items found without its table%s", folderText.c_str(), scanned.rows(),
            itemCount, unreadablePages > 0 ? " (parts of the node tree cannot be read)" : "");
    return scanned;
}

fairport::message ContentsTable::message(std::size_t row) const {
    // The scan yields node ids and not table rows, so the message is opened from its node
    // directly; at() throws for a row past the end.
    if (nodes_)
        return fairport::message(maker_.db->open_node(nodes_->at(row)));
    return maker_.make(table_, row);
}

std::string ContentsTable::subject(std::size_t row) const {
    constexpr std::uint16_t kPrSubject = 0x0037;
    if (!table_)
        return {};
    try {
        const fairport::const_table_row cells(row, table_);
        return ReadTextValue(cells, kPrSubject);
    } catch (...) {
        return {};
    }
}

bool ContentsTable::holdsContact(std::size_t row) const {
    constexpr std::uint16_t kPrMessageClass = 0x001A;
    // The try also covers message(row), which throws for a damaged node, so one bad row counts as
    // no contact and does not end the caller's loop.
    try {
        // Without its table, the class is the message's own.
        if (nodes_)
            return IsContactClass(ReadTextValue(message(row).get_property_bag(), kPrMessageClass));
        const fairport::const_table_row cells(row, table_);
        return IsContactClass(ReadTextValue(cells, kPrMessageClass));
    } catch (...) {
        return false;
    }
}

// The character after the kind must be a dot: "ipm.contact.Custom" is accepted and "IPM.Contacts"
// is not. The length is checked before that character is read.
bool IsContactClass(std::string_view messageClass) {
    // "IPM.Contact" and "IPM.DistList", alone or with a form's suffix.
    for (std::string_view kind : {"IPM.Contact", "IPM.DistList"})
        if (equalsNoCase(messageClass, kind) || (startsWithNoCase(messageClass, kind) &&
                                                 messageClass.size() > kind.size() && messageClass[kind.size()] == '.'))
            return true;
    return false;
}

std::size_t CountContactRows(const PstLogonState &state, const fairport::folder &folder) {
    // The null name keeps Open silent, so counting adds no error line of its own.
    std::optional<ContentsTable> contents = ContentsTable::Open(state, folder, nullptr, {});
    if (!contents) {
        unsigned unreadablePages = 0;
        // An item count of 0 will do here, because it only feeds unreadRows(), which this function
        // does not use.
        contents = ContentsTable::Scan(state, folder, 0, unreadablePages);
    }
    std::size_t count = 0;
    for (std::size_t row = 0; row < contents->rows(); ++row)
        count += contents->holdsContact(row) ? 1 : 0;
    return count;
}

void ReportUnreadItems(std::size_t count, const std::string &folder, const std::function<bool()> &stopped,
                       const std::function<void()> &failOne) {
    if (count == 0)
        return;
    com_Log("QP Error: %zu items of folder %s cannot be read; they are counted as failed", count, folder.c_str());
    // The stop request is checked before each item, so a stopped job may report fewer failures
    // than the logged count.
    for (std::size_t item = 0; item < count && !stopped(); ++item)
        failOne();
}

} // namespace qp::pst
