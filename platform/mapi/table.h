// The tables of the stand-in. A folder's contents and hierarchy tables read
// the store file: each QueryRows batch is one SQL query that starts where
// the last batch ended (by the sort keys and the row id of its last row),
// so neither a query per row nor a rescan from the first row. A message's
// recipient and attachment tables hold their rows (the message's unsaved
// changes included) and read each column's value as it is asked for.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/mapi/mapi_interfaces.h"
#include "platform/mapi/store_context.h"

namespace qp::mapi {

// The children of `parent` of one kind (messages for a contents table,
// folders for a hierarchy table).
IMAPITable *newStoreTable(std::shared_ptr<StoreContext> store, std::int64_t parent, ObjectKind kind);

// One row of a held table: the saved object it reads (0 for none), the
// values that stand in front of the saved ones, and those it lacks.
struct HeldRow {
    std::int64_t objectId = 0;
    std::map<ULONG, PropValue> values; // by property id
    std::set<ULONG> deleted;
};

// A table over held rows; `defaultColumns` until SetColumns. SortTable
// answers MAPI_E_NO_SUPPORT; so does Restrict, but on a table without a
// store (`store` null: rows of values alone), which it filters in memory.
IMAPITable *newHeldTable(std::shared_ptr<StoreContext> store, std::vector<HeldRow> rows,
                         std::vector<ULONG> defaultColumns);

} // namespace qp::mapi
