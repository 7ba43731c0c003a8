// Iteration over the rows of a table context as store objects: a folder's
// subfolders and messages, a message's attachments and recipients. An
// iterator holds its row position and a shared reference to its table (so
// the table lives while an iterator over it does), and a row maker that
// turns a row into its object and says which rows it takes. Rows go in row
// index order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include "connectors/pst/pstfile/table.h"

namespace fairport {

// Maker is copyable and offers
//   value_type make(const std::shared_ptr<const table_impl> &table, std::size_t row) const;
//   bool takes(const table_impl &table, std::size_t row) const;  // false: the row is passed over
template <typename Maker>
class table_row_iterator {
public:
    using value_type = typename Maker::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type; // each dereference makes the row's object
    using iterator_category = std::input_iterator_tag;

    table_row_iterator() = default;
    // Stands on row `position` of `table`, or past it on the first row that
    // `maker` takes; `end` is where that skipping stops (the row count).
    table_row_iterator(std::uint32_t position, std::uint32_t end, std::shared_ptr<const table_impl> table, Maker maker)
        : m_position(position), m_end(end), m_table(std::move(table)), m_maker(std::move(maker)) {
        skip_rows_not_taken();
    }

    // The object of the current row; the maker's and the table's errors.
    value_type operator*() const { return m_maker.make(m_table, m_position); }
    table_row_iterator &operator++() {
        ++m_position;
        skip_rows_not_taken();
        return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const table_row_iterator &other) const {
        return m_position == other.m_position && m_table == other.m_table;
    }

    std::uint32_t position() const { return m_position; }

private:
    void skip_rows_not_taken() {
        while (m_position < m_end && !m_maker.takes(*m_table, m_position))
            ++m_position;
    }

    std::uint32_t m_position = 0;
    std::uint32_t m_end = 0;
    std::shared_ptr<const table_impl> m_table;
    Maker m_maker;
};

// The rows of one table as a range: begin() at row 0 (or the first row the
// maker takes), end() at the row count.
template <typename Maker>
class table_rows {
public:
    using iterator = table_row_iterator<Maker>;

    table_rows(std::shared_ptr<const table_impl> table, Maker maker)
        : m_table(std::move(table)), m_maker(std::move(maker)) {}

    iterator begin() const { return iterator(0, end_position(), m_table, m_maker); }
    iterator end() const { return iterator(end_position(), end_position(), m_table, m_maker); }
    const std::shared_ptr<const table_impl> &table() const { return m_table; }

private:
    // Row positions are 32 bits wide; a table never holds more rows (its
    // row index is a 32-bit value).
    std::uint32_t end_position() const { return static_cast<std::uint32_t>(m_table->row_count()); }

    std::shared_ptr<const table_impl> m_table;
    Maker m_maker;
};

} // namespace fairport
