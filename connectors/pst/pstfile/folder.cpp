// Folders and their tables.
#include "connectors/pst/pstfile/folder.h"

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/message.h"

namespace fairport {

// Turns the rows of a folder's two tables into folder and message objects. The range methods hand
// table_rows a maker that carries the database, and a maker opens the node whose id is the row's
// id, so a missing node fails at its own row. Both tables are found from the folder's own node id
// and cached on first use.
folder subfolder_maker::make(const std::shared_ptr<const table_impl> &table, std::size_t row) const {
    return folder(db->open_node(table->row_id(row)));
}

bool subfolder_maker::takes(const table_impl &table, std::size_t row) const {
    return (table.row_id(row) & nid_type_mask) == nid_type_normal_folder;
}

message message_maker::make(const std::shared_ptr<const table_impl> &table, std::size_t row) const {
    return message(db->open_node(table->row_id(row)));
}

folder::folder(const node &n) : m_bag(n) {}

std::shared_ptr<const table_impl> folder::open_folder_table(node_id type) const {
    // Folder 0x8022 finds its contents table at 0x802E and its hierarchy table at 0x802D.
    return open_table(m_bag.get_node().get_db()->open_node(with_nid_type(get_id(), type)));
}

std::shared_ptr<const table_impl> folder::get_contents_table() const {
    // If the open throws, the member stays empty and the next call tries again.
    if (!m_contents)
        m_contents = open_folder_table(nid_type_contents_table);
    return m_contents;
}

std::shared_ptr<const table_impl> folder::get_hierarchy_table() const {
    if (!m_hierarchy)
        m_hierarchy = open_folder_table(nid_type_hierarchy_table);
    return m_hierarchy;
}

table_rows<subfolder_maker> folder::subfolders() const {
    return table_rows<subfolder_maker>(get_hierarchy_table(), subfolder_maker{m_bag.get_node().get_db()});
}

table_rows<message_maker> folder::messages() const {
    return table_rows<message_maker>(get_contents_table(), message_maker{m_bag.get_node().get_db()});
}

} // namespace fairport
