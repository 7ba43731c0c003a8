// BTHHEADER.
#include "connectors/pst/pstfile/bth.h"

namespace fairport {

// Reads the fixed 8-byte header of a BTH field by field, leaving the checks of signature and sizes
// to open_bth, and instantiates the leaf and index nodes for the three key and value pairs in use.
bth_header parse_bth_header(std::span<const std::uint8_t> bytes) {
    bth_header h;
    h.type = read_u8(bytes, 0);
    h.key_size = read_u8(bytes, 1);
    h.entry_size = read_u8(bytes, 2);
    h.levels = read_u8(bytes, 3);
    h.root = read_u32(bytes, 4);
    return h;
}

template class bth_leaf_node<std::uint16_t, disk::prop_entry>;
template class bth_nonleaf_node<std::uint16_t, disk::prop_entry>;
template class bth_leaf_node<std::uint32_t, std::uint32_t>;
template class bth_nonleaf_node<std::uint32_t, std::uint32_t>;
template class bth_leaf_node<std::uint32_t, std::uint16_t>;
template class bth_nonleaf_node<std::uint32_t, std::uint16_t>;

} // namespace fairport
