// The Mork address books of older Thunderbird and Netscape profiles
// (".mab" files such as abook.mab and history.mab): `ParseMAB` loads a
// book's column dictionary, its value atoms and its rows, and `ProcessMAB`
// hands every card row to the writer as a contact record and every list
// row as a distribution list whose members are To recipients.
//
// The parser reads the part of Mork 1.4 that address books use:
// dictionaries "<(id=value)...>" (the one after "<(a=c)>" names the
// columns), tables "{id:^scope {(k^kind:c)...} rows}", rows
// "[id:^scope (^column^atom)(^column=value)...]" and the "@$$" markers
// around each later change. Everything read from the file is checked: ids,
// names and values stop at their limits (one warning per book), and a book
// that ends inside a structure gives the rows read before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connectors/qpnet/net_state.h"
#include "qp/connector.h"

namespace qp::qpnet {

// Most characters of a dictionary id, a column name and a value.
inline constexpr std::size_t kMorkIdLimit = 15;
inline constexpr std::size_t kMorkNameLimit = 254;
inline constexpr std::size_t kMorkValueLimit = 4095;
// Most characters of a cell's column id; a longer one drops the cell.
inline constexpr std::size_t kMorkCellColumnLimit = 5;

// One cell of a row: its column's id and either an atom id of the book's
// dictionaries or the index of a value written inline in the cell. Inline
// values live apart from the atoms, so their ids never meet the file's own.
struct MorkCell {
    std::uint64_t column = 0;
    std::uint64_t atom = 0;
    bool inlineValue = false;
};

struct MorkRow {
    std::int64_t id = 0;
    std::int64_t scope = 0; // the scope column's id; -1 once deleted
    std::vector<MorkCell> cells;
};

// What `ParseMAB` read from one book.
class MorkBook {
public:
    std::vector<MorkRow> rows; // in the order the file adds them

    // The id of the column named `name` (the first such entry), or -1.
    std::int64_t columnId(std::string_view name) const;
    // The text of the first atom with `id`; null when there is none.
    const std::string *atomText(std::uint64_t id) const;
    // The text of the row's first cell of column `name`, at most `limit`
    // characters; empty when the column, the cell or its atom is missing.
    std::string cellText(const MorkRow &row, std::string_view name, std::size_t limit) const;
    // The column name of a column id, or null.
    const std::string *columnName(std::uint64_t id) const;
    // The first row of absolute id `id` whose scope is `scope` now, or null.
    const MorkRow *findRow(std::int64_t id, std::int64_t scope) const;

    // Filled by the parser.
    void addColumn(std::uint64_t id, std::string name);
    void addAtom(std::uint64_t id, std::string value);
    std::uint64_t addInlineValue(std::string value);
    // Adds a row and indexes it by its absolute id and scope.
    MorkRow &addRow(MorkRow row);
    // The indexes of every row with this absolute id and (first) scope.
    const std::vector<std::size_t> *rowsWith(std::int64_t id, std::int64_t scope) const;

    bool valid = false;       // the version marker was found
    bool cut = false;         // an id, name or value was beyond its limit
    bool damaged = false;     // the book ended inside a structure, or held one it could not read
    std::size_t damageAt = 0; // byte offset of the first damage

    // The four columns that give rows and tables their meaning (-1 when the
    // book names none).
    std::int64_t deletedKind = -1, cardScope = -1, listScope = -1, dataScope = -1;

private:
    std::unordered_map<std::string, std::uint64_t> columnsByName_;
    std::unordered_map<std::uint64_t, std::string> columnsById_;
    std::unordered_map<std::uint64_t, std::string> atoms_;
    std::vector<std::string> inlineValues_;
    struct RowKeyHash {
        std::size_t operator()(const std::pair<std::int64_t, std::int64_t> &key) const noexcept {
            return std::hash<std::int64_t>()(key.first) * 31 + std::hash<std::int64_t>()(key.second);
        }
    };
    // Rows by absolute id and the scope they were added with.
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>, RowKeyHash> rowIndex_;
};

// `ParseMAB`: reads the book at `path`. A file that cannot be read or has
// no version marker gives an empty book (the latter logs "QP Warning:
// Invalid MAB file"); `path` is only used in log lines besides.
MorkBook ParseMAB(const std::string &path);
// The same from the book's bytes.
MorkBook ParseMABText(std::string_view text);

// One ProcessMAB call. Without a writer it only counts.
struct MabRequest {
    std::string path;
    std::string bookName; // goes into each contact's Categories
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr; // null: counting mode
    std::string workDir;             // ends in "/"
    StatusCallback statusCallback = nullptr;
};

struct MabResult {
    // 0; ConvertFolderAborted when the writer answered 1235, which stops
    // the book.
    int result = 0;
    // The contacts and lists handed over (counting mode: that would be).
    int count = 0;
};

// `ProcessMAB`. A book whose first 500 bytes hold no line feed is read
// through a copy with carriage returns made into line ends
// ("abook_new.mab" in the work folder, removed afterwards). Cards are
// passed over when their address, last name or display name are not real
// ones ("(" and the like), when they name nobody, or when they stand for a
// list (a list in another list is a card whose address, without "@", is
// the list's name: the list itself is handed over); each other card is
// reset, filled, sized (com_AttachSize with /MAXATTACHSIZE) and
// address-translated, then handed to the writer, and lists follow, with
// the members Address1 up to the list's "ListTotalAddresses" (all its
// Address cells when it has no such count). 1234
// and 1235 are reported with reason 6. A book that cannot be opened logs
// "QP Warning: Unable to open <path>" and counts 0.
MabResult ProcessMAB(NetState &state, const MabRequest &request);

} // namespace qp::qpnet
