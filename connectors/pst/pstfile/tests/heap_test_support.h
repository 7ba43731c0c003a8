// Helpers of the heap and BTH tests: stores written by the test generator
// and kept open for a test, allocations as hex, and the outcome of a heap
// or BTH operation as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport::test {

// A generated store, open; its files live as long as the object.
struct generated_store {
    qp::test::TempDir dir;
    generated_file file;
    std::shared_ptr<db_context> db;

    // The generator's "alloc" lines of node `nid`: HID -> hex of the bytes.
    std::map<heap_id, std::string> allocations(node_id nid) const {
        std::map<heap_id, std::string> found;
        const auto lines = file.other.find("alloc");
        if (lines == file.other.end())
            return found;
        for (const auto &line : lines->second) {
            std::istringstream in(line);
            node_id n = 0;
            heap_id hid = 0;
            std::string hex;
            in >> n >> hid >> hex;
            if (n == nid)
                found[hid] = hex;
        }
        return found;
    }
};

// Writes and opens the store of `recipe`; fails the test when the generator
// does (and returns a store without database).
inline std::unique_ptr<generated_store> generate_store(const std::string &recipe) {
    auto store = std::make_unique<generated_store>();
    store->file = generate_file(store->dir, "store.pst", recipe);
    if (!store->file.path.empty())
        store->db = open_file(store->file.path);
    return store;
}

// `count` bytes of `value` as hex.
inline std::string repeated_hex(std::size_t count, std::uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex += digits[value >> 4];
        hex += digits[value & 15];
    }
    return hex;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string hex;
    for (std::uint8_t b : bytes)
        hex += repeated_hex(1, b);
    return hex;
}

// "ok", or the exception's kind and text as outcome_of gives them, with the
// kinds that heaps and BTHs add ("length_error: index > num_allocs",
// "logic_error: invalid key size", "key_not_found<16>: 4").
inline std::string heap_outcome(const std::function<void()> &action) {
    try {
        action();
        return "ok";
    } catch (const std::length_error &e) {
        return std::string("length_error: ") + e.what();
    } catch (const key_not_found<std::uint16_t> &e) {
        return "key_not_found<16>: " + std::to_string(e.which());
    } catch (const std::out_of_range &) {
        return outcome_of([] { throw; });
    } catch (const std::logic_error &e) {
        return std::string("logic_error: ") + e.what();
    } catch (...) {
        return outcome_of([] { throw; });
    }
}

} // namespace fairport::test
