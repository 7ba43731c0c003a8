// The value readers of the property interface.
#include "connectors/pst/pstfile/property_object.h"

#include <stdexcept>
#include <string>

#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"
#include "connectors/pst/pstfile/windows_1252.h"

namespace fairport {

// Turns raw property bytes into text and into the items of multi-valued values. The member readers
// fetch their bytes through the virtual value_bytes, so one implementation serves each class
// behind the interface. Text decoding chooses its encoding from the type word alone, and
// read_multi checks the whole offset table before it cuts out an item.
std::u16string decode_text(prop_type type, const std::vector<std::uint8_t> &bytes) {
    std::u16string text;
    if (type == prop_type_string8) {
        text.reserve(bytes.size());
        for (std::uint8_t b : bytes)
            text.push_back(windows_1252_to_unicode(b));
        return text;
    }
    text.reserve(bytes.size() / 2);
    // Units are copied one by one, low byte first, so 3D D8 gives 0xD83D and a surrogate pair
    // stays two units.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2)
        text.push_back(static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8));
    return text;
}

std::u16string const_property_object::read_text(prop_id id) const { return decode_text(type_of(id), value_bytes(id)); }

std::vector<std::vector<std::uint8_t>> const_property_object::read_multi(prop_id id) const {
    const std::vector<std::uint8_t> bytes = value_bytes(id);
    if (bytes.size() < 4)
        throw std::length_error("multi-valued property too short");
    // Held in 64 bits so that 4 + 4 * count cannot wrap: a count of 0x40000000 would come to just
    // 4 in 32 bits and pass the length test.
    const std::uint64_t count = read_u32(bytes, 0);
    if (bytes.size() < 4 + 4 * count)
        throw std::length_error("multi-valued property too short");
    std::vector<std::uint32_t> offsets(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        offsets[i] = read_u32(bytes, 4 + 4 * i);
        // Equal neighbours are allowed and give an empty item.
        if (i > 0 && offsets[i] < offsets[i - 1])
            throw std::length_error("multi-valued property offsets inconsistent");
        // An offset past the value would make an item that runs outside it.
        if (offsets[i] > bytes.size())
            throw database_corrupt("multi-valued property item " + std::to_string(i) + " starts at " +
                                   std::to_string(offsets[i]) + ", past the " + std::to_string(bytes.size()) +
                                   "-byte value");
    }
    std::vector<std::vector<std::uint8_t>> items;
    items.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // In a 20-byte value with offsets 12 and 15, item 0 is bytes 12 to 14 and item 1 runs from
        // 15 to the end.
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
        items.emplace_back(bytes.begin() + offsets[i], bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return items;
}

} // namespace fairport
