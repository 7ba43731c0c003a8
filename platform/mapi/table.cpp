// The store tables (one SQL query per batch) and the held tables.
#include "platform/mapi/table.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "platform/com/com_object.h"
#include "platform/mapi/allocation.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapi {
namespace {

// The largest batch one QueryRows reads.
constexpr LONG kLargestBatch = 10000;

// The copy is a separate allocation sized for the tags, which goes to the client, so later changes
// to the table's own column list do not reach it.
SPropTagArray *copyTags(const std::vector<ULONG> &tags) {
    auto *out = static_cast<SPropTagArray *>(allocateRoot(CbNewSPropTagArray(ULONG(tags.size()))));
    if (!out)
        throw std::bad_alloc();
    out->cValues = ULONG(tags.size());
    std::copy(tags.begin(), tags.end(), out->aulPropTag);
    return out;
}

// Holds the set itself with room for count rows. The values of each row are allocated on their
// own, which is why freeing a result goes row by row before the set.
SRowSet *newRowSet(std::size_t count) {
    auto *rows = static_cast<SRowSet *>(allocateRoot(CbNewSRowSet(ULONG(count))));
    if (!rows)
        throw std::bad_alloc();
    return rows;
}

// Fills one row's values: `valueOf` gives each column's value or nothing.
template <typename ValueOf>
void fillRow(SRow &row, const std::vector<ULONG> &columns, ValueOf valueOf) {
    // At least one value is allocated so that a row without columns still has a valid pointer.
    auto *values =
        static_cast<SPropValue *>(allocateRoot(ULONG(sizeof(SPropValue) * (columns.empty() ? 1 : columns.size()))));
    if (!values)
        throw std::bad_alloc();
    row.lpProps = values;
    row.cValues = ULONG(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The value may be held in another type than the column asks for, such as PT_STRING8 for a
        // PT_UNICODE column. It is converted to the asked type, and a missing value or one that
        // cannot be converted becomes an error entry, so the row keeps one entry per column in
        // column order.
        std::optional<PropValue> value = valueOf(columns[i]);
        PropValue converted;
        if (value && convertPropValue(*value, PROP_TYPE(columns[i]), converted))
            fillSProp(converted, values[i], values);
        else
            fillSPropError(columns[i], MAPI_E_NOT_FOUND, values[i]);
    }
}

HRESULT columnsFrom(const SPropTagArray *columns, std::vector<ULONG> &out) {
    // A null list is refused and leaves the current columns alone, while a list of length 0 is
    // taken and gives rows without values.
    if (!columns)
        return MAPI_E_INVALID_PARAMETER;
    out.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    return com::S_OK;
}

// A value a restriction compares with, bound to the query.
struct Binding {
    // Integer is the default, and the property ids and integer values bound by restrictions rely
    // on it by setting the integer alone.
    enum Kind { Integer, Real, Text, Blob } kind = Integer;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
};

// The order of the list has to be the order of the question marks in the SQL. The index is moved
// past the values bound, so the caller goes on binding what follows the restriction.
void bindAll(sqlite3_stmt *statement, const std::vector<Binding> &bindings, int &index) {
    for (const Binding &binding : bindings) {
        switch (binding.kind) {
        case Binding::Integer: sqlite3_bind_int64(statement, index, binding.integer); break;
        case Binding::Real: sqlite3_bind_double(statement, index, binding.real); break;
        case Binding::Text:
            sqlite3_bind_text(statement, index, binding.bytes.data(), int(binding.bytes.size()), SQLITE_TRANSIENT);
            break;
        case Binding::Blob:
            sqlite3_bind_blob(statement, index, binding.bytes.data(), int(binding.bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        ++index;
    }
}

bool isTextType(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// The comparable form of a restriction's value: numbers as numbers, texts
// as UTF-8 (compared with prop_text), binaries as bytes.
std::optional<Binding> comparable(const SPropValue *value) {
    if (!value)
        return std::nullopt;
    PropValue held;
    // A multi-value has no single form to compare with and is treated like a value that cannot be
    // read; the callers turn both into MAPI_E_TOO_COMPLEX.
    if (!propValueFromSProp(*value, held) || (held.type() & MV_FLAG))
        return std::nullopt;
    Binding binding;
    ULONG type = held.type();
    if (type == PT_DOUBLE || type == PT_FLOAT || type == PT_APPTIME) {
        binding.kind = Binding::Real;
        binding.real = held.real;
    } else if (isNumericType(type)) {
        binding.integer = held.integer;
    } else if (type == PT_UNICODE) {
        binding.kind = Binding::Text;
        binding.bytes = utf16BytesToUtf8(held.bytes);
    } else if (type == PT_STRING8) {
        binding.kind = Binding::Text;
        binding.bytes = utf16BytesToUtf8(ansiToUtf16Bytes(held.bytes));
    } else {
        binding.kind = Binding::Blob;
        binding.bytes = held.bytes;
    }
    return binding;
}

// Gives null for relations SQL has no plain operator for here, which makes the restriction fail to
// compile instead of being matched wrongly.
const char *relopText(ULONG relop) {
    switch (relop) {
    case RELOP_LT: return "<";
    case RELOP_LE: return "<=";
    case RELOP_GT: return ">";
    case RELOP_GE: return ">=";
    case RELOP_EQ: return "=";
    case RELOP_NE: return "<>";
    default: return nullptr;
    }
}

// The SQL of a restriction over the row `o`, its values in `bindings`.
void compileRestriction(const SRestriction &restriction, std::string &sql, std::vector<Binding> &bindings,
                        int depth = 0) {
    // Bounds the recursion, whose depth the client decides. The outermost restriction has depth 0,
    // so 65 levels are accepted.
    if (depth > 64)
        throw MapiError(MAPI_E_TOO_COMPLEX, "restriction nested too deep");
    // Adds a test on one property of row o. The id's question mark comes before those in the extra
    // test, so the id is pushed here and callers place their own values after it. A row without
    // the property fails whatever the test is.
    auto propertyExists = [&](ULONG tag, const std::string &test) {
        sql += "EXISTS(SELECT 1 FROM props p WHERE p.object=o.id AND p.id=?";
        Binding id;
        id.integer = PROP_ID(tag);
        bindings.push_back(id);
        if (!test.empty())
            sql += " AND " + test;
        sql += ")";
    };
    switch (restriction.rt) {
    case RES_AND:
    case RES_OR: {
        // AND and OR lists have the same layout in the union, so one member serves both.
        const SAndRestriction &list = restriction.res.resAnd;
        // SQL has no empty list of conditions, so the neutral value is written: an AND of nothing
        // holds for every row, an OR of nothing for none.
        if (list.cRes == 0) {
            sql += restriction.rt == RES_AND ? "1" : "0";
            return;
        }
        if (!list.lpRes)
            throw MapiError(MAPI_E_INVALID_PARAMETER, "restriction list without entries");
        // The brackets keep an OR together when it is put after another AND or after NOT.
        sql += "(";
        for (ULONG i = 0; i < list.cRes; ++i) {
            if (i)
                sql += restriction.rt == RES_AND ? " AND " : " OR ";
            compileRestriction(list.lpRes[i], sql, bindings, depth + 1);
        }
        sql += ")";
        return;
    }
    case RES_NOT:
        if (!restriction.res.resNot.lpRes)
            throw MapiError(MAPI_E_INVALID_PARAMETER, "RES_NOT without a restriction");
        // Negates the whole EXISTS, so a row that lacks the property passes. "NOT subject = x"
        // therefore also returns rows without a subject, unlike "subject <> x", which needs one.
        sql += "NOT ";
        compileRestriction(*restriction.res.resNot.lpRes, sql, bindings, depth + 1);
        return;
    case RES_EXIST: propertyExists(restriction.res.resExist.ulPropTag, ""); return;
    case RES_PROPERTY: {
        const SPropertyRestriction &test = restriction.res.resProperty;
        const char *op = relopText(test.relop);
        std::optional<Binding> value = comparable(test.lpProp);
        if (!op || !value)
            throw MapiError(MAPI_E_TOO_COMPLEX, "RES_PROPERTY with an unknown relation or value");
        // Selects the column by the type of the value compared with, matching where writeProperty
        // puts it. Texts go through prop_text so that both string types compare as UTF-8.
        std::string left = value->kind == Binding::Text   ? "prop_text(p.type, p.value)"
                           : value->kind == Binding::Blob ? "p.value"
                                                          : "p.num";
        std::size_t at = bindings.size();
        propertyExists(test.ulPropTag, left + " " + op + " ?");
        // The property id was pushed at position at, so the value goes right behind it, as its
        // question mark does in the SQL.
        bindings.insert(bindings.begin() + std::ptrdiff_t(at) + 1, *value);
        return;
    }
    case RES_CONTENT: {
        const SContentRestriction &test = restriction.res.resContent;
        std::optional<Binding> value = comparable(test.lpProp);
        // Numbers have no prefix or substring, so a content test on them is refused.
        if (!value || (value->kind != Binding::Text && value->kind != Binding::Blob))
            throw MapiError(MAPI_E_TOO_COMPLEX, "RES_CONTENT on a value that is not text or binary");
        bool text = value->kind == Binding::Text;
        bool ignoreCase = text && (test.ulFuzzyLevel & FL_IGNORECASE);
        std::string left = text ? "prop_text(p.type, p.value)" : "p.value";
        std::string right = "?";
        if (ignoreCase) {
            // Both sides are folded, and by the same SQLite function, which changes ASCII letters
            // only.
            left = "lower(" + left + ")";
            right = "lower(?)";
        }
        std::string comparison;
        std::vector<Binding> values{*value};
        // The low 16 bits choose the kind of match; the flags above them, such as ignoring case,
        // are masked off first.
        switch (test.ulFuzzyLevel & 0xFFFF) {
        case FL_FULLSTRING: comparison = left + " = " + right; break;
        case FL_SUBSTRING: comparison = "instr(" + left + ", " + right + ") > 0"; break;
        case FL_PREFIX:
            // The wanted value appears twice, once for its length and once for the comparison, so
            // it is bound twice. For the prefix "Re:" this tests whether the first 3 characters
            // equal "Re:".
            comparison = "substr(" + left + ", 1, length(" + right + ")) = " + right;
            values.push_back(*value);
            break;
        default: throw MapiError(MAPI_E_TOO_COMPLEX, "RES_CONTENT with an unknown fuzzy level");
        }
        std::size_t at = bindings.size();
        propertyExists(test.ulPropTag, comparison);
        bindings.insert(bindings.begin() + std::ptrdiff_t(at) + 1, values.begin(), values.end());
        return;
    }
    default: throw MapiError(MAPI_E_TOO_COMPLEX, "restriction type " + std::to_string(restriction.rt) + " not kept");
    }
}

// Reads the children of one object and of one kind straight from the database, a batch per query.
// The place in the table is the sort keys and id of the last row read, not a row number, so rows
// added or removed between batches do not shift what comes next, and continuing does not mean
// counting through earlier rows.
class StoreTable final : public com::ComObject<IMAPITable> {
public:
    StoreTable(std::shared_ptr<StoreContext> store, std::int64_t parent, ObjectKind kind)
        : store_(std::move(store)), parent_(parent), kind_(kind) {
        // Columns used until the client sets its own: container properties for folders, message
        // properties for everything else.
        if (kind == ObjectKind::Folder)
            columns_ = {PR_ENTRYID,           PR_INSTANCE_KEY,  PR_DISPLAY_NAME_W,
                        PR_CONTAINER_CLASS_W, PR_CONTENT_COUNT, PR_SUBFOLDERS};
        else
            columns_ = {PR_ENTRYID, PR_INSTANCE_KEY, PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_MESSAGE_DELIVERY_TIME};
    }

    HRESULT SetColumns(const SPropTagArray *columns, ULONG) override {
        // Does not rewind. The position depends on the sorts alone, so a client may change columns
        // halfway and go on with the next row.
        return runMethod("SetColumns", [&] { return columnsFrom(columns, columns_); });
    }
    HRESULT QueryColumns(ULONG, SPropTagArray **columns) override {
        return runMethod("QueryColumns", [&]() -> HRESULT {
            if (!columns)
                return MAPI_E_INVALID_PARAMETER;
            *columns = copyTags(columns_);
            return com::S_OK;
        });
    }
    HRESULT GetRowCount(ULONG, ULONG *count) override {
        return runMethod("GetRowCount", [&]() -> HRESULT {
            if (!count)
                return MAPI_E_INVALID_PARAMETER;
            // The parent object's alias has to be o, because the compiled restriction refers to
            // o.id. The count covers all rows that pass the restriction, however far the table has
            // been read.
            std::string sql = "SELECT count(*) FROM objects o WHERE o.parent=? AND o.kind=?";
            if (!restrictionSql_.empty())
                sql += " AND " + restrictionSql_;
            Statement query(store_->db->handle(), sql, store_->db->path());
            query.bind(1, parent_).bind(2, std::int64_t(kind_));
            // Parameters 1 and 2 are the parent and the kind, so the restriction's values start at
            // 3.
            int index = 3;
            bindAll(query.handle(), restrictionBindings_, index);
            query.step();
            *count = ULONG(query.integer(0));
            return com::S_OK;
        });
    }
    HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG *rowsSought) override {
        return runMethod("SeekRow", [&]() -> HRESULT {
            if (rowsSought)
                *rowsSought = 0;
            if (bookmark == BOOKMARK_BEGINNING) {
                rewind();
            } else if (bookmark != BOOKMARK_CURRENT) {
                return MAPI_E_NO_SUPPORT;
            }
            if (rowCount < 0)
                return MAPI_E_NO_SUPPORT;
            LONG moved = 0;
            while (moved < rowCount) {
                // Without a set the rows are read but not built, which moves the position and
                // nothing more. Skipping 25000 rows takes batches of 10000, 10000 and 5000; a
                // batch of 0 means the table ended early, and rowsSought then tells how far it
                // got.
                LONG got = readBatch(std::min(rowCount - moved, kLargestBatch), nullptr);
                if (got == 0)
                    break;
                moved += got;
            }
            if (rowsSought)
                *rowsSought = moved;
            return com::S_OK;
        });
    }
    HRESULT Restrict(const SRestriction *restriction, ULONG) override {
        return runMethod("Restrict", [&]() -> HRESULT {
            // Compiled into locals first, so a restriction that is refused leaves the old one and
            // the position in force. A null restriction leaves the text empty, which removes the
            // filter.
            std::string sql;
            std::vector<Binding> bindings;
            if (restriction)
                compileRestriction(*restriction, sql, bindings);
            restrictionSql_ = sql;
            restrictionBindings_ = std::move(bindings);
            rewind();
            return com::S_OK;
        });
    }
    HRESULT SortTable(const SSortOrderSet *sortOrder, ULONG) override {
        return runMethod("SortTable", [&]() -> HRESULT {
            std::vector<SSortOrder> sorts;
            if (sortOrder) {
                for (ULONG i = 0; i < sortOrder->cSorts; ++i) {
                    // Returning from the loop leaves the earlier sort in place, since sorts_ is
                    // assigned after every entry has passed.
                    if (sortOrder->aSort[i].ulOrder != TABLE_SORT_ASCEND &&
                        sortOrder->aSort[i].ulOrder != TABLE_SORT_DESCEND)
                        return MAPI_E_TOO_COMPLEX;
                    if (PROP_TYPE(sortOrder->aSort[i].ulPropTag) & MV_FLAG)
                        return MAPI_E_TOO_COMPLEX;
                    sorts.push_back(sortOrder->aSort[i]);
                }
            }
            sorts_ = std::move(sorts);
            // Needed for correctness: the saved position holds one key per sort, and readBatch
            // indexes those keys by the current sorts. Keys from an older sort would be too few or
            // mean something else.
            rewind();
            return com::S_OK;
        });
    }
    HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet **rows) override {
        return runMethod("QueryRows", [&]() -> HRESULT {
            if (!rows)
                return MAPI_E_INVALID_PARAMETER;
            *rows = nullptr;
            // A request for 50000 rows returns at most 10000, and a negative one returns none.
            // Clients have to call again until a batch comes back empty.
            LONG want = std::clamp<LONG>(rowCount, 0, kLargestBatch);
            SRowSet *set = nullptr;
            try {
                // readBatch puts a new Position in last_ for each row and does not change the old
                // one, so keeping the pointer is enough to restore the place for TBL_NOADVANCE.
                auto saved = last_;
                readBatch(want, &set);
                if (flags & TBL_NOADVANCE)
                    last_ = saved;
            } catch (...) {
                FreeProwsInside(set);
                throw;
            }
            *rows = set;
            return com::S_OK;
        });
    }

private:
    ~StoreTable() override = default;

    // Rows and set are separate allocations, so each row's values are freed before the array that
    // points to them. Null is accepted, as the set stays null when reading fails.
    static void FreeProwsInside(SRowSet *set) {
        if (!set)
            return;
        for (ULONG i = 0; i < set->cRows; ++i)
            freeChain(set->aRow[i].lpProps);
        freeChain(set);
    }

    // No position means that the next batch starts at the first row.
    void rewind() { last_.reset(); }

    // The sort key of sort `i` over its join s<i>, missing values first.
    std::string sortKey(std::size_t i) const {
        // A missing value is replaced by a lowest value instead of staying NULL, because comparing
        // with NULL is never true: a row with a NULL key would drop out of the test for rows after
        // the last one. The same expression serves the selected key, the comparison and the ORDER
        // BY, and they must stay the same.
        ULONG type = PROP_TYPE(sorts_[i].ulPropTag);
        std::string join = "s" + std::to_string(i);
        if (isTextType(type))
            return "coalesce(prop_text(" + join + ".type, " + join + ".value), '')";
        if (isNumericType(type))
            return "coalesce(" + join + ".num, -1e308)";
        return "coalesce(" + join + ".value, X'')";
    }

    // Reads the next `count` rows after the last one read (one query) and,
    // when `set` is given, returns them. The number of rows read.
    LONG readBatch(LONG count, SRowSet **set) {
        if (count <= 0) {
            if (set)
                *set = newRowSet(0);
            return 0;
        }
        StoreDatabase &db = *store_->db;
        // Columns 0 to 7 are the object's facts, in the order in which they are read back below.
        // The two kinds of table fill columns 5 to 7 differently, with 0 for facts that do not
        // apply, so the positions after them are the same. The kind numbers 1, 2 and 4 in the
        // subqueries are Folder, Message and Attachment.
        std::string sql = "SELECT o.id, coalesce(o.parent, 0), o.number, o.created, o.modified";
        if (kind_ == ObjectKind::Folder)
            sql += ", (SELECT count(*) FROM objects c WHERE c.parent=o.id AND c.kind=2), "
                   "EXISTS(SELECT 1 FROM objects c WHERE c.parent=o.id AND c.kind=1), 0";
        else
            sql += ", 0, 0, EXISTS(SELECT 1 FROM objects c WHERE c.parent=o.id AND c.kind=4)";
        for (std::size_t i = 0; i < sorts_.size(); ++i)
            sql += ", " + sortKey(i);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            std::string join = "c" + std::to_string(i);
            sql += ", " + join + ".type, " + join + ".num, " + join + ".value";
        }
        sql += " FROM objects o";
        // LEFT JOIN keeps objects that lack the property. One value per object and id means that a
        // join cannot multiply rows, so LIMIT counts objects.
        for (std::size_t i = 0; i < sorts_.size(); ++i)
            sql += " LEFT JOIN props s" + std::to_string(i) + " ON s" + std::to_string(i) + ".object=o.id AND s" +
                   std::to_string(i) + ".id=?";
        for (std::size_t i = 0; i < columns_.size(); ++i)
            sql += " LEFT JOIN props c" + std::to_string(i) + " ON c" + std::to_string(i) + ".object=o.id AND c" +
                   std::to_string(i) + ".id=?";
        sql += " WHERE o.parent=? AND o.kind=?";
        if (!restrictionSql_.empty())
            sql += " AND " + restrictionSql_;
        if (last_) {
            // Rows after the last one read, in the sort's order.
            std::string after = "o.id > ?";
            // Built from the last sort outwards. For a descending sort k0 and an ascending k1 it
            // gives (k0 < ? OR (k0 = ? AND (k1 > ? OR (k1 = ? AND o.id > ?)))): beyond in the
            // first key, or equal there and beyond in the next, with the id deciding between rows
            // whose keys are all equal.
            for (std::size_t i = sorts_.size(); i-- > 0;) {
                std::string key = sortKey(i);
                const char *beyond = sorts_[i].ulOrder == TABLE_SORT_DESCEND ? " < ?" : " > ?";
                after = "(" + key + beyond + " OR (" + key + " = ? AND " + after + "))";
            }
            sql += " AND " + after;
        }
        sql += " ORDER BY ";
        for (std::size_t i = 0; i < sorts_.size(); ++i)
            sql += sortKey(i) + (sorts_[i].ulOrder == TABLE_SORT_DESCEND ? " DESC, " : ", ");
        // The unique id comes last in the order, so rows with equal keys have a fixed order and a
        // batch can end between them without repeating or skipping one.
        sql += "o.id LIMIT ?";

        Statement query(db.handle(), sql, db.path());
        sqlite3_stmt *statement = query.handle();
        // Binding has to follow the question marks as they stand in the text: ids of the sort
        // joins, ids of the column joins, parent, kind, restriction, last position, limit. A new
        // condition in the SQL needs its value at the matching place here.
        int index = 1;
        for (const SSortOrder &sort : sorts_)
            sqlite3_bind_int64(statement, index++, PROP_ID(sort.ulPropTag));
        for (ULONG column : columns_)
            sqlite3_bind_int64(statement, index++, PROP_ID(column));
        sqlite3_bind_int64(statement, index++, parent_);
        sqlite3_bind_int64(statement, index++, std::int64_t(kind_));
        bindAll(statement, restrictionBindings_, index);
        if (last_) {
            for (std::size_t i = 0; i < sorts_.size(); ++i) {
                // Each key is bound twice, for the beyond test and for the equality test. The loop
                // runs from the first sort because the outermost brackets, which come first in the
                // text, belong to it.
                sqlite3_bind_value(statement, index++, last_->keys[i]);
                sqlite3_bind_value(statement, index++, last_->keys[i]);
            }
            sqlite3_bind_int64(statement, index++, last_->id);
        }
        sqlite3_bind_int64(statement, index++, count);

        std::vector<SRow> rows;
        // Rows already built belong to this call until they are copied into the set, so a failure
        // has to free them here.
        auto freeRows = [&] {
            for (SRow &row : rows)
                freeChain(row.lpProps);
        };
        LONG read = 0;
        try {
            while (query.step()) {
                ++read;
                ObjectFacts facts;
                facts.id = query.integer(0);
                facts.kind = kind_;
                facts.parent = query.integer(1);
                facts.number = query.integer(2);
                facts.created = query.integer(3);
                facts.modified = query.integer(4);
                facts.contentCount = query.integer(5);
                facts.hasSubfolders = query.integer(6) != 0;
                facts.hasAttachments = query.integer(7) != 0;
                // With 2 sorts the keys are in columns 8 and 9 and the properties start at 10.
                // Each property takes three columns, so the third one has its type in 16, its
                // number in 17 and its bytes in 18.
                const int firstKey = 8;
                const int firstColumn = firstKey + int(sorts_.size());
                // The keys are duplicated because SQLite's column values are valid only until the
                // next step, while the position has to last until the next batch.
                auto position = std::make_shared<Position>();
                position->id = facts.id;
                for (std::size_t i = 0; i < sorts_.size(); ++i)
                    position->keys.push_back(sqlite3_value_dup(sqlite3_column_value(statement, firstKey + int(i))));
                last_ = position;
                if (!set)
                    continue;
                SRow row{};
                fillRow(row, columns_, [&](ULONG tag) -> std::optional<PropValue> {
                    // A property the store makes wins over a stored one of the same id.
                    if (auto made = store_->madeProperty(facts, PROP_ID(tag)))
                        return made;
                    std::size_t i = std::size_t(std::find(columns_.begin(), columns_.end(), tag) - columns_.begin());
                    int at = firstColumn + 3 * int(i);
                    // The type is NULL when the join found no property. The object's own creation
                    // and modification times then stand in, so a stored time is preferred to them.
                    if (query.isNull(at))
                        return store_->madeTime(facts, PROP_ID(tag));
                    PropValue value;
                    ULONG type = ULONG(query.integer(at));
                    // The tag carries the stored type, not the one the column asks for; fillRow
                    // converts afterwards.
                    value.tag = PROP_TAG(type, PROP_ID(tag));
                    if (type & MV_FLAG)
                        decodeMultiValue(query.blob(at + 2), value);
                    else if (type == PT_DOUBLE || type == PT_FLOAT || type == PT_APPTIME)
                        value.real = query.real(at + 1);
                    else if (isNumericType(type))
                        value.integer = query.integer(at + 1);
                    else
                        value.bytes = query.blob(at + 2);
                    return value;
                });
                rows.push_back(row);
            }
            if (set) {
                // Made after all rows are read, when their number is known. Copying the row
                // entries passes their value pointers to the set, which owns them from then on.
                SRowSet *out = newRowSet(rows.size());
                out->cRows = ULONG(rows.size());
                std::copy(rows.begin(), rows.end(), out->aRow);
                *set = out;
            }
        } catch (...) {
            freeRows();
            throw;
        }
        return read;
    }

    // Where the last batch ended: its last row's sort keys and id.
    struct Position {
        std::int64_t id = 0;
        std::vector<sqlite3_value *> keys;
        // Owns the duplicated keys. A copy would free them a second time, so positions are shared
        // by pointer and not copied.
        ~Position() {
            for (sqlite3_value *key : keys)
                sqlite3_value_free(key);
        }
    };

    std::shared_ptr<StoreContext> store_;
    std::int64_t parent_;
    ObjectKind kind_;
    std::vector<ULONG> columns_;
    // Empty when there is no restriction. Its question marks and restrictionBindings_ belong
    // together and are replaced together.
    std::string restrictionSql_;
    std::vector<Binding> restrictionBindings_;
    std::vector<SSortOrder> sorts_;
    // Null before the first row. Otherwise its keys match sorts_ entry by entry.
    std::shared_ptr<Position> last_;
};

// A text as UTF-16 bytes for comparing, or nothing.
std::optional<std::string> heldText(const PropValue &value) {
    // Brings both string types to one form so that they can be compared with each other. A value
    // that does not convert to text gives nothing, and callers then treat it as no match or try
    // another comparison.
    PropValue wide;
    if (!convertPropValue(value, PT_UNICODE, wide) || wide.type() != PT_UNICODE)
        return std::nullopt;
    return wide.bytes;
}

// Folds ASCII letters in place, one 2-byte unit at a time. The high byte has to be 0: the bytes 41
// 00 are "A" and become 61 00, while 41 01 is another letter whose low byte happens to be 41 and
// stays.
std::string foldedUtf16(std::string bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i + 1] == 0 && bytes[i] >= 'A' && bytes[i] <= 'Z')
            bytes[i] = char(bytes[i] + 32);
    return bytes;
}

// A restriction over a row of values (RES_AND, RES_OR, RES_NOT, RES_EXIST,
// RES_CONTENT on texts, RES_PROPERTY on texts and numbers).
bool matchesHeld(const SRestriction &restriction, const HeldRow &row, int depth) {
    // Bounds the recursion over nesting that the client chose, at 33 levels.
    if (depth > 32)
        throw MapiError(MAPI_E_TOO_COMPLEX, "restriction nested too deep");
    auto valueOf = [&](ULONG tag) -> const PropValue * {
        // Looked up by id, so the type in the restriction's tag plays no part. Only values held in
        // the row are seen.
        auto found = row.values.find(PROP_ID(tag));
        return found == row.values.end() ? nullptr : &found->second;
    };
    switch (restriction.rt) {
    case RES_AND:
    case RES_OR: {
        const SAndRestriction &list = restriction.res.resAnd;
        for (ULONG i = 0; i < list.cRes; ++i) {
            bool one = matchesHeld(list.lpRes[i], row, depth + 1);
            // Stops at the first entry that decides the result, so later entries are not evaluated
            // and an unsupported one among them raises no error.
            if (restriction.rt == RES_AND && !one)
                return false;
            if (restriction.rt == RES_OR && one)
                return true;
        }
        // Reached when no entry decided: AND holds and OR does not, which also covers empty lists
        // and agrees with the 1 and 0 of the SQL form.
        return restriction.rt == RES_AND;
    }
    case RES_NOT:
        if (!restriction.res.resNot.lpRes)
            throw MapiError(MAPI_E_INVALID_PARAMETER, "RES_NOT without a restriction");
        return !matchesHeld(*restriction.res.resNot.lpRes, row, depth + 1);
    case RES_EXIST: return valueOf(restriction.res.resExist.ulPropTag) != nullptr;
    case RES_CONTENT: {
        const SContentRestriction &test = restriction.res.resContent;
        const PropValue *value = valueOf(test.ulPropTag);
        PropValue wanted;
        if (!test.lpProp || !propValueFromSProp(*test.lpProp, wanted))
            throw MapiError(MAPI_E_INVALID_PARAMETER, "RES_CONTENT without a value");
        // A missing property or one that is not text does not match, and the answer is false
        // instead of an error.
        auto have = value ? heldText(*value) : std::nullopt;
        auto want = heldText(wanted);
        if (!have || !want)
            return false;
        if (test.ulFuzzyLevel & FL_IGNORECASE) {
            have = foldedUtf16(*have);
            want = foldedUtf16(*want);
        }
        switch (test.ulFuzzyLevel & 0xFFFF) {
        case FL_FULLSTRING: return *have == *want;
        case FL_PREFIX: return have->rfind(*want, 0) == 0;
        case FL_SUBSTRING: {
            // A match has to start on a whole 2-byte unit. In "ab", bytes 61 00 62 00, the
            // character with bytes 00 62 would be found at offset 1, across two letters; the
            // search goes on past such odd offsets.
            for (std::size_t at = have->find(*want); at != std::string::npos; at = have->find(*want, at + 1))
                if (at % 2 == 0)
                    return true;
            return false;
        }
        default: throw MapiError(MAPI_E_TOO_COMPLEX, "RES_CONTENT with an unknown fuzzy level");
        }
    }
    case RES_PROPERTY: {
        const SPropertyRestriction &test = restriction.res.resProperty;
        const PropValue *value = valueOf(test.ulPropTag);
        PropValue wanted;
        if (!test.lpProp || !propValueFromSProp(*test.lpProp, wanted))
            throw MapiError(MAPI_E_INVALID_PARAMETER, "RES_PROPERTY without a value");
        // A missing property fails every relation, RELOP_NE included, as it does in the SQL form.
        // Values whose types do not compare are treated the same way further down.
        if (!value)
            return false;
        int order = 0;
        auto have = heldText(*value), want = heldText(wanted);
        if (have && want)
            order = have->compare(*want) < 0 ? -1 : have->compare(*want) > 0 ? 1 : 0;
        else if (isNumericType(value->type()) && isNumericType(wanted.type()))
            order = value->integer < wanted.integer ? -1 : value->integer > wanted.integer ? 1 : 0;
        else if (value->type() == PT_BINARY && wanted.type() == PT_BINARY)
            order = value->bytes < wanted.bytes ? -1 : value->bytes > wanted.bytes ? 1 : 0;
        else
            return false;
        switch (test.relop) {
        case RELOP_LT: return order < 0;
        case RELOP_LE: return order <= 0;
        case RELOP_GT: return order > 0;
        case RELOP_GE: return order >= 0;
        case RELOP_EQ: return order == 0;
        case RELOP_NE: return order != 0;
        default: throw MapiError(MAPI_E_TOO_COMPLEX, "unknown relation " + std::to_string(test.relop));
        }
    }
    default: throw MapiError(MAPI_E_TOO_COMPLEX, "restriction type " + std::to_string(restriction.rt) + " not kept");
    }
}

// Serves rows handed over at construction. A row has values in memory and may also name a saved
// object, whose stored properties fill in what the row does not hold. Without a store the table
// can filter its rows; with one it refuses restrictions, and it refuses sorting in both cases.
class HeldTable final : public com::ComObject<IMAPITable> {
public:
    HeldTable(std::shared_ptr<StoreContext> store, std::vector<HeldRow> rows, std::vector<ULONG> columns)
        : store_(std::move(store)), rows_(std::move(rows)), columns_(std::move(columns)) {}

    HRESULT SetColumns(const SPropTagArray *columns, ULONG) override {
        return runMethod("SetColumns", [&] { return columnsFrom(columns, columns_); });
    }
    HRESULT QueryColumns(ULONG flags, SPropTagArray **columns) override {
        return runMethod("QueryColumns", [&]() -> HRESULT {
            if (!columns)
                return MAPI_E_INVALID_PARAMETER;
            if (!(flags & TBL_ALL_COLUMNS)) {
                *columns = copyTags(columns_);
                return com::S_OK;
            }
            // Every column some row has, in the order first met.
            std::vector<ULONG> all;
            // Ids and not whole tags are remembered, so a property held in two types is listed
            // once, with the type met first. A row's own values are added before the stored ones,
            // so the in-memory type comes first within a row.
            std::set<ULONG> seen;
            auto add = [&](ULONG tag) {
                if (seen.insert(PROP_ID(tag)).second)
                    all.push_back(tag);
            };
            for (const HeldRow &row : rows_) {
                for (const auto &[id, value] : row.values)
                    add(value.tag);
                if (row.objectId)
                    for (ULONG tag : store_->db->propertyTags(row.objectId))
                        if (!row.deleted.count(PROP_ID(tag)))
                            add(tag);
            }
            *columns = copyTags(all);
            return com::S_OK;
        });
    }
    HRESULT GetRowCount(ULONG, ULONG *count) override {
        return runMethod("GetRowCount", [&]() -> HRESULT {
            if (!count)
                return MAPI_E_INVALID_PARAMETER;
            *count = ULONG(rows_.size());
            return com::S_OK;
        });
    }
    HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG *rowsSought) override {
        return runMethod("SeekRow", [&]() -> HRESULT {
            // The cursor counts for bookmarks other than the beginning and the end. The target is
            // limited to the table: with 5 rows and the cursor at 3, moving 10 ends at 5 and
            // reports 2, and moving -5 ends at 0 and reports -3.
            std::size_t base = bookmark == BOOKMARK_BEGINNING ? 0 : bookmark == BOOKMARK_END ? rows_.size() : cursor_;
            std::int64_t target =
                std::clamp<std::int64_t>(std::int64_t(base) + rowCount, 0, std::int64_t(rows_.size()));
            if (rowsSought)
                *rowsSought = LONG(target - std::int64_t(base));
            cursor_ = std::size_t(target);
            return com::S_OK;
        });
    }
    HRESULT Restrict(const SRestriction *restriction, ULONG) override {
        return runMethod("Restrict", [&]() -> HRESULT {
            // Tables of values alone (no store behind them) filter in memory.
            if (store_ || !restriction) {
                // Lifting the restriction moves the full list back, and clearing all_ marks that
                // no restriction is in force.
                if (!store_ && !restriction && all_) {
                    rows_ = std::move(*all_);
                    all_.reset();
                }
                cursor_ = 0;
                return restriction ? MAPI_E_NO_SUPPORT : com::S_OK;
            }
            // The full list is saved at the first restriction only. A second one filters all_
            // again, so it replaces the first instead of narrowing its result.
            if (!all_)
                all_ = rows_;
            rows_.clear();
            for (const HeldRow &row : *all_)
                if (matchesHeld(*restriction, row, 0))
                    rows_.push_back(row);
            // The filtered list can be shorter than the old cursor, so the cursor returns to the
            // start to stay within it.
            cursor_ = 0;
            return com::S_OK;
        });
    }
    HRESULT SortTable(const SSortOrderSet *sortOrder, ULONG) override {
        // A null or empty sort order asks for the order the rows already have, so it succeeds.
        return runMethod("SortTable", [&] { return sortOrder && sortOrder->cSorts ? MAPI_E_NO_SUPPORT : com::S_OK; });
    }
    HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet **rows) override {
        return runMethod("QueryRows", [&]() -> HRESULT {
            if (!rows)
                return MAPI_E_INVALID_PARAMETER;
            *rows = nullptr;
            // The subtraction cannot wrap because the cursor never goes beyond the number of rows.
            // The last batch is shorter, and at the end it is empty.
            std::size_t take = rowCount <= 0 ? 0 : std::min<std::size_t>(std::size_t(rowCount), rows_.size() - cursor_);
            SRowSet *set = newRowSet(take);
            try {
                for (std::size_t i = 0; i < take; ++i) {
                    const HeldRow &held = rows_[cursor_ + i];
                    fillRow(set->aRow[i], columns_, [&](ULONG tag) -> std::optional<PropValue> {
                        ULONG id = PROP_ID(tag);
                        auto value = held.values.find(id);
                        // The row's own value comes first, so changes not yet saved hide the
                        // stored ones.
                        if (value != held.values.end())
                            return value->second;
                        // A deleted property must not be read from the store, where it may still
                        // be present. An object id of 0 means that nothing is saved behind the
                        // row.
                        if (held.deleted.count(id) || held.objectId == 0)
                            return std::nullopt;
                        // A row with an object id needs a table with a store; tables of values
                        // alone have to use 0.
                        return store_->db->readProperty(held.objectId, id);
                    });
                    // Raised after each filled row, so that on a failure FreeProws goes through
                    // the finished rows and not through entries that were not set.
                    set->cRows = ULONG(i + 1);
                }
            } catch (...) {
                FreeProws(set);
                throw;
            }
            if (!(flags & TBL_NOADVANCE))
                cursor_ += take;
            *rows = set;
            return com::S_OK;
        });
    }

private:
    ~HeldTable() override = default;
    std::shared_ptr<StoreContext> store_;
    // The rows shown now, which is a filtered copy while all_ is set.
    std::vector<HeldRow> rows_;
    std::optional<std::vector<HeldRow>> all_; // the rows before a restriction
    std::vector<ULONG> columns_;
    // Index of the next row to return, from 0 to rows_.size(), where the size itself means the
    // end.
    std::size_t cursor_ = 0;
};

} // namespace

// The table shares ownership of the store context, so the database stays open as long as the table
// exists. Its destructor is private, so callers let go of it through the interface and not with
// delete.
IMAPITable *newStoreTable(std::shared_ptr<StoreContext> store, std::int64_t parent, ObjectKind kind) {
    return new StoreTable(std::move(store), parent, kind);
}

// The store may be null for rows that are complete in memory, and that is also what makes
// restrictions available. The rows are taken over as they are at the call, so later changes to the
// object they came from do not show.
IMAPITable *newHeldTable(std::shared_ptr<StoreContext> store, std::vector<HeldRow> rows,
                         std::vector<ULONG> defaultColumns) {
    return new HeldTable(std::move(store), std::move(rows), std::move(defaultColumns));
}

} // namespace qp::mapi
