// The named-property map of a store ([MS-PST] node 0x61): how a name (a
// property-set GUID with a number or a string) becomes the store's own
// 16-bit property id, 0x8000 and above. The map is a property context whose
// properties hold the bucket count (0x0001), the GUIDs (0x0002), the 8-byte
// NAMEID entries (0x0003), the length-prefixed string names (0x0004) and the
// hash buckets (0x1000 onwards).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/guid.h"
#include "connectors/pst/pstfile/property_bag.h"

namespace fairport {

// A name: a property set and either a number or a string.
struct named_prop {
    guid set;
    bool is_string = false;
    std::uint32_t number = 0;
    std::u16string name;

    static named_prop numeric(const guid &set, std::uint32_t number) { return {set, false, number, {}}; }
    static named_prop string(const guid &set, std::u16string name) { return {set, true, 0, std::move(name)}; }
    bool operator==(const named_prop &) const = default;
};

inline constexpr node_id nid_name_id_map = 0x61;
// The first id of a named property.
inline constexpr prop_id first_named_prop_id = 0x8000;

class name_id_map {
public:
    // Opens node 0x61 of `db` as a property context and its three streams:
    // the library's errors, key_not_found<prop_id> for a missing stream.
    explicit name_id_map(const std::shared_ptr<db_context> &db);

    // The store's id of `name`; key_not_found<named_prop> when the map does
    // not hold it (an unknown GUID, a missing or empty bucket, a bucket
    // count of 0). (PS_MAPI, number below 0x8000) is its own id. Raises
    // database_corrupt when the matching entry's index lies outside the
    // entry stream or its string name outside the string stream, and the
    // errors of the layers below.
    prop_id lookup(const named_prop &name) const;
    // The name of entry `index` (the store's id 0x8000 + index). Raises
    // database_corrupt when the entry, its GUID or its string name lies
    // outside its stream.
    named_prop entry_at(std::uint32_t index) const;

    std::uint32_t get_bucket_count() const { return m_bucket_count; }

    // Reads every entry (with its GUID and string name) and every bucket
    // through to its end, so that a map cut off by a damaged file shows
    // before any item depends on it: the errors of entry_at and of the
    // layers below.
    void read_through() const;

private:
    struct nameid {
        std::uint32_t property_id = 0; // the number, the string's offset or its CRC
        bool is_string = false;
        std::uint16_t guid_index = 0;
        std::uint16_t index = 0;
    };
    static nameid parse_nameid(const std::uint8_t *bytes);
    std::uint16_t guid_index_of(const guid &set) const;
    // Fills `out` from `stream` at `offset`; database_corrupt naming `what`
    // when the stream ends before.
    static void read_at(hnid_stream_device &stream, std::uint64_t offset, std::span<std::uint8_t> out,
                        const char *what);

    property_bag m_bag;
    std::uint32_t m_bucket_count = 0;
    mutable hnid_stream_device m_entries;
    mutable hnid_stream_device m_guids;
    mutable hnid_stream_device m_strings;
    std::uint64_t m_entries_size = 0;
    std::uint64_t m_guids_size = 0;
    std::uint64_t m_strings_size = 0;
};

} // namespace fairport
