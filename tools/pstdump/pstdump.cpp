// pstdump: what the PST/OST file library reads from a file.
//   pstdump header FILE      layout, versions, encoding and ROOT values
//   pstdump nbt FILE         node B-tree entries: nid data-bid sub-bid parent
//   pstdump bbt FILE         block B-tree entries: bid offset size inflated refs
//   pstdump block FILE BID   one block's data bytes as hex lines
//   pstdump nodes FILE       every node: its data read whole and page by page,
//                            and its subnodes, indented below it; a node that
//                            fails shows "error: <text>" and the rest go on
//   pstdump heaps FILE       every folder and message node opened as a
//                            property-context heap: its root HID and the
//                            ids and types of its BTH in walk order, or
//                            "error: <text>"
//   pstdump props FILE       every message node's properties: id, type, and
//                            the value of a 4-byte inline type or the
//                            value's size; ids from 0x8000 up also with the
//                            name the store's map gives them (set GUID and
//                            number, or the string name); a node or name
//                            that fails shows "error: <text>"
//   pstdump tree FILE        the normal folders from the root down as one
//                            JSON object: id, name, message count and the
//                            subfolders in hierarchy-table order
//   pstdump messages FILE    every message of those folders as a JSON
//                            object a line: class, subject, sender, times,
//                            flags, bodies, attachments (with their SHA-1,
//                            embedded messages nested) and recipients
//                            (store_dump.h); a folder, message or part that
//                            fails carries "error": "<text>"
// Exits 0 on success, 1 when the library raises (the text goes to standard
// error), 2 on a usage error.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/data_encoding.h"
#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/name_id_map.h"
#include "connectors/pst/pstfile/property_bag.h"
#include "tools/pstdump/store_dump.h"

namespace {

using namespace fairport;

const char *encoding_name(std::uint8_t method) {
    switch (method) {
    case crypt_none: return "none";
    case crypt_permute: return "permute";
    case crypt_cyclic: return "cyclic";
    default: return "unknown";
    }
}

void print_header(db_context &db) {
    const header_values &h = db.get_header_values();
    std::printf("layout: %s\n", db.get_layout().name);
    std::printf("wVer: %u\nwVerClient: %u\n", h.wVer, h.wVerClient);
    std::printf("encryption: %s (%u)\n", encoding_name(h.crypt_method), h.crypt_method);
    std::printf("ibFileEof: 0x%" PRIx64 "\n", h.file_eof);
    std::printf("nbt root: bid 0x%" PRIx64 " at 0x%" PRIx64 "\n", h.nbt_root.bid, h.nbt_root.ib);
    std::printf("bbt root: bid 0x%" PRIx64 " at 0x%" PRIx64 "\n", h.bbt_root.bid, h.bbt_root.ib);
}

template <typename K, typename V, typename Print>
void print_tree(const btree_node<K, V> &root, Print print) {
    btree_iterator<K, V> it;
    root.first(it);
    for (; !it.at_end(); it.advance())
        print(it.value());
}

void print_nbt(db_context &db) {
    auto root = db.read_nbt_root();
    print_tree<node_id, node_info>(*root, [](const node_info &n) {
        std::printf("0x%08x 0x%016" PRIx64 " 0x%016" PRIx64 " 0x%08x\n", n.id, n.data_bid, n.sub_bid, n.parent_id);
    });
}

void print_bbt(db_context &db) {
    auto root = db.read_bbt_root();
    print_tree<block_id, block_info>(*root, [](const block_info &b) {
        std::printf("0x%016" PRIx64 " 0x%016" PRIx64 " %u %u %u\n", b.id, b.address, b.size, b.inflated_size,
                    b.ref_count);
    });
}

// The data of the block: its inflated size in bytes.
void print_block(db_context &db, block_id bid) {
    const block_info info = db.lookup_block_info(bid);
    const std::vector<std::uint8_t> bytes = db.read_block_data(info);
    for (std::size_t at = 0; at < info.inflated_size; at += 16) {
        std::printf("%08zx ", at);
        for (std::size_t i = at; i < at + 16 && i < info.inflated_size; ++i)
            std::printf(" %02x", bytes[i]);
        std::printf("\n");
    }
}

// Subnodes nest (attachments holding messages); a damaged file can make a
// subnode name its own tree, so the walk goes no deeper than this.
constexpr int max_subnode_depth = 32;

// Reads the node's data whole and page by page (they must agree) and prints
// its size and pages, then its subnodes indented below it; a failure shows
// as "error: <text>" (a failed subnode walk on a line of its own). Returns
// the nodes that failed.
int print_node(const node &n, int depth) {
    std::printf("%*s0x%08x", 2 * depth, "", n.get_id());
    try {
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(n.size()));
        if (n.read(whole, 0) != whole.size())
            throw std::runtime_error("short read of the whole data");
        std::size_t at = 0;
        for (unsigned p = 0; p < n.get_page_count(); ++p) {
            std::vector<std::uint8_t> page(static_cast<std::size_t>(n.get_page_size(p)));
            if (!page.empty() && n.read(page, p, 0) != page.size())
                throw std::runtime_error("short read of page " + std::to_string(p));
            if (page.size() > whole.size() - at ||
                !std::equal(page.begin(), page.end(), whole.begin() + static_cast<std::ptrdiff_t>(at)))
                throw std::runtime_error("page " + std::to_string(p) + " differs from the whole data");
            at += page.size();
        }
        std::printf(" size %zu pages %u\n", whole.size(), n.get_page_count());
    } catch (const std::exception &e) {
        std::printf(" error: %s\n", e.what());
        return 1;
    }
    if (depth >= max_subnode_depth) {
        std::printf("%*s(subnodes deeper than %d not shown)\n", 2 * depth + 2, "", max_subnode_depth);
        return 0;
    }
    int failures = 0;
    try {
        auto tree = n.get_subnode_block();
        btree_iterator<node_id, subnode_info> it;
        for (tree->first(it); !it.at_end(); it.advance())
            failures += print_node(n.lookup(it.key()), depth + 1);
    } catch (const std::exception &e) {
        std::printf("%*ssubnodes error: %s\n", 2 * depth + 2, "", e.what());
        ++failures;
    }
    return failures;
}

// Every node of the node B-tree; exits 1 when any failed.
int print_nodes(db_context &db) {
    auto root = db.read_nbt_root();
    int failures = 0;
    print_tree<node_id, node_info>(*root,
                                   [&](const node_info &info) { failures += print_node(db.open_node(info.id), 0); });
    return failures == 0 ? 0 : 1;
}

// Folder and message nodes: NID types 0x02 and 0x04.
bool is_folder_or_message(node_id nid) { return (nid & 0x1F) == 0x02 || (nid & 0x1F) == 0x04; }

// Opens each folder and message node as a property-context heap and walks
// its BTH; exits 1 when any failed.
int print_heaps(db_context &db) {
    auto root = db.read_nbt_root();
    int failures = 0;
    print_tree<node_id, node_info>(*root, [&](const node_info &info) {
        if (!is_folder_or_message(info.id))
            return;
        std::printf("0x%08x", info.id);
        try {
            auto heap = std::make_shared<heap_impl>(db.open_node(info.id), heap_client_property_context);
            const heap_id root_id = heap->get_root_id();
            std::printf(" root 0x%x\n", root_id);
            auto bth = open_bth<std::uint16_t, disk::prop_entry>(heap, root_id);
            btree_iterator<std::uint16_t, disk::prop_entry> it;
            for (bth->first(it); !it.at_end(); it.advance())
                std::printf("  0x%04x type 0x%04x value 0x%08x\n", it.key(), it.value().type, it.value().id);
        } catch (const std::exception &e) {
            std::printf(" error: %s\n", e.what());
            ++failures;
        }
    });
    return failures == 0 ? 0 : 1;
}

// The types whose value is the entry's 4-byte field itself.
bool is_inline_type(prop_type type) {
    switch (type & 0x0FFF) {
    case 0x0002: // PT_SHORT
    case 0x0003: // PT_LONG
    case 0x0004: // PT_FLOAT
    case 0x000A: // PT_ERROR
    case 0x000B: // PT_BOOLEAN
        return true;
    default: return false;
    }
}

// A string name in double quotes, characters outside printable ASCII as
// \uXXXX.
std::string quoted_name(const std::u16string &name) {
    std::string text = "\"";
    for (char16_t unit : name) {
        if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\') {
            text += static_cast<char>(unit);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
            text += escape;
        }
    }
    return text + "\"";
}

std::string name_text(const named_prop &name) {
    if (name.is_string)
        return guid_text(name.set) + " " + quoted_name(name.name);
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", name.number);
    return guid_text(name.set) + " " + number;
}

// Lists the properties of each message node (NID type 0x04); exits 1 when
// any node failed (a name that fails shows on its property's line only).
int print_props(const std::shared_ptr<db_context> &db) {
    std::unique_ptr<name_id_map> names;
    try {
        names = std::make_unique<name_id_map>(db);
    } catch (const std::exception &e) {
        std::printf("named-property map error: %s\n", e.what());
    }
    auto root = db->read_nbt_root();
    int failures = 0;
    print_tree<node_id, node_info>(*root, [&](const node_info &info) {
        if ((info.id & 0x1F) != 0x04)
            return;
        std::printf("0x%08x\n", info.id);
        try {
            const property_bag bag(db->open_node(info.id));
            for (prop_id id : bag.list_props()) {
                const prop_type type = bag.type_of(id);
                std::printf("  0x%04x type 0x%04x", id, type);
                if (is_inline_type(type))
                    std::printf(" value 0x%08x", bag.value_4(id));
                else
                    std::printf(" size %zu", bag.value_size(id));
                if (id >= first_named_prop_id && names) {
                    try {
                        std::printf(" name %s", name_text(names->entry_at(id - first_named_prop_id)).c_str());
                    } catch (const std::exception &e) {
                        std::printf(" name error: %s", e.what());
                    }
                }
                std::printf("\n");
            }
        } catch (const std::exception &e) {
            std::printf("  error: %s\n", e.what());
            ++failures;
        }
    });
    return failures == 0 ? 0 : 1;
}

// Why `path` cannot be read as a file ("" when it can be opened): the
// library says only "fopen failed" or "fread failed", which names neither.
std::string unreadable_reason(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    struct stat info {};
    const bool folder = fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
    std::fclose(file);
    return folder ? std::strerror(EISDIR) : "";
}

int usage() {
    std::fprintf(stderr,
                 "usage: pstdump header|nbt|bbt|nodes|heaps|props|tree|messages FILE\n       pstdump block FILE BID\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const std::string path = argv[2];
    if (const std::string reason = unreadable_reason(path); !reason.empty()) {
        std::fprintf(stderr, "pstdump: cannot open %s: %s\n", path.c_str(), reason.c_str());
        return 1;
    }
    try {
        auto db = open_database(std::wstring(path.begin(), path.end()));
        if (command == "header" && argc == 3)
            print_header(*db);
        else if (command == "nbt" && argc == 3)
            print_nbt(*db);
        else if (command == "bbt" && argc == 3)
            print_bbt(*db);
        else if (command == "nodes" && argc == 3)
            return print_nodes(*db);
        else if (command == "heaps" && argc == 3)
            return print_heaps(*db);
        else if (command == "props" && argc == 3)
            return print_props(db);
        else if (command == "tree" && argc == 3)
            return pstdump::print_folder_tree(db);
        else if (command == "messages" && argc == 3)
            return pstdump::print_messages(db);
        else if (command == "block" && argc == 4)
            print_block(*db, std::stoull(argv[3], nullptr, 0));
        else
            return usage();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pstdump: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    return 0;
}
