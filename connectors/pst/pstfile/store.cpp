// The store: its database and named-property map.
#include "connectors/pst/pstfile/store.h"

namespace fairport {

PstStore::PstStore(const std::wstring &path) : PstStore(open_database(path)) {}

PstStore::PstStore(std::shared_ptr<db_context> db)
    : m_db(std::move(db)), m_names(std::make_shared<const name_id_map>(m_db)) {}

PstStore::PstStore(std::shared_ptr<db_context> db, without_names_t) : m_db(std::move(db)) {}

} // namespace fairport
