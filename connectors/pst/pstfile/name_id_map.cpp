// The named-property map.
#include "connectors/pst/pstfile/name_id_map.h"

#include <algorithm>
#include <ios>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/crc.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

namespace {

// Translates names to store ids and back. lookup turns the property set into a GUID index, hashes
// it with the number or the string's CRC to choose a bucket, and scans that bucket's records for a
// match; entry_at goes the other way, from an entry index to its set and name, and also settles
// string matches for lookup. Reads of the three shared streams go through read_at, which moves
// their positions even in const methods, so calls on one map must not overlap.
constexpr prop_id prop_bucket_count = 0x0001;
constexpr prop_id prop_guid_stream = 0x0002;
constexpr prop_id prop_entry_stream = 0x0003;
constexpr prop_id prop_string_stream = 0x0004;
constexpr prop_id prop_first_bucket = 0x1000;
constexpr std::size_t nameid_size = 8;
constexpr std::size_t guid_size = 16;
// GUID indexes 0 to 2 are fixed; the GUID stream starts at index 3.
constexpr std::uint16_t first_stream_guid_index = 3;

} // namespace

// The bag is declared first and so is initialised first, which the other initialisers need because
// they read from it. The stream sizes are kept for the range checks made before reads.
name_id_map::name_id_map(const std::shared_ptr<db_context> &db)
    : m_bag(db->open_node(nid_name_id_map)), m_bucket_count(m_bag.value_4(prop_bucket_count)),
      m_entries(m_bag.open_value_stream(prop_entry_stream)), m_guids(m_bag.open_value_stream(prop_guid_stream)),
      m_strings(m_bag.open_value_stream(prop_string_stream)), m_entries_size(m_bag.value_size(prop_entry_stream)),
      m_guids_size(m_bag.value_size(prop_guid_stream)), m_strings_size(m_bag.value_size(prop_string_stream)) {}

void name_id_map::read_at(hnid_stream_device &stream, std::uint64_t offset, std::span<std::uint8_t> out,
                          const char *what) {
    // Seeking from the beginning makes each call independent of where the previous read left the
    // shared stream.
    stream.seek(static_cast<boost::iostreams::stream_offset>(offset), std::ios_base::beg);
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked, so the loop continues after the part already
    // received; a count of zero or less means the stream ended early.
    while (got < out.size()) {
        const std::streamsize n =
            stream.read(reinterpret_cast<char *>(out.data() + got), static_cast<std::streamsize>(out.size() - got));
        if (n <= 0)
            throw database_corrupt(std::string("named-property map: ") + what + " at " + std::to_string(offset) +
                                   " runs past the end of its stream");
        got += static_cast<std::size_t>(n);
    }
}

name_id_map::nameid name_id_map::parse_nameid(const std::uint8_t *bytes) {
    const std::span<const std::uint8_t> b(bytes, nameid_size);
    // The low bit of this field is the string flag and the upper 15 bits are the GUID index:
    // 0x0007 means a string name in the set with index 3.
    const std::uint16_t guid_and_kind = read_u16(b, 4);
    return {read_u32(b, 0), (guid_and_kind & 1) != 0, static_cast<std::uint16_t>(guid_and_kind >> 1), read_u16(b, 6)};
}

std::uint16_t name_id_map::guid_index_of(const guid &set) const {
    if (set == guid_null)
        return 0;
    if (set == ps_mapi)
        return 1;
    if (set == ps_public_strings)
        return 2;
    // The index is 15 bits wide: GUIDs past it cannot be named by an entry.
    const std::uint64_t count = std::min<std::uint64_t>(m_guids_size / guid_size, 0x7FFF - first_stream_guid_index);
    std::uint8_t stored[guid_size];
    // A 48-byte stream holds three GUIDs with indexes 3 to 5, so a match at k = 1 is read from
    // offset 16 and returns 4. The first of several equal GUIDs wins.
    for (std::uint64_t k = 0; k < count; ++k) {
        read_at(m_guids, k * guid_size, stored, "GUID");
        if (std::equal(set.bytes.begin(), set.bytes.end(), stored))
            return static_cast<std::uint16_t>(k + first_stream_guid_index);
    }
    throw key_not_found<guid>(set);
}

named_prop name_id_map::entry_at(std::uint32_t index) const {
    std::uint8_t bytes[nameid_size];
    // The index is widened before multiplying, because 0x20000000 * 8 would wrap to 0 in 32 bits
    // and pass the check.
    if (static_cast<std::uint64_t>(index) * nameid_size + nameid_size > m_entries_size)
        throw database_corrupt("named-property map: entry " + std::to_string(index) + " lies past the " +
                               std::to_string(m_entries_size) + "-byte entry stream");
    read_at(m_entries, static_cast<std::uint64_t>(index) * nameid_size, bytes, "entry");
    const nameid e = parse_nameid(bytes);
    named_prop name;
    if (e.guid_index == 1)
        name.set = ps_mapi;
    else if (e.guid_index == 2)
        name.set = ps_public_strings;
    else if (e.guid_index >= first_stream_guid_index) {
        // GUID index 5 gives offset (5 - 3) * 16 = 32, so the stream must hold at least 48 bytes.
        // Index 0 takes none of these branches and leaves the set as default-constructed.
        const std::uint64_t at = static_cast<std::uint64_t>(e.guid_index - first_stream_guid_index) * guid_size;
        if (at + guid_size > m_guids_size)
            throw database_corrupt("named-property map: entry " + std::to_string(index) + " names GUID " +
                                   std::to_string(e.guid_index) + ", past the GUID stream");
        read_at(m_guids, at, name.set.bytes, "GUID");
    }
    name.is_string = e.is_string;
    if (!e.is_string) {
        name.number = e.property_id;
        return name;
    }
    std::uint8_t count_bytes[4];
    // For a string entry this field is a byte offset to a 4-byte length followed by the text. With
    // offset 20 and length 10, the text fills bytes 24 to 33 and the stream needs at least 34
    // bytes.
    const std::uint64_t at = e.property_id;
    if (at + 4 > m_strings_size)
        throw database_corrupt("named-property map: the name of entry " + std::to_string(index) + " starts at " +
                               std::to_string(at) + ", past the " + std::to_string(m_strings_size) +
                               "-byte string stream");
    read_at(m_strings, at, count_bytes, "name length");
    const std::uint32_t count = read_u32(count_bytes, 0);
    // The length comes from the file, so it is checked before the buffer is allocated; a damaged
    // value cannot request gigabytes.
    if (at + 4 + count > m_strings_size)
        throw database_corrupt("named-property map: the " + std::to_string(count) + "-byte name of entry " +
                               std::to_string(index) + " runs past the " + std::to_string(m_strings_size) +
                               "-byte string stream");
    std::vector<std::uint8_t> text(count);
    read_at(m_strings, at + 4, text, "name");
    name.name = decode_text(prop_type_unicode, text);
    return name;
}

prop_id name_id_map::lookup(const named_prop &name) const {
    std::uint16_t guid_index = 0;
    try {
        guid_index = guid_index_of(name.set);
    } catch (const key_not_found<guid> &) {
        // Callers look up a name, so an unknown set is reported as the whole name missing.
        throw key_not_found<named_prop>(name);
    }
    if (guid_index == 1) {
        if (!name.is_string && name.number < first_named_prop_id)
            return static_cast<prop_id>(name.number);
        throw key_not_found<named_prop>(name);
    }
    std::uint32_t key = name.number;
    if (name.is_string) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(name.name.size() * 2);
        // The CRC is taken over the UTF-16 units with the low byte first, whatever the host's byte
        // order: 'A' contributes 41 00.
        for (char16_t unit : name.name) {
            bytes.push_back(static_cast<std::uint8_t>(unit));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        key = compute_crc(bytes);
    }
    // Number 0x8503 in the set with index 3 hashes to 0x8503 ^ 6 = 0x8505, or 34053. With 251
    // buckets the remainder is 168, so the bucket is property 0x10A8.
    const std::uint32_t hash = key ^ ((static_cast<std::uint32_t>(guid_index) << 1) | (name.is_string ? 1 : 0));
    // A bucket count of 0 leaves no bucket to look in (and no remainder to
    // take); a remainder past the last 16-bit id names no property.
    if (m_bucket_count == 0)
        throw key_not_found<named_prop>(name);
    const std::uint32_t bucket = hash % m_bucket_count;
    if (bucket > 0xFFFFu - prop_first_bucket || !m_bag.has_prop(static_cast<prop_id>(prop_first_bucket + bucket)))
        throw key_not_found<named_prop>(name);
    hnid_stream_device stream = m_bag.open_value_stream(static_cast<prop_id>(prop_first_bucket + bucket));
    std::uint8_t bytes[nameid_size];
    for (std::uint64_t at = 0;; at += nameid_size) {
        std::size_t got = 0;
        while (got < nameid_size) {
            const std::streamsize n =
                stream.read(reinterpret_cast<char *>(bytes + got), static_cast<std::streamsize>(nameid_size - got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Running out of records is the ordinary way a search fails; a partial record at the end
        // counts as the end too.
        if (got < nameid_size)
            throw key_not_found<named_prop>(name);
        const nameid e = parse_nameid(bytes);
        // In a bucket record a string name is represented by its CRC, not by a string offset as in
        // the entry stream.
        if (e.property_id != key || e.is_string != name.is_string || e.guid_index != guid_index)
            continue;
        // The entry must lie in the entry stream: an index past it would
        // name an id no entry describes (or, past 0x7FFF, an ordinary id).
        if (e.index > 0x7FFF || static_cast<std::uint64_t>(e.index) * nameid_size + nameid_size > m_entries_size)
            throw database_corrupt("named-property map: bucket " + std::to_string(bucket) + " names entry " +
                                   std::to_string(e.index) + ", past the entry stream");
        // Different strings can share a CRC, so the stored text decides, and a mismatch moves on
        // to the next record.
        if (name.is_string && entry_at(e.index).name != name.name)
            continue;
        return static_cast<prop_id>(first_named_prop_id + e.index);
    }
}

void name_id_map::read_through() const {
    for (std::uint64_t index = 0; index < m_entries_size / nameid_size; ++index)
        (void)entry_at(static_cast<std::uint32_t>(index));
    // At most 0xF000 buckets fit between 0x1000 and 0xFFFF. The cap keeps the id below from
    // wrapping and bounds the loop when the stored count is huge.
    const std::uint32_t buckets = std::min<std::uint32_t>(m_bucket_count, 0xFFFFu - prop_first_bucket + 1);
    for (std::uint32_t bucket = 0; bucket < buckets; ++bucket) {
        const auto id = static_cast<prop_id>(prop_first_bucket + bucket);
        if (!m_bag.has_prop(id))
            continue;
        const std::uint64_t size = m_bag.value_size(id);
        hnid_stream_device stream = m_bag.open_value_stream(id);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        // Asking for the full declared size makes a bucket that ends early raise an error.
        read_at(stream, 0, bytes, "bucket");
    }
}

} // namespace fairport
