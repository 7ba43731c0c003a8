// Property contexts and the named-property map of a fuzz run.
#include "connectors/pst/pstfile/fuzz/walk_properties.h"

#include <exception>
#include <memory>
#include <vector>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/name_id_map.h"
#include "connectors/pst/pstfile/property_bag.h"
#include "connectors/pst/pstfile/table.h"

namespace fairport::fuzz {

namespace {

// Bounds that keep one run short on a damaged file.
constexpr int max_nodes = 500;
constexpr int max_subnodes = 64;
constexpr std::size_t max_props = 1000;
// 1 MiB; a value of exactly this size is still read.
constexpr std::size_t max_value_size = 1 << 20;
constexpr std::uint32_t max_entries = 4096;
constexpr std::size_t max_rows = 2000;

// Runs `read`; a library exception ends that read only.
template <typename Read>
void attempt(Read read) {
    // Catches what derives from std::exception; anything else leaves the run and shows up as a
    // failure.
    try {
        read();
    } catch (const std::exception &) {
    }
}

} // namespace

// Each reader has an attempt of its own, so one that rejects the property's type does not keep the
// others from running. The result counts properties that got past the size check, whether or not
// their readers succeeded.
int walk_property_object(const const_property_object &bag) {
    std::vector<prop_id> ids;
    // When the listing throws, ids stays empty and the result is 0.
    attempt([&] { ids = bag.list_props(); });
    int read = 0;
    for (std::size_t i = 0; i < ids.size() && i < max_props; ++i) {
        const prop_id id = ids[i];
        attempt([&] { (void)bag.type_of(id); });
        attempt([&] { (void)(bag.value_1(id) + bag.value_2(id) + bag.value_4(id)); });
        // Starts one above the limit: if value_size throws, the property is passed over as too
        // large and not counted.
        std::size_t size = max_value_size + 1;
        attempt([&] { size = bag.value_size(id); });
        if (size > max_value_size)
            continue;
        attempt([&] { (void)bag.value_8(id); });
        attempt([&] { (void)bag.value_bytes(id); });
        attempt([&] { (void)bag.read_text(id); });
        attempt([&] { (void)bag.read_multi(id); });
        attempt([&] {
            hnid_stream_device stream = bag.open_value_stream(id);
            char buffer[4096];
            while (stream.read(buffer, sizeof buffer) > 0) {
            }
            // After the read to the end, moves back to read the tail once more, which exercises
            // seeking on a finished stream.
            stream.seek(-5, std::ios_base::end);
            (void)stream.read(buffer, sizeof buffer);
        });
        ++read;
    }
    return read;
}

namespace {

// The node as a table context: each column's type, each row found again
// by its id and read as a property object.
int walk_table(const node &n) {
    // Not wrapped here: a node that is no table throws to the caller's attempt, which then adds
    // nothing.
    const std::shared_ptr<table_impl> table = open_table(n);
    for (prop_id id : table->columns())
        attempt([&] { (void)table->column_type(id); });
    int read = 0;
    const std::size_t rows = table->row_count();
    for (std::size_t row = 0; row < rows && row < max_rows; ++row) {
        const const_table_row r(row, table);
        // The row's own id goes back through the row index; the position found is not compared
        // with row.
        attempt([&] { (void)table->find_row(r.get_row_id()); });
        attempt([&] { read += walk_property_object(r); });
    }
    return read;
}

// The node as a property context or a table, then its subnodes
// (attachments and embedded messages keep theirs there, and messages their
// attachment and recipient tables).
int walk_node(const node &n) {
    int read = 0;
    // The node's type is not checked first, so both forms are tried, and one that throws leaves
    // the count as it was.
    attempt([&] { read += walk_property_object(property_bag(n)); });
    attempt([&] { read += walk_table(n); });
    attempt([&] {
        btree_iterator<node_id, subnode_info> it;
        n.get_subnode_block()->first(it);
        for (int count = 0; !it.at_end() && count < max_subnodes; ++count, it.advance())
            attempt([&] {
                // Subnodes of sub are not visited, which keeps the walk one level deep even if a
                // subnode names its own tree.
                const node sub = n.lookup(it.key());
                attempt([&] { read += walk_property_object(property_bag(sub)); });
                attempt([&] { read += walk_table(sub); });
            });
    });
    return read;
}

void walk_name_map(const std::shared_ptr<db_context> &db) {
    // A map that cannot be opened ends the function here, through the caller's attempt.
    const name_id_map map(db);
    for (std::uint32_t index = 0; index < max_entries; ++index) {
        named_prop name;
        try {
            name = map.entry_at(index);
        } catch (const database_corrupt &) {
            // This handler must stand before the general one, since database_corrupt is also a
            // std::exception; otherwise a short map would run through all 4096 indexes.
            break; // past the entry stream (or a damaged entry)
        } catch (const std::exception &) {
            continue;
        }
        attempt([&] { (void)map.lookup(name); });
    }
    // These lookups run even when no entry could be read, and so also cover names the map may
    // lack.
    for (const named_prop &name :
         {named_prop::numeric(ps_mapi, 0x0037), named_prop::numeric(psetid_address, 0x8083),
          named_prop::numeric(psetid_appointment, 0x820D), named_prop::string(ps_public_strings, u"Keywords"),
          named_prop::numeric(make_guid(0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}), 1)})
        attempt([&] { (void)map.lookup(name); });
}

} // namespace

int walk_properties_input(const std::uint8_t *data, std::size_t size) {
    // The reader factory shares ownership of this copy, so the bytes outlive any single reader and
    // do not depend on the caller's buffer.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::shared_ptr<db_context> db;
    try {
        db =
            open_database([bytes]() -> std::unique_ptr<byte_reader> { return std::make_unique<memory_reader>(bytes); });
    } catch (const std::exception &) {
        return 0;
    }
    int read = 0;
    attempt([&] {
        btree_iterator<node_id, node_info> it;
        db->read_nbt_root()->first(it);
        for (int count = 0; !it.at_end() && count < max_nodes; ++count, it.advance())
            attempt([&] { read += walk_node(db->open_node(it.key())); });
    });
    // Separate from the node walk, so the map is read even when the node B-tree fails.
    attempt([&] { walk_name_map(db); });
    return read;
}

} // namespace fairport::fuzz
