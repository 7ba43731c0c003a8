// A folder's contents table as the mail, contact, calendar and task loops
// walk it: opened once, then each row made into a message on its own, so
// that a damaged row fails alone.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "connectors/pst/logon_state.h"
#include "connectors/pst/pstfile/folder.h"
#include "connectors/pst/pstfile/message.h"

namespace qp::pst {

class ContentsTable {
public:
    // `folder`'s contents table in the open store of `state`. When the
    // library cannot read it, logs "QP Error: cannot read the <what> of
    // folder <folderText>: <reason>" and returns nothing.
    static std::optional<ContentsTable> Open(const PstLogonState &state, const fairport::folder &folder,
                                             const char *what, const std::string &folderText);

    std::size_t rows() const { return rows_; }

    // The message of `row` (from 0); throws what the library throws for a
    // damaged row.
    fairport::message message(std::size_t row) const { return maker_.make(table_, row); }

private:
    ContentsTable(fairport::message_maker maker, std::shared_ptr<const fairport::table_impl> table, std::size_t rows)
        : maker_(std::move(maker)), table_(std::move(table)), rows_(rows) {}

    fairport::message_maker maker_;
    std::shared_ptr<const fairport::table_impl> table_;
    std::size_t rows_ = 0;
};

} // namespace qp::pst
