// Opening a database, its header, its two B-tree roots and its page and
// block reads.
#include "connectors/pst/pstfile/database_impl.h"

#include "connectors/pst/pstfile/block_format.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/page_format.h"

namespace fairport {

// Opens a database by building one object per candidate layout until a header is accepted, then
// serves tree lookups, pages and blocks from it. A lookup starts at a root page that is read on
// first use and kept. Each page passes a location check, a trailer check and a type check before
// its entries are parsed into a leaf or non-leaf object. Pages are given shared_from_this(), so a
// shared_ptr must already own the database when the first page is read. Block reads bypass the
// trees: they take a finished block_info and go through the block cache.
std::string narrow_file_name(const std::wstring &filename) {
    std::string narrow;
    narrow.reserve(filename.size());
    for (wchar_t c : filename)
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    return narrow;
}

database_file::database_file(std::unique_ptr<byte_reader> reader, const layout &l)
    : m_layout(l), m_file(std::move(reader)), m_header(l.header_size) {
    // The read fills the whole buffer, whose size comes from the layout being tried. Values are
    // extracted only after the check, so a rejected header never reaches m_values.
    m_file->read(0, m_header);
    check_header(m_header, m_layout);
    m_values = read_header_values(m_header, m_layout);
}

bool database_file::is_client_version_19() const { return m_values.wVerClient == 19; }

bool database_file::uses_4k_pages() const { return m_layout.four_k_pages; }

node_info database_file::lookup_node_info(node_id nid) { return read_nbt_root()->lookup(nid); }

block_info database_file::lookup_block_info(block_id bid) {
    // The test sees the BID before bit 0 is cleared: BID 1 is not answered here but searched in
    // the tree as 0.
    if (bid == 0)
        return block_info{};
    // Entries are searched with bit 0 clear, so 0x25 finds the entry of 0x24.
    return read_bbt_root()->lookup(bid & ~block_id{1});
}

std::shared_ptr<bbt_page> database_file::read_bbt_root() {
    // The member is set only when the read succeeds; after an exception it stays null and the next
    // call reads again.
    if (!m_bbt_root)
        m_bbt_root = read_bbt_page(m_values.bbt_root);
    return m_bbt_root;
}

std::shared_ptr<nbt_page> database_file::read_nbt_root() {
    if (!m_nbt_root)
        m_nbt_root = read_nbt_page(m_values.nbt_root);
    return m_nbt_root;
}

std::vector<std::uint8_t> database_file::read_page_data(const page_ref &ref) {
    const ulonglong size = m_layout.page_size;
    // Subtracting instead of adding keeps a huge ib from wrapping round, and the first test keeps
    // the subtraction from going below zero. With file_eof 10000 and 512-byte pages, ib 9488
    // passes and 9489 fails.
    if (ref.ib > m_values.file_eof || size > m_values.file_eof - ref.ib)
        throw unexpected_page("nonsensical page location; past eof");
    std::vector<std::uint8_t> bytes(size);
    m_file->read(ref.ib, bytes);
    check_page_trailer(bytes, ref, m_layout);
    return bytes;
}

namespace {

// The texts of a page of the wrong tree or kind.
void require_page(const std::vector<std::uint8_t> &bytes, const layout &l, std::uint8_t ptype, int level_wanted) {
    // Level 0 wanted rejects every other level, a positive one rejects only level 0 (so
    // nonleaf_level also accepts a page of level 3), and a negative one accepts both kinds.
    const bool wrong_kind =
        level_wanted == 0 ? page_level(bytes, l) != 0 : level_wanted > 0 && page_level(bytes, l) == 0;
    if (page_type(bytes, l) != ptype || wrong_kind)
        throw unexpected_page(ptype == ptype_bbt ? "page_type != page_type_bbt" : "page_type != page_type_nbt");
}

constexpr int any_level = -1;
constexpr int leaf_level = 0;
constexpr int nonleaf_level = 1;

} // namespace

std::shared_ptr<bbt_page> database_file::read_bbt_page(const page_ref &ref) {
    const auto bytes = read_page_data(ref);
    require_page(bytes, m_layout, ptype_bbt, any_level);
    const std::uint8_t level = page_level(bytes, m_layout);
    // The page's own level picks the class, so callers walking down need not know the depth of the
    // tree.
    if (level == 0)
        return std::make_shared<bbt_leaf_page>(shared_from_this(), ref, parse_bbt_leaf_entries(bytes, m_layout));
    return std::make_shared<bbt_nonleaf_page>(shared_from_this(), ref, level,
                                              parse_bbt_nonleaf_entries(bytes, m_layout));
}

std::shared_ptr<nbt_page> database_file::read_nbt_page(const page_ref &ref) {
    const auto bytes = read_page_data(ref);
    require_page(bytes, m_layout, ptype_nbt, any_level);
    const std::uint8_t level = page_level(bytes, m_layout);
    if (level == 0)
        return std::make_shared<nbt_leaf_page>(shared_from_this(), ref, parse_nbt_leaf_entries(bytes, m_layout));
    return std::make_shared<nbt_nonleaf_page>(shared_from_this(), ref, level,
                                              parse_nbt_nonleaf_entries(bytes, m_layout));
}

std::shared_ptr<nbt_leaf_page> database_file::read_nbt_leaf_page(const page_ref &ref) {
    const auto bytes = read_page_data(ref);
    require_page(bytes, m_layout, ptype_nbt, leaf_level);
    return std::make_shared<nbt_leaf_page>(shared_from_this(), ref, parse_nbt_leaf_entries(bytes, m_layout));
}

std::shared_ptr<bbt_leaf_page> database_file::read_bbt_leaf_page(const page_ref &ref) {
    const auto bytes = read_page_data(ref);
    require_page(bytes, m_layout, ptype_bbt, leaf_level);
    return std::make_shared<bbt_leaf_page>(shared_from_this(), ref, parse_bbt_leaf_entries(bytes, m_layout));
}

std::shared_ptr<nbt_nonleaf_page> database_file::read_nbt_nonleaf_page(const page_ref &ref) {
    const auto bytes = read_page_data(ref);
    require_page(bytes, m_layout, ptype_nbt, nonleaf_level);
    return std::make_shared<nbt_nonleaf_page>(shared_from_this(), ref, page_level(bytes, m_layout),
                                              parse_nbt_nonleaf_entries(bytes, m_layout));
}

std::shared_ptr<bbt_nonleaf_page> database_file::read_bbt_nonleaf_page(const page_ref &ref) {
    const auto bytes = read_page_data(ref);
    require_page(bytes, m_layout, ptype_bbt, nonleaf_level);
    return std::make_shared<bbt_nonleaf_page>(shared_from_this(), ref, page_level(bytes, m_layout),
                                              parse_bbt_nonleaf_entries(bytes, m_layout));
}

std::vector<std::uint8_t> database_file::read_block_data(const block_info &info) {
    // The kept bytes are copied out, so a caller may change its result without altering the cache.
    if (const std::vector<std::uint8_t> *kept = m_blocks.find(info))
        return *kept;
    const ulonglong stretch = block_stretch_size(info.size, m_layout);
    // Comes before the allocation and the read, both of which rely on the stretch taken from the
    // entry.
    check_block_location(info.address, stretch, m_values.file_eof, info.id);
    std::vector<std::uint8_t> bytes(stretch);
    m_file->read(info.address, bytes);
    bytes = finish_block_read(std::move(bytes), info, m_layout, m_values.crypt_method);
    m_blocks.insert(info, bytes);
    return bytes;
}

// Key and value types select the tree, which lets generic page code load a child without naming
// the reader.
template <>
std::shared_ptr<nbt_page> read_tree_page<node_id, node_info>(db_context &db, const page_ref &ref) {
    return db.read_nbt_page(ref);
}

template <>
std::shared_ptr<bbt_page> read_tree_page<block_id, block_info>(db_context &db, const page_ref &ref) {
    return db.read_bbt_page(ref);
}

namespace {

template <typename Database>
std::shared_ptr<db_context> try_layout(const reader_factory &open_reader) {
    // Each attempt owns a fresh reader; when the constructor throws, that reader is destroyed
    // before the next layout is tried.
    return std::make_shared<Database>(open_reader());
}

} // namespace

std::shared_ptr<db_context> open_database(const reader_factory &open_reader) {
    try {
        return try_layout<ansi_database>(open_reader);
    } catch (const invalid_format &) {
    }
    try {
        return try_layout<unicode_database>(open_reader);
    } catch (const invalid_format &) {
    }
    return try_layout<ost4k_database>(open_reader);
}

std::shared_ptr<db_context> open_database(const std::wstring &filename) {
    const std::string path = narrow_file_name(filename);
    // The path is captured by value and the file is opened anew on each call. A failed open raises
    // std::runtime_error, which ends the attempts at the first layout.
    return open_database([path]() -> std::unique_ptr<byte_reader> { return std::make_unique<file_reader>(path); });
}

} // namespace fairport
