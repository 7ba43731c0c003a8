// A message of a PST or OST store (or a message embedded in an
// attachment): the property context of its node and two tables kept in
// its subnodes, opened on first use and then kept (copies share those
// already open): the attachment table (subnode 0x671) and the recipient
// table (subnode 0x692). A message without such a subnode has no
// attachments or no recipients: its table is an empty_table.
#pragma once

#include <cstddef>
#include <memory>

#include "connectors/pst/pstfile/property_bag.h"
#include "connectors/pst/pstfile/table_rows.h"

namespace fairport {

class attachment;
class recipient;

inline constexpr node_id nid_attachment_table = 0x671;
inline constexpr node_id nid_recipient_table = 0x692;

// Makes the attachment of an attachment-table row: the message node's
// subnode of the row's id.
struct attachment_maker {
    using value_type = attachment;
    node message_node;
    attachment make(const std::shared_ptr<const table_impl> &table, std::size_t row) const;
    bool takes(const table_impl &, std::size_t) const { return true; }
};

// Makes the recipient of a recipient-table row: the row itself.
struct recipient_maker {
    using value_type = recipient;
    recipient make(const std::shared_ptr<const table_impl> &table, std::size_t row) const;
    bool takes(const table_impl &, std::size_t) const { return true; }
};

class message {
public:
    // The message of node `n` (an NBT node, or an attachment's subnode for
    // an embedded message): the property context's errors.
    explicit message(const node &n);

    node_id get_id() const { return m_bag.get_node().get_id(); }
    const property_bag &get_property_bag() const { return m_bag; }
    const node &get_node() const { return m_bag.get_node(); }

    // The tables, opened on first use with open_table (table.h) and its
    // errors; an empty_table when the subnode does not exist.
    std::shared_ptr<const table_impl> get_attachment_table() const;
    std::shared_ptr<const table_impl> get_recipient_table() const;

    // Every row of the attachment table as an attachment (the subnode's
    // property context, opened when the iterator is dereferenced).
    table_rows<attachment_maker> attachments() const;
    // Every row of the recipient table as a recipient.
    table_rows<recipient_maker> recipients() const;
    std::size_t attachment_count() const { return get_attachment_table()->row_count(); }
    std::size_t recipient_count() const { return get_recipient_table()->row_count(); }

private:
    std::shared_ptr<const table_impl> open_subnode_table(node_id id) const;

    property_bag m_bag;
    // Filled on first use: the attachment table, the recipient table, and
    // a slot a message leaves empty (a folder keeps its hierarchy there).
    mutable std::shared_ptr<const table_impl> m_attachments;
    mutable std::shared_ptr<const table_impl> m_recipients;
    mutable std::shared_ptr<const table_impl> m_unused;
};

} // namespace fairport
