// Opening a folder's contents table for the folder loops.
#include "connectors/pst/contents_table.h"

#include <utility>

#include "connectors/pst/library_failure.h"
#include "qp/com_log.h"

namespace qp::pst {

std::optional<ContentsTable> ContentsTable::Open(const PstLogonState &state, const fairport::folder &folder,
                                                 const char *what, const std::string &folderText) {
    std::shared_ptr<const fairport::table_impl> table;
    std::size_t rows = 0;
    try {
        table = folder.get_contents_table();
        rows = table->row_count();
    } catch (...) {
        com_Log("QP Error: cannot read the %s of folder %s: %s", what, folderText.c_str(),
                LibraryFailureText().c_str());
        return std::nullopt;
    }
    return ContentsTable(fairport::message_maker{state.PstStore->get_db()}, std::move(table), rows);
}

} // namespace qp::pst
