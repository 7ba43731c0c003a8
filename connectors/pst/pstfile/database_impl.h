// The database of one open PST or OST file in one of its three layouts:
// database_impl<unsigned int,0> (ANSI), <unsigned long long,0> (Unicode) and
// <unsigned long long,1> (4 KB-page OST). The layouts differ only in data
// (layout.h), so the work is done once in database_file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/block_cache.h"
#include "connectors/pst/pstfile/database.h"

namespace fairport {

class database_file : public db_context {
public:
    // Reads and checks the header through `reader` (see check_header).
    database_file(std::unique_ptr<byte_reader> reader, const layout &l);

    bool is_client_version_19() const override;
    bool uses_4k_pages() const override;
    node_info lookup_node_info(node_id nid) override;
    block_info lookup_block_info(block_id bid) override;
    std::shared_ptr<bbt_page> read_bbt_root() override;
    std::shared_ptr<nbt_page> read_nbt_root() override;
    std::shared_ptr<bbt_page> read_bbt_page(const page_ref &ref) override;
    std::shared_ptr<nbt_page> read_nbt_page(const page_ref &ref) override;
    std::shared_ptr<nbt_leaf_page> read_nbt_leaf_page(const page_ref &ref) override;
    std::shared_ptr<bbt_leaf_page> read_bbt_leaf_page(const page_ref &ref) override;
    std::shared_ptr<nbt_nonleaf_page> read_nbt_nonleaf_page(const page_ref &ref) override;
    std::shared_ptr<bbt_nonleaf_page> read_bbt_nonleaf_page(const page_ref &ref) override;
    std::vector<std::uint8_t> read_block_data(const block_info &info) override;
    const layout &get_layout() const override { return m_layout; }
    const header_values &get_header_values() const override { return m_values; }

    // The bytes of one page after its location and trailer checks.
    std::vector<std::uint8_t> read_page_data(const page_ref &ref);

private:
    const layout &m_layout;
    std::unique_ptr<byte_reader> m_file;
    std::vector<std::uint8_t> m_header;
    header_values m_values;
    std::shared_ptr<bbt_page> m_bbt_root;
    std::shared_ptr<nbt_page> m_nbt_root;
    // Blocks that passed their checks, decoded (1 MiB at most).
    block_cache m_blocks{std::size_t{1} << 20};
};

template <typename T, int FourK>
class database_impl final : public database_file {
public:
    // Raises std::runtime_error "fopen failed" when the file cannot be opened.
    explicit database_impl(const std::wstring &filename);
    explicit database_impl(std::unique_ptr<byte_reader> reader)
        : database_file(std::move(reader), layout_of<T, FourK>()) {}
};

using ansi_database = database_impl<unsigned int, 0>;
using unicode_database = database_impl<unsigned long long, 0>;
using ost4k_database = database_impl<unsigned long long, 1>;

// The 8-bit path of a wide file name: the low 8 bits of each character.
std::string narrow_file_name(const std::wstring &filename);

template <typename T, int FourK>
database_impl<T, FourK>::database_impl(const std::wstring &filename)
    : database_file(std::make_unique<file_reader>(narrow_file_name(filename)), layout_of<T, FourK>()) {}

} // namespace fairport
