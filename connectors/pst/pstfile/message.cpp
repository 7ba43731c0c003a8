// Messages and their attachment and recipient tables.
#include "connectors/pst/pstfile/message.h"

#include <optional>

#include "connectors/pst/pstfile/attachment.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/recipient.h"

namespace fairport {

// Opens a message's subnode tables lazily and hands them out as row ranges, each paired with a
// maker that turns a row number into an object. For an attachment the row supplies only an id,
// which is then looked up among the subnodes of the message node the maker carries; a recipient is
// built straight on the row.
attachment attachment_maker::make(const std::shared_ptr<const table_impl> &table, std::size_t row) const {
    return attachment(message_node.lookup(table->row_id(row)));
}

recipient recipient_maker::make(const std::shared_ptr<const table_impl> &table, std::size_t row) const {
    return recipient(const_table_row(row, table));
}

message::message(const node &n) : m_bag(n) {}

std::shared_ptr<const table_impl> message::open_subnode_table(node_id id) const {
    // Asking with find rather than lookup turns a missing subnode into an empty table, while
    // errors from open_table still reach the caller.
    const std::optional<node> table_node = get_node().find(id);
    if (!table_node)
        return std::make_shared<empty_table>();
    return open_table(*table_node);
}

std::shared_ptr<const table_impl> message::get_attachment_table() const {
    if (!m_attachments)
        m_attachments = open_subnode_table(nid_attachment_table);
    return m_attachments;
}

std::shared_ptr<const table_impl> message::get_recipient_table() const {
    if (!m_recipients)
        m_recipients = open_subnode_table(nid_recipient_table);
    return m_recipients;
}

table_rows<attachment_maker> message::attachments() const {
    return table_rows<attachment_maker>(get_attachment_table(), attachment_maker{get_node()});
}

table_rows<recipient_maker> message::recipients() const {
    return table_rows<recipient_maker>(get_recipient_table(), recipient_maker{});
}

} // namespace fairport
