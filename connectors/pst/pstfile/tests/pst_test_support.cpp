// Helpers of the PST/OST file library's tests.
#include "connectors/pst/pstfile/tests/pst_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "connectors/pst/pstfile/exceptions.h"

namespace fairport::test {

namespace {

// Turns generator runs and fixture files into data the tests can compare, and library failures
// into text. generate_file runs the generator and parses its manifest line by line, using from_hex
// for block contents; tests then open the result with open_file. outcome_of maps exceptions to
// strings, and read_node_checked relies on it to walk a node's subnodes. Hex is read in whole
// pairs, so a single leftover digit is ignored.
std::vector<std::uint8_t> from_hex(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

// The reference points into `blocks` and lasts only as long as that vector is left unchanged. An
// unknown bid throws instead of returning an empty block.
const generated_block &generated_file::block(block_id bid) const {
    for (const auto &b : blocks)
        if (b.bid == bid)
            return b;
    throw std::out_of_range("no generated block " + std::to_string(bid));
}

generated_file generate_file(const qp::test::TempDir &dir, const std::string &name, const std::string &recipe) {
    generated_file file;
    const std::string manifest = dir.file(name + ".manifest");
    const auto result =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pst_generator.py",
                              dir.file(name), manifest},
                             recipe);
    // EXPECT is used because ASSERT needs a function returning void. The early return below leaves
    // `path` empty, which callers can test for.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    if (result.exitCode != 0)
        return file;
    file.path = dir.file(name);
    std::istringstream lines(qp::test::readFile(manifest));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "layout") {
            in >> file.layout;
        } else if (kind == "crypt") {
            in >> file.crypt;
        } else if (kind == "eof") {
            in >> file.eof;
        } else if (kind == "block") {
            generated_block b;
            std::string hex;
            in >> b.bid >> b.offset >> b.cb >> b.inflated >> b.refs >> hex;
            // A word of fewer than two characters gives a block without data.
            b.data = from_hex(hex);
            file.blocks.push_back(std::move(b));
        } else if (kind == "node") {
            generated_node n;
            in >> n.nid >> n.data >> n.sub >> n.parent;
            file.nodes.push_back(n);
        } else if (!kind.empty()) {
            // The rest of the line still begins with the space after the kind, which is cut off:
            // "prop 290 256" is kept as "290 256" under "prop". A line with the kind alone is kept
            // as an empty string.
            std::string rest;
            std::getline(in, rest);
            file.other[kind].push_back(rest.empty() ? rest : rest.substr(1));
        }
    }
    return file;
}

// Each char is widened on its own, so the path has to be plain ASCII.
std::shared_ptr<db_context> open_file(const std::string &path) {
    return open_database(std::wstring(path.begin(), path.end()));
}

std::vector<std::string> fixture_stores(const qp::test::TempDir &dir) {
    std::vector<std::string> stores;
    const std::string fixtures = qp::test::fixturesDir();
    if (fixtures.empty())
        return stores;
    namespace fs = std::filesystem;
    // The iterator does not descend into subdirectories, so the compressed stores in pst2john need
    // the second loop.
    for (const auto &entry : fs::directory_iterator(fixtures + "/pst")) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".pst" || ext == ".ost")
            stores.push_back(entry.path().string());
    }
    for (const auto &entry : fs::directory_iterator(fixtures + "/pst/pst2john")) {
        if (entry.path().extension() != ".xz")
            continue;
        // With -c the unpacked bytes go to standard output and the fixture itself is left as it
        // is.
        const auto unpacked = qp::test::runCommand({"xz", "-dc", entry.path().string()});
        EXPECT_EQ(unpacked.exitCode, 0) << entry.path() << ": " << unpacked.errors;
        // stem() removes only the last extension, so "a.pst.xz" is written as "a.pst".
        const std::string target = dir.file(entry.path().stem().string());
        qp::test::writeFile(target, unpacked.output);
        stores.push_back(target);
    }
    // Directory order is unspecified; sorting gives the tests the same sequence on each run.
    std::sort(stores.begin(), stores.end());
    return stores;
}

// Handlers are tried from top to bottom, so a derived type has to stand above its base and
// std::runtime_error comes last. Types not listed pass through to the caller, std::length_error
// among them, as it derives from std::logic_error.
std::string outcome_of(const std::function<void()> &action) {
    try {
        action();
        return "ok";
    } catch (const invalid_format &e) {
        return std::string("invalid_format: ") + e.what();
    } catch (const crc_fail &e) {
        return std::string("crc_fail: ") + e.what();
    } catch (const sig_mismatch &e) {
        return std::string("sig_mismatch: ") + e.what();
    } catch (const unexpected_page &e) {
        return std::string("unexpected_page: ") + e.what();
    } catch (const unexpected_block &e) {
        return std::string("unexpected_block: ") + e.what();
    } catch (const database_corrupt &e) {
        return std::string("database_corrupt: ") + e.what();
    } catch (const key_not_found<node_id> &e) {
        return "key_not_found<node_id>: " + std::to_string(e.which());
    } catch (const key_not_found<block_id> &e) {
        return "key_not_found<block_id>: " + std::to_string(e.which());
    } catch (const std::out_of_range &e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::bad_weak_ptr &e) {
        return std::string("bad_weak_ptr: ") + e.what();
    } catch (const std::runtime_error &e) {
        return std::string("runtime_error: ") + e.what();
    }
}

std::vector<std::uint8_t> read_node_checked(const node &n, int depth) {
    SCOPED_TRACE("node " + std::to_string(n.get_id()));
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(n.size()));
    EXPECT_EQ(n.read(whole, 0), whole.size());
    const unsigned pages = n.get_page_count();
    std::size_t at = 0;
    for (unsigned p = 0; p < pages; ++p) {
        std::vector<std::uint8_t> page(static_cast<std::size_t>(n.get_page_size(p)));
        // An empty page is not read, but it still counts as a page and adds nothing to `at`.
        if (!page.empty()) {
            EXPECT_EQ(n.read(page, p, 0), page.size()) << "page " << p;
        }
        // `at` never exceeds whole.size(), so the subtraction cannot wrap. The test must come
        // before std::equal, which would otherwise run past the end of `whole`.
        if (page.size() > whole.size() - at) {
            ADD_FAILURE() << "page " << p << " runs past the data";
            return whole;
        }
        EXPECT_TRUE(std::equal(page.begin(), page.end(), whole.begin() + static_cast<std::ptrdiff_t>(at)))
            << "page " << p << " differs from the data read whole";
        at += page.size();
    }
    EXPECT_EQ(at, whole.size()) << "the pages make up the data";
    // The node's own data has been checked by now; depth counts only the levels below it, so 1
    // covers the node and its direct subnodes.
    if (depth == 0)
        return whole;
    const auto tree = n.get_subnode_block();
    btree_iterator<node_id, subnode_info> it;
    // An exception in the walk becomes a failed expectation here, so the data is still returned.
    // Mismatches inside the recursion are recorded by its own checks, with the nested traces
    // naming the path of nodes.
    EXPECT_EQ(outcome_of([&] {
                  for (tree->first(it); !it.at_end(); it.advance())
                      read_node_checked(n.lookup(it.key()), depth - 1);
              }),
              "ok")
        << "walking the subnodes";
    return whole;
}

std::shared_ptr<const std::vector<std::uint8_t>> file_bytes(const std::string &path) {
    const std::string text = qp::test::readFile(path);
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

} // namespace fairport::test
