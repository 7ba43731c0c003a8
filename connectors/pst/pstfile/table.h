// Table contexts ([MS-PST] TC): the rows of a folder's hierarchy and contents
// tables and of a message's attachment and recipient tables. A heap whose
// root is the table header (TCINFO: column descriptors and the row layout),
// a BTH from 4-byte row ids to row indexes, and a row matrix kept in the
// heap or in a subnode whose blocks each hold whole rows. A row is offered
// through the property interface (const_table_row).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "connectors/pst/pstfile/block.h"
#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/node.h"
#include "connectors/pst/pstfile/property_object.h"

namespace fairport {

// One column descriptor (TCOLDESC).
struct column_description {
    prop_type type = 0;
    prop_id id = 0;
    std::uint16_t offset = 0; // ibData: where the cell starts in the row
    std::uint8_t size = 0;    // cbData: 1, 2, 4 or 8
    std::uint8_t bit = 0;     // iBit: the cell's bit in the cell existence block
};

inline constexpr node_id gust_table_node = 0x730;

class table_impl : public std::enable_shared_from_this<table_impl> {
public:
    virtual ~table_impl() = default;

    // The index of the row with id `id`; key_not_found<std::uint32_t> when absent.
    virtual std::size_t find_row(std::uint32_t id) const = 0;
    // The node the table was read from.
    virtual const node &node_of() const = 0;
    // The cell as an integer of its width. Raises key_not_found<prop_id>
    // when the cell does not exist in the row, database_corrupt
    // "get_cell_value: invalid cell size" for a width other than 1, 2, 4
    // or 8, std::out_of_range "row >= size()" for a row not below
    // row_count().
    virtual std::uint64_t cell_value(std::size_t row, prop_id column) const = 0;
    // The value the cell's HNID names (empty for HNID 0), whole; the
    // errors of cell_value, then of the heap or the subnode.
    virtual std::vector<std::uint8_t> cell_bytes(std::size_t row, prop_id column) const = 0;
    // A stream over that value.
    virtual hnid_stream_device open_cell_stream(std::size_t row, prop_id column) const = 0;
    // Its byte size.
    virtual std::size_t cell_size(std::size_t row, prop_id column) const = 0;
    // The column ids, ascending.
    virtual std::vector<prop_id> columns() const = 0;
    // The column's property type; key_not_found<prop_id> for a missing one.
    virtual prop_type column_type(prop_id column) const = 0;
    // The row's id, its first four bytes (the row-index tree's key); std::out_of_range "row >= size()".
    virtual std::uint32_t row_id(std::size_t row) const = 0;
    virtual std::size_t row_count() const = 0;
    // Whether the cell exists: false for a column the table lacks,
    // std::out_of_range "row >= size()" for a row not below row_count().
    virtual bool row_has(std::size_t row, prop_id column) const = 0;
};

// A table context of `node`, whose row-index tree holds row indexes T wide
// (unsigned short in ANSI files, unsigned int in Unicode files and OSTs).
template <typename T>
class basic_table : public table_impl {
public:
    // Reads the header. Raises the heap's and the BTH's errors,
    // sig_mismatch "heap_sig_tc expected" (location 0, the node id, the
    // bType found, 0x7C) for a root that is no table header, and
    // database_corrupt for a header shorter than its columns, row offsets
    // that do not ascend, a row under 4 bytes, a column whose cell or
    // existence bit lies outside the row, and a subnode matrix whose first
    // block is shorter than one row.
    explicit basic_table(const node &n);

    std::size_t find_row(std::uint32_t id) const override;
    const node &node_of() const override { return m_heap->get_node(); }
    std::uint64_t cell_value(std::size_t row, prop_id column) const override;
    std::vector<std::uint8_t> cell_bytes(std::size_t row, prop_id column) const override;
    hnid_stream_device open_cell_stream(std::size_t row, prop_id column) const override;
    std::size_t cell_size(std::size_t row, prop_id column) const override;
    std::vector<prop_id> columns() const override;
    prop_type column_type(prop_id column) const override;
    std::uint32_t row_id(std::size_t row) const override;
    std::size_t row_count() const override;
    bool row_has(std::size_t row, prop_id column) const override;

private:
    const column_description &column(prop_id id) const;
    // Copies `out.size()` bytes of row `row` from `offset` within it.
    void read_row(std::size_t row, std::size_t offset, std::span<std::uint8_t> out) const;
    std::size_t row_size() const { return m_offsets[3]; }
    std::size_t rows_per_block() const;

    std::shared_ptr<heap_impl> m_heap;
    std::shared_ptr<bth_node<std::uint32_t, T>> m_row_index;
    std::vector<std::uint8_t> m_rows;     // the matrix, when kept in the heap
    std::optional<node> m_rows_node;      // the matrix's subnode, when kept there
    std::shared_ptr<data_block> m_matrix; // that subnode's data tree
    unsigned m_matrix_blocks = 0;         // and its count of data blocks
    std::size_t m_rows_per_block = 0;     // rows in each block but the last
    std::size_t m_row_count = 0;          // rows of a subnode matrix
    std::map<prop_id, column_description> m_columns;
    std::array<std::uint16_t, 4> m_offsets{}; // rgib: ends of the 4-, 2- and 1-byte cells, row size
};

extern template class basic_table<std::uint16_t>;
extern template class basic_table<std::uint32_t>;

// A table that does not exist: no rows, no columns; every other operation
// raises key_not_found.
class empty_table : public table_impl {
public:
    std::size_t find_row(std::uint32_t id) const override;
    const node &node_of() const override;
    std::uint64_t cell_value(std::size_t row, prop_id column) const override;
    std::vector<std::uint8_t> cell_bytes(std::size_t row, prop_id column) const override;
    hnid_stream_device open_cell_stream(std::size_t row, prop_id column) const override;
    std::size_t cell_size(std::size_t row, prop_id column) const override;
    std::vector<prop_id> columns() const override { return {}; }
    prop_type column_type(prop_id column) const override;
    std::uint32_t row_id(std::size_t row) const override;
    std::size_t row_count() const override { return 0; }
    bool row_has(std::size_t row, prop_id column) const override;
};

// Opens `n` as a table context: not_implemented "gust table" for node 0x730;
// a basic_table<unsigned int> when the row-index tree's entries are 4 bytes,
// else a basic_table<unsigned short>; the constructors' errors.
std::shared_ptr<table_impl> open_table(const node &n);

// One row of a table through the property interface; it shares ownership of
// its table. list_props gives the columns whose cell exists in the row.
class const_table_row : public const_property_object {
public:
    const_table_row(std::size_t row, std::shared_ptr<const table_impl> table) : m_row(row), m_table(std::move(table)) {}

    std::size_t row() const { return m_row; }
    std::uint32_t get_row_id() const { return m_table->row_id(m_row); }

    std::vector<prop_id> list_props() const override;
    prop_type type_of(prop_id id) const override { return m_table->column_type(id); }
    bool has_prop(prop_id id) const override { return m_table->row_has(m_row, id); }
    std::size_t value_size(prop_id id) const override { return m_table->cell_size(m_row, id); }
    hnid_stream_device open_value_stream(prop_id id) const override { return m_table->open_cell_stream(m_row, id); }
    std::uint8_t value_1(prop_id id) const override {
        return static_cast<std::uint8_t>(m_table->cell_value(m_row, id));
    }
    std::uint16_t value_2(prop_id id) const override {
        return static_cast<std::uint16_t>(m_table->cell_value(m_row, id));
    }
    std::uint32_t value_4(prop_id id) const override {
        return static_cast<std::uint32_t>(m_table->cell_value(m_row, id));
    }
    std::uint64_t value_8(prop_id id) const override { return m_table->cell_value(m_row, id); }
    std::vector<std::uint8_t> value_bytes(prop_id id) const override { return m_table->cell_bytes(m_row, id); }

private:
    std::size_t m_row;
    std::shared_ptr<const table_impl> m_table;
};

} // namespace fairport
