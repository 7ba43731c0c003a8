// A PST or OST store as the connector walks it: the open database and its
// named-property map, held together from logon to logoff, with the root
// folder (node 0x122) and any folder or message opened by its node id.
#pragma once

#include <memory>
#include <string>

#include "connectors/pst/pstfile/attachment.h"
#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/folder.h"
#include "connectors/pst/pstfile/message.h"
#include "connectors/pst/pstfile/name_id_map.h"
#include "connectors/pst/pstfile/recipient.h"

namespace fairport {

inline constexpr node_id nid_root_folder = 0x122;

class PstStore {
public:
    // Opens `path` as a database (open_database: its errors) and builds its
    // named-property map (name_id_map: its errors).
    explicit PstStore(const std::wstring &path);
    // The same over a database already open.
    explicit PstStore(std::shared_ptr<db_context> db);
    // A store over a database already open, without a named-property map
    // (one that cannot be read): has_name_id_map() is false.
    struct without_names_t {};
    PstStore(std::shared_ptr<db_context> db, without_names_t);

    const std::shared_ptr<db_context> &get_db() const { return m_db; }
    bool has_name_id_map() const { return m_names != nullptr; }
    // The map; call only when has_name_id_map().
    const name_id_map &get_name_id_map() const { return *m_names; }

    // The folder or message of a node id: key_not_found<node_id> when the
    // node does not exist, then the property context's errors.
    folder open_root_folder() const { return open_folder(nid_root_folder); }
    folder open_folder(node_id nid) const { return folder(m_db->open_node(nid)); }
    message open_message(node_id nid) const { return message(m_db->open_node(nid)); }

private:
    std::shared_ptr<db_context> m_db;
    std::shared_ptr<const name_id_map> m_names;
};

} // namespace fairport
