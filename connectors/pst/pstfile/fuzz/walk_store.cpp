// The store objects of a fuzz run.
#include "connectors/pst/pstfile/fuzz/walk_store.h"

#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "connectors/pst/pstfile/fuzz/walk_properties.h"
#include "connectors/pst/pstfile/store.h"

namespace fairport::fuzz {

namespace {

// Bounds that keep one run short on a damaged file.
constexpr int max_folders = 200;
// Tested before each row is opened, not inside read(), so the total can end slightly above it.
constexpr int max_objects = 3000;
constexpr int max_message_depth = 4;
constexpr std::size_t max_attachment_size = 1 << 20;

template <typename Read>
void attempt(Read read) {
    try {
        read();
    } catch (const std::exception &) {
    }
}

// Walks from a folder to its messages and subfolders, from a message to its attachments and
// recipients, and from an attachment to the message it may hold. The object count and the set of
// seen folders are shared by the whole recursion, so one instance serves one run.
class store_walk {
public:
    int objects() const { return m_objects; }

    void walk_folder(const folder &f, int depth) {
        // The insert comes first, so a folder that lists itself or a parent stops at its second
        // visit. The 200th distinct folder is still read; the 201st is recorded but not read.
        if (!m_seen.insert(f.get_id()).second || static_cast<int>(m_seen.size()) > max_folders || depth > 64)
            return;
        read(f.get_property_bag());
        attempt([&] { (void)f.get_name(); });
        attempt([&] {
            const auto rows = f.messages();
            // Dereferencing opens the row's node, so it happens inside the attempt: a bad row is
            // skipped and the loop goes on.
            for (auto it = rows.begin(); it != rows.end() && m_objects < max_objects; ++it)
                attempt([&] { walk_message(*it, 0); });
        });
        attempt([&] {
            const auto rows = f.subfolders();
            for (auto it = rows.begin(); it != rows.end() && m_objects < max_objects; ++it)
                attempt([&] { walk_folder(*it, depth + 1); });
        });
    }

private:
    void read(const const_property_object &object) {
        // Counted before the properties are read, so an object whose properties all fail still
        // counts.
        ++m_objects;
        walk_property_object(object);
    }

    // The depth counts embedded messages, not folders: a message listed in a folder starts at 0.
    void walk_message(const message &m, int depth) {
        read(m.get_property_bag());
        attempt([&] {
            const auto rows = m.attachments();
            for (auto it = rows.begin(); it != rows.end() && m_objects < max_objects; ++it)
                attempt([&] { walk_attachment(*it, depth); });
        });
        attempt([&] {
            for (const recipient &r : m.recipients()) {
                if (m_objects >= max_objects)
                    break;
                read(r.get_property_row());
                attempt([&] { (void)r.get_name(); });
                attempt([&] { (void)r.get_email_address(); });
                attempt([&] { (void)r.get_type(); });
            }
        });
    }

    void walk_attachment(const attachment &a, int depth) {
        read(a.get_property_bag());
        attempt([&] { (void)a.get_filename(); });
        attempt([&] {
            // The size is asked first so that a huge claimed size is never loaded; if the question
            // throws, the bytes are skipped too.
            if (a.content_size() <= max_attachment_size)
                (void)a.get_bytes();
        });
        // Attachments at depths 0 to 3 are tried as messages whatever their kind. A message at
        // depth 4 still has its attachments read, but they are not opened further.
        if (depth < max_message_depth)
            attempt([&] { walk_message(a.open_as_message(), depth + 1); });
    }

    std::set<node_id> m_seen;
    int m_objects = 0;
};

} // namespace

int walk_store_input(const std::uint8_t *data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::shared_ptr<db_context> db;
    try {
        db =
            open_database([bytes]() -> std::unique_ptr<byte_reader> { return std::make_unique<memory_reader>(bytes); });
    } catch (const std::exception &) {
        return 0;
    }
    // Only the construction is exercised; the folder walk below starts from the root folder's
    // fixed node id and runs even if this throws.
    attempt([&] { (void)PstStore(db); });
    store_walk walk;
    attempt([&] { walk.walk_folder(folder(db->open_node(nid_root_folder)), 0); });
    return walk.objects();
}

} // namespace fairport::fuzz
