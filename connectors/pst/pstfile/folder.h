// A folder of a PST or OST store: the property context of its node, and
// the two tables that list its content, opened on first use and then kept
// (copies share those already open): the contents table (its messages, the
// node of the folder's id with type 0x0E) and the hierarchy table (its
// subfolders, type 0x0D). Only hierarchy rows of normal folders (NID type
// 0x02) become subfolders; search folders (type 0x03) are passed over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "connectors/pst/pstfile/property_bag.h"
#include "connectors/pst/pstfile/table_rows.h"

namespace fairport {

class folder;
class message;

// NID types (the low five bits of a node id).
inline constexpr node_id nid_type_mask = 0x1F;
inline constexpr node_id nid_type_normal_folder = 0x02;
inline constexpr node_id nid_type_search_folder = 0x03;
inline constexpr node_id nid_type_message = 0x04;
inline constexpr node_id nid_type_hierarchy_table = 0x0D;
inline constexpr node_id nid_type_contents_table = 0x0E;

inline constexpr prop_id prop_display_name = 0x3001;

// The node of the same index with another type: a folder's tables.
constexpr node_id with_nid_type(node_id nid, node_id type) { return (nid & ~nid_type_mask) | type; }

// Makes the folder of a hierarchy-table row; takes normal folders only.
struct subfolder_maker {
    using value_type = folder;
    std::shared_ptr<db_context> db;
    folder make(const std::shared_ptr<const table_impl> &table, std::size_t row) const;
    bool takes(const table_impl &table, std::size_t row) const;
};

// Makes the message of a contents-table row; takes every row.
struct message_maker {
    using value_type = message;
    std::shared_ptr<db_context> db;
    message make(const std::shared_ptr<const table_impl> &table, std::size_t row) const;
    bool takes(const table_impl &, std::size_t) const { return true; }
};

class folder {
public:
    // The folder of node `n`: the property context's errors (property_bag.h).
    explicit folder(const node &n);

    node_id get_id() const { return m_bag.get_node().get_id(); }
    const property_bag &get_property_bag() const { return m_bag; }
    // PR_DISPLAY_NAME; key_not_found<prop_id> when the folder has none.
    std::u16string get_name() const { return m_bag.read_text(prop_display_name); }

    // The tables, opened on first use with open_table (table.h): its errors,
    // and key_not_found<node_id> when the table's node does not exist.
    std::shared_ptr<const table_impl> get_contents_table() const;
    std::shared_ptr<const table_impl> get_hierarchy_table() const;

    // The rows of the hierarchy table that are normal folders, each opened
    // from the database when its iterator is dereferenced (key_not_found
    // for a missing node, the property context's errors); opening the
    // range opens the table.
    table_rows<subfolder_maker> subfolders() const;
    // Every row of the contents table as a message.
    table_rows<message_maker> messages() const;
    // The rows of the contents table.
    std::size_t message_count() const { return get_contents_table()->row_count(); }

private:
    std::shared_ptr<const table_impl> open_folder_table(node_id type) const;

    property_bag m_bag;
    // Filled on first use: the contents table, a slot a folder leaves
    // empty (a message keeps its recipients there), the hierarchy table.
    mutable std::shared_ptr<const table_impl> m_contents;
    mutable std::shared_ptr<const table_impl> m_unused;
    mutable std::shared_ptr<const table_impl> m_hierarchy;
};

} // namespace fairport
