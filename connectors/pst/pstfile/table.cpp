// Table contexts.
#include "connectors/pst/pstfile/table.h"

#include "connectors/pst/pstfile/database.h"

#include <algorithm>
#include <string>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"
#include "connectors/pst/pstfile/property_bag.h"

namespace fairport {

namespace {

// TCINFO: bType, cCols, rgib[4], hidRowIndex, hnidRows, hidIndex, then the
// column descriptors.
constexpr std::size_t table_header_size = 22;
// Type, id and row offset of 2 bytes each, then one byte for the cell size and one for the
// existence bit.
constexpr std::size_t column_description_size = 8;
constexpr std::uint8_t table_signature = 0x7C;

std::string table_text(const node &n) { return "table of node " + std::to_string(n.get_id()) + ": "; }

// The root allocation of `n`'s heap must be a table header.
void check_table_signature(const node &n, std::span<const std::uint8_t> header) {
    // An empty allocation is tested first, since it has no byte 0 to look at; it is reported as
    // signature 0.
    if (header.empty() || header[0] != table_signature)
        throw sig_mismatch("heap_sig_tc expected", 0, n.get_id(), header.empty() ? 0 : header[0], table_signature);
}

// The bytes of the value an HNID names: a heap allocation (none for 0) or a
// subnode's whole data.
std::vector<std::uint8_t> hnid_bytes(const std::shared_ptr<heap_impl> &heap, std::uint32_t hnid) {
    if (hnid_is_heap_id(hnid))
        return heap->read(hnid);
    const node value = heap->get_node().lookup(hnid);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(value.size()));
    // A short read would leave zeros at the end of the buffer, which could not be told from stored
    // data.
    if (value.read(bytes, 0) != bytes.size())
        throw database_corrupt(table_text(heap->get_node()) + "subnode " + std::to_string(hnid) +
                               " holds fewer bytes than its size");
    return bytes;
}

// The data blocks of a row matrix. Each holds whole rows, so a block may be
// shorter than the layout's page, and the node's page count (its size over
// the page size) would miss the last blocks of a long matrix: count the
// BIDs of the tree instead.
unsigned matrix_block_count(const std::shared_ptr<data_block> &data) {
    // Data that is not an extended block is a single data block, and so the whole matrix.
    const auto tree = std::dynamic_pointer_cast<extended_block>(data);
    if (!tree)
        return 1;
    const auto children = static_cast<unsigned>(tree->get_child_ids().size());
    // At level 1 the children are the data blocks themselves. The test for no children also keeps
    // children - 1 below from wrapping.
    if (tree->get_level() == 1 || children == 0)
        return children;
    const auto last = std::dynamic_pointer_cast<extended_block>(tree->get_child_block(children - 1));
    // Each child but the last is taken as full, so only the last one is opened to be counted. With
    // 3 children of 1000 pages and 5 BIDs in the last, the result is 2 * 1000 + 5 = 2005.
    return (children - 1) * tree->get_pages_per_child() + static_cast<unsigned>(last->get_child_ids().size());
}

// The data size of block `index` of a row matrix as the block B-tree
// records it, so that counting the rows reads no row: a data block lost
// from a damaged file then fails the rows it holds, not the whole table.
std::size_t matrix_block_size(db_context &db, const std::shared_ptr<data_block> &data, unsigned index) {
    const auto tree = std::dynamic_pointer_cast<extended_block>(data);
    if (!tree)
        return static_cast<std::size_t>(data->get_total_size());
    // The child ids are enough here: the size comes from the block's B-tree entry, without loading
    // the block.
    if (tree->get_level() == 1)
        return db.lookup_block_info(tree->get_child_ids().at(index)).inflated_size;
    const unsigned per_child = tree->get_pages_per_child();
    // The quotient picks the child and the remainder the slot in it: with 1000 pages per child,
    // index 2003 is slot 3 of child 2. Only this intermediate block is loaded.
    const auto child = std::dynamic_pointer_cast<extended_block>(tree->get_child_block(index / per_child));
    if (!child)
        throw database_corrupt("row matrix: an XXBLOCK child is no XBLOCK");
    return db.lookup_block_info(child->get_child_ids().at(index % per_child)).inflated_size;
}

} // namespace

// Parses the table header, then the columns, the row index and the place of the rows. Offsets and
// sizes are checked here once, because read_row and the cell readers work from them without
// checking again. T is the width of the row numbers held in the row index, which open_table finds
// out beforehand.
template <typename T>
basic_table<T>::basic_table(const node &n) : m_heap(std::make_shared<heap_impl>(n)) {
    const std::vector<std::uint8_t> info = m_heap->read(m_heap->get_root_id());
    const std::span<const std::uint8_t> header(info);
    check_table_signature(n, header);
    if (header.size() < table_header_size)
        throw database_corrupt(table_text(n) + "table header shorter than " + std::to_string(table_header_size) +
                               " bytes");
    const std::size_t column_count = read_u8(header, 1);
    if (header.size() < table_header_size + column_description_size * column_count)
        throw database_corrupt(table_text(n) + "table header too short for its " + std::to_string(column_count) +
                               " columns");
    // Four ascending offsets split the row into groups of cells. The last two matter most later:
    // m_offsets[2] is where the existence bitmap starts and m_offsets[3] is where the row ends.
    for (std::size_t i = 0; i < m_offsets.size(); ++i)
        m_offsets[i] = read_u16(header, 2 + 2 * i);
    // The row id fills the first four bytes, and each group of cells ends
    // where the next begins.
    if (!std::is_sorted(m_offsets.begin(), m_offsets.end()) || m_offsets[3] < 4)
        throw database_corrupt(table_text(n) + "row offsets out of order or row shorter than its id");
    // The bitmap is the last group of the row. Offsets 20 and 22 leave 2 bytes, hence 16 bits, and
    // a column may use bits 0 to 15.
    const std::size_t existence_bits = 8 * static_cast<std::size_t>(m_offsets[3] - m_offsets[2]);
    for (std::size_t i = 0; i < column_count; ++i) {
        const std::size_t at = table_header_size + column_description_size * i;
        column_description c;
        c.type = read_u16(header, at);
        c.id = read_u16(header, at + 2);
        c.offset = read_u16(header, at + 4);
        c.size = read_u8(header, at + 6);
        c.bit = read_u8(header, at + 7);
        // A cell may end exactly at the row's end: in a 22-byte row, 4 bytes at offset 18 fit and
        // at 19 they do not. The bit test keeps row_has inside the row as well.
        if (c.offset + static_cast<std::size_t>(c.size) > row_size() || c.bit >= existence_bits)
            throw database_corrupt(table_text(n) + "column " + std::to_string(c.id) + " lies outside the row");
        // Keyed by property id, so a later descriptor with the same id replaces the earlier one.
        m_columns[c.id] = c;
    }
    m_row_index = open_bth<std::uint32_t, T>(m_heap, read_u32(header, 10));
    const std::uint32_t rows = read_u32(header, 14);
    // No rows were ever stored. This must come before the heap test, which 0 would also pass;
    // m_rows stays empty and row_count gives 0.
    if (rows == 0)
        return;
    if (hnid_is_heap_id(rows)) {
        // A matrix held in the heap is copied whole, and m_rows_node stays unset, which is how the
        // readers tell the two forms apart.
        m_rows = m_heap->read(rows);
        return;
    }
    m_rows_node = n.lookup(rows);
    m_matrix = m_rows_node->get_data_block();
    m_matrix_blocks = matrix_block_count(m_matrix);
    db_context &db = *n.get_db();
    // The first block must hold at least one row, or m_rows_per_block would be 0 and read_row
    // would divide by it.
    if (m_matrix_blocks == 0 || matrix_block_size(db, m_matrix, 0) < row_size())
        throw database_corrupt(table_text(n) + "row matrix block shorter than one row");
    // Rows do not cross blocks, so the bytes after a block's last whole row are left out. A
    // 8176-byte block of 100-byte rows holds 81 rows. Each block but the last is counted like the
    // first: with 3 blocks and 250 bytes in the last, the table has 81 * 2 + 2 = 164 rows.
    m_rows_per_block = matrix_block_size(db, m_matrix, 0) / row_size();
    m_row_count =
        m_rows_per_block * (m_matrix_blocks - 1) + matrix_block_size(db, m_matrix, m_matrix_blocks - 1) / row_size();
}

template <typename T>
std::size_t basic_table<T>::rows_per_block() const {
    return m_rows_per_block;
}

template <typename T>
std::size_t basic_table<T>::row_count() const {
    // The constructor refuses rows shorter than 4 bytes, so the division is by a nonzero size. A
    // partial row at the end is not counted.
    if (!m_rows_node)
        return m_rows.size() / row_size();
    return m_row_count;
}

template <typename T>
void basic_table<T>::read_row(std::size_t row, std::size_t offset, std::span<std::uint8_t> out) const {
    // This test also keeps the block number computed below within the matrix.
    if (row >= row_count())
        throw std::out_of_range("row >= size()");
    // Callers stay inside the row: offsets and sizes were checked on opening.
    if (!m_rows_node) {
        std::copy_n(m_rows.begin() + static_cast<std::ptrdiff_t>(row * row_size() + offset), out.size(), out.begin());
        return;
    }
    const std::size_t per_block = rows_per_block();
    // With 81 rows of 100 bytes per block, row 163 is in block 2 as its row 1, so the read starts
    // at 100 plus the offset in the row.
    const auto block = static_cast<unsigned>(row / per_block);
    if (m_matrix->get_page(block)->read(out, row_size() * (row % per_block) + offset) != out.size())
        throw database_corrupt(table_text(node_of()) + "row " + std::to_string(row) + " runs past its block");
}

template <typename T>
const column_description &basic_table<T>::column(prop_id id) const {
    const auto found = m_columns.find(id);
    if (found == m_columns.end())
        throw key_not_found<prop_id>(id);
    return found->second;
}

template <typename T>
bool basic_table<T>::row_has(std::size_t row, prop_id id) const {
    const auto found = m_columns.find(id);
    // An unknown column counts as an absent cell and is not an error here, unlike in column().
    if (found == m_columns.end())
        return false;
    const std::uint8_t bit = found->second.bit;
    std::uint8_t byte = 0;
    read_row(row, m_offsets[2] + bit / 8u, std::span<std::uint8_t>(&byte, 1));
    // Bits are numbered from the high end of each byte: bit 10 is in byte 1 under mask 0x80 >> 2 =
    // 0x20.
    return (byte & (0x80u >> (bit % 8u))) != 0;
}

template <typename T>
std::uint64_t basic_table<T>::cell_value(std::size_t row, prop_id id) const {
    // A row has room for each column's cell whether or not it is set, so the existence bit has to
    // be asked before the bytes mean anything. An unknown column stops here too, and the lookup
    // below then succeeds.
    if (!row_has(row, id))
        throw key_not_found<prop_id>(id);
    const column_description &c = column(id);
    // The accepted sizes also keep the read within the 8-byte buffer. Shorter cells come back
    // zero-extended.
    if (c.size != 1 && c.size != 2 && c.size != 4 && c.size != 8)
        throw database_corrupt("get_cell_value: invalid cell size");
    std::uint8_t bytes[8] = {};
    read_row(row, c.offset, std::span<std::uint8_t>(bytes, c.size));
    return read_le(bytes, 0, c.size);
}

template <typename T>
std::vector<std::uint8_t> basic_table<T>::cell_bytes(std::size_t row, prop_id id) const {
    // For a variable-size column the cell holds an HNID, resolved against the table node's own
    // heap and subnodes.
    return hnid_bytes(m_heap, static_cast<std::uint32_t>(cell_value(row, id)));
}

template <typename T>
hnid_stream_device basic_table<T>::open_cell_stream(std::size_t row, prop_id id) const {
    const auto hnid = static_cast<std::uint32_t>(cell_value(row, id));
    if (hnid_is_heap_id(hnid))
        return m_heap->open_stream(hnid);
    // The lookup goes through the table's node, since that is where the subnodes of its cells
    // hang.
    return hnid_stream_device(0, node_of().lookup(hnid));
}

template <typename T>
std::size_t basic_table<T>::cell_size(std::size_t row, prop_id id) const {
    const auto hnid = static_cast<std::uint32_t>(cell_value(row, id));
    if (hnid_is_heap_id(hnid))
        return m_heap->size(hnid);
    return static_cast<std::size_t>(node_of().lookup(hnid).size());
}

template <typename T>
std::vector<prop_id> basic_table<T>::columns() const {
    std::vector<prop_id> ids;
    ids.reserve(m_columns.size());
    for (const auto &[id, c] : m_columns)
        ids.push_back(id);
    return ids;
}

template <typename T>
prop_type basic_table<T>::column_type(prop_id id) const {
    return column(id).type;
}

template <typename T>
std::uint32_t basic_table<T>::row_id(std::size_t row) const {
    std::uint8_t bytes[4] = {};
    // The constructor has made sure that a row is at least these 4 bytes long.
    read_row(row, 0, bytes);
    return read_u32(bytes, 0);
}

template <typename T>
std::size_t basic_table<T>::find_row(std::uint32_t id) const {
    // The index maps a row id to a row number stored as T; an id it does not hold raises from the
    // lookup.
    return static_cast<std::size_t>(m_row_index->lookup(id));
}

// The member templates are defined in this source file, so both widths that open_table can choose
// are instantiated here for other files to link against.
template class basic_table<std::uint16_t>;
template class basic_table<std::uint32_t>;

// With no rows to offer, these members raise key_not_found. Those that take a row report the row
// number as the missing key, even where a column is given too; column_type reports the column.
std::size_t empty_table::find_row(std::uint32_t id) const { throw key_not_found<std::uint32_t>(id); }
const node &empty_table::node_of() const { throw key_not_found<std::uint32_t>(0); }
std::uint64_t empty_table::cell_value(std::size_t row, prop_id) const {
    throw key_not_found<std::uint32_t>(static_cast<std::uint32_t>(row));
}
std::vector<std::uint8_t> empty_table::cell_bytes(std::size_t row, prop_id) const {
    throw key_not_found<std::uint32_t>(static_cast<std::uint32_t>(row));
}
hnid_stream_device empty_table::open_cell_stream(std::size_t row, prop_id) const {
    throw key_not_found<std::uint32_t>(static_cast<std::uint32_t>(row));
}
std::size_t empty_table::cell_size(std::size_t row, prop_id) const {
    throw key_not_found<std::uint32_t>(static_cast<std::uint32_t>(row));
}
prop_type empty_table::column_type(prop_id column) const { throw key_not_found<prop_id>(column); }
std::uint32_t empty_table::row_id(std::size_t row) const {
    throw key_not_found<std::uint32_t>(static_cast<std::uint32_t>(row));
}
bool empty_table::row_has(std::size_t row, prop_id) const {
    throw key_not_found<std::uint32_t>(static_cast<std::uint32_t>(row));
}

// Finds the width of the row index's entries before building the table, because that width is a
// template argument of basic_table. The gust table is turned away by its node id before its heap
// is opened.
std::shared_ptr<table_impl> open_table(const node &n) {
    if (n.get_id() == gust_table_node)
        throw not_implemented("gust table");
    // This heap serves only to look at the headers; the table built below opens its own from the
    // node.
    heap_impl heap(n);
    const std::vector<std::uint8_t> info = heap.read(heap.get_root_id());
    // The signature has to hold before offset 10 of the allocation can be read as the id of the
    // row index.
    check_table_signature(n, info);
    std::uint8_t tree_header[bth_header_size] = {};
    heap.read(std::span<std::uint8_t>(tree_header), read_u32(info, 10), 0);
    // Entries of 4 bytes mean 32-bit row numbers; any other size takes the 16-bit form, whose own
    // opening of the tree follows.
    if (parse_bth_header(tree_header).entry_size == 4)
        return std::make_shared<basic_table<std::uint32_t>>(n);
    return std::make_shared<basic_table<std::uint16_t>>(n);
}

std::vector<prop_id> const_table_row::list_props() const {
    std::vector<prop_id> ids;
    // Columns belong to the table, but a row may leave cells unset. Only ids whose existence bit
    // is set are listed, so cell_value does not raise key_not_found for them.
    for (prop_id id : m_table->columns())
        if (m_table->row_has(m_row, id))
            ids.push_back(id);
    return ids;
}

} // namespace fairport
