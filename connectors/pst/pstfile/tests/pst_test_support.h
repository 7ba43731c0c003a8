// Helpers of the PST/OST file library's tests: files written by the test
// generator (connectors/pst/tests/pst_generator.py) with the manifest of
// what they hold, the shared fixture stores, and readers that count or fail
// their reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/byte_reader.h"
#include "connectors/pst/pstfile/database.h"
#include "tests/support/test_support.h"

namespace fairport::test {

struct generated_block {
    block_id bid = 0;
    ulonglong offset = 0;
    unsigned cb = 0;
    unsigned inflated = 0;
    unsigned refs = 0;
    std::vector<std::uint8_t> data; // as written, before encoding and compression
};

struct generated_node {
    node_id nid = 0;
    block_id data = 0;
    block_id sub = 0;
    node_id parent = 0;
};

// A file the generator wrote, with its manifest.
struct generated_file {
    std::string path;
    std::string layout;
    int crypt = 0;
    ulonglong eof = 0;
    std::vector<generated_block> blocks;
    std::vector<generated_node> nodes;
    std::map<std::string, std::vector<std::string>> other; // manifest lines of further kinds, by kind
    const generated_block &block(block_id bid) const;
};

// Runs the generator with the JSON `recipe` and writes `dir`/`name`. Fails the
// current test (and returns an empty path) when the generator fails.
generated_file generate_file(const qp::test::TempDir &dir, const std::string &name, const std::string &recipe);

// Opens a file through the library.
std::shared_ptr<db_context> open_file(const std::string &path);

// The PST and OST stores of the shared fixtures, the compressed ones
// unpacked into `dir`; empty when the fixtures are absent.
std::vector<std::string> fixture_stores(const qp::test::TempDir &dir);

// A reader that counts the reads passed to the reader below it.
class counting_reader : public byte_reader {
public:
    counting_reader(std::unique_ptr<byte_reader> inner, std::shared_ptr<int> count)
        : m_inner(std::move(inner)), m_count(std::move(count)) {}
    void read(ulonglong offset, std::span<std::uint8_t> out) override {
        ++*m_count;
        m_inner->read(offset, out);
    }

private:
    std::unique_ptr<byte_reader> m_inner;
    std::shared_ptr<int> m_count;
};

// A reader whose `fail_at`-th read (counting from 1, over every reader made
// with the same counter) fails as a short read would.
class failing_reader : public byte_reader {
public:
    failing_reader(std::unique_ptr<byte_reader> inner, std::shared_ptr<int> count, int fail_at)
        : m_inner(std::move(inner)), m_count(std::move(count)), m_fail_at(fail_at) {}
    void read(ulonglong offset, std::span<std::uint8_t> out) override {
        if (++*m_count == m_fail_at)
            throw std::out_of_range("fread failed");
        m_inner->read(offset, out);
    }

private:
    std::unique_ptr<byte_reader> m_inner;
    std::shared_ptr<int> m_count;
    int m_fail_at;
};

// What running `action` ends in: "ok", or the library exception's kind and
// text ("crc_fail: header dwCRCPartial failure", "out_of_range: fread failed").
std::string outcome_of(const std::function<void()> &action);

// Reads the node's data whole and page by page, expecting the pages in
// order to make up the whole; walks its subnode tree (whose keys must
// ascend) and checks each subnode the same way, `depth` levels down.
// Returns the whole data; failures are test failures naming the node.
std::vector<std::uint8_t> read_node_checked(const node &n, int depth = 4);

// The bytes of a file, shared by memory readers.
std::shared_ptr<const std::vector<std::uint8_t>> file_bytes(const std::string &path);

} // namespace fairport::test
