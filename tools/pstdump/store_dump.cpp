// pstdump tree and pstdump messages.
#include "tools/pstdump/store_dump.h"

#include <openssl/evp.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>

#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/store.h"
#include "tools/pstdump/json_text.h"

namespace pstdump {

namespace {

using namespace fairport;

// Prints a store's folder tree or its messages as JSON, keeping what can be read when parts of the
// store raise errors. Both entry points open the root folder and hand it to a folder_walk, whose
// visitor writes the folder's own members or prints its messages before the walk goes down to the
// subfolders. Reads run inside guarded or guarded_array, which turn an exception into an error
// member of the object being written. Each level also returns a bool, and these combine into the
// exit code, so a run with partial output still reports failure.
constexpr prop_id prop_message_class = 0x001A;
constexpr prop_id prop_subject = 0x0037;
constexpr prop_id prop_client_submit_time = 0x0039;
constexpr prop_id prop_sender_name = 0x0C1A;
constexpr prop_id prop_delivery_time = 0x0E06;
constexpr prop_id prop_message_flags = 0x0E07;
constexpr prop_id prop_body = 0x1000;
constexpr prop_id prop_html = 0x1013;
constexpr prop_id prop_creation_time = 0x3007;
constexpr prop_id prop_modification_time = 0x3008;
// Compared with type_of before a property is read as raw bytes; a property of another type takes
// the text path (HTML) or is passed over (attachment data).
constexpr prop_type prop_type_binary = 0x0102;

// Embedded messages nest; a damaged file could make one hold itself.
constexpr int max_message_depth = 32;

// The text of an exception of any kind the library raises.
std::string error_text(const std::exception &e) {
    // The missing id is kept in which(), so the text is built here for nodes and properties; other
    // exceptions supply their own what().
    if (dynamic_cast<const key_not_found<node_id> *>(&e))
        return "key not found: node " + std::to_string(static_cast<const key_not_found<node_id> &>(e).which());
    if (dynamic_cast<const key_not_found<prop_id> *>(&e))
        return "key not found: property " + std::to_string(static_cast<const key_not_found<prop_id> &>(e).which());
    return e.what();
}

// Runs `write`; a library error becomes the object's "error" member.
bool guarded(json_writer &out, const std::function<void()> &write) {
    try {
        // Members written before the throw stay in the object and "error" follows them, so `write`
        // must have closed any object or array it opened by the time it throws.
        write();
        return true;
    } catch (const std::exception &e) {
        out.member("error", json_string(error_text(e)));
        return false;
    }
}

// The array `key` filled by `write`; when the library raises, the array
// ends there and the enclosing object gets "<key>_error" with the text.
bool guarded_array(json_writer &out, const std::string &key, const std::function<void()> &write) {
    out.begin_array(key);
    try {
        write();
    } catch (const std::exception &e) {
        out.end_array();
        // The separate key lets one message carry "error", "attachments_error" and
        // "recipients_error" side by side.
        out.member(key + "_error", json_string(error_text(e)));
        return false;
    }
    out.end_array();
    return true;
}

// An absent property is skipped without an error, but one that is present and unreadable raises
// through to the caller's guarded block.
void text_member(json_writer &out, std::string_view key, const const_property_object &object, prop_id id) {
    if (object.has_prop(id))
        out.member(key, json_string(object.read_text(id)));
}

void number_member(json_writer &out, std::string_view key, const const_property_object &object, prop_id id) {
    if (object.has_prop(id))
        out.member(key, std::uint64_t{object.value_4(id)});
}

// The 64-bit value goes out as stored, with no conversion to a calendar date.
void time_member(json_writer &out, std::string_view key, const const_property_object &object, prop_id id) {
    if (object.has_prop(id))
        out.member(key, object.value_8(id));
}

std::string sha1_hex(const std::vector<std::uint8_t> &bytes) {
    // EVP_MAX_MD_SIZE fits any digest; SHA-1 fills 20 bytes of it, which gives 40 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        // Two digits and the terminating null; the 02 in the format keeps a leading zero, so byte
        // 10 becomes "0a".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Declared ahead because write_message and write_attachment call each other, one round for each
// level of embedding.
bool write_message(json_writer &out, const message &m, int depth);

bool write_attachment(json_writer &out, const attachment &a, int depth) {
    // Written before anything else is read, so an attachment that fails further on can still be
    // identified.
    out.member("id", std::uint64_t{a.get_id()});
    return guarded(out, [&] {
        const property_bag &bag = a.get_property_bag();
        // A missing name only leaves the member out. Other errors pass to the enclosing guarded
        // call and end this attachment.
        try {
            out.member("name", json_string(a.get_filename()));
        } catch (const key_not_found<prop_id> &) {
        }
        number_member(out, "method", bag, prop_attach_method);
        if (a.is_message()) {
            bool ok = true;
            out.begin_object("message");
            // Top-level messages have depth 0 and what they embed has depth 1. A message at depth
            // 32 is still written, but a message embedded in it gets the error instead, which ends
            // the recursion.
            if (depth >= max_message_depth)
                ok = guarded(out, [] { throw std::runtime_error("embedded messages nest too deep"); });
            else
                ok = guarded(out,
                             [&] {
                                 const message embedded = a.open_as_message();
                                 out.member("id", std::uint64_t{embedded.get_id()});
                                 ok = write_message(out, embedded, depth + 1);
                             }) &&
                     ok;
            // The nested object is closed before the throw below, so the error lands on the
            // attachment and the JSON stays balanced. As write_message returns false for a failure
            // in any part, the error repeats on each enclosing attachment up to the top message.
            out.end_object();
            if (!ok)
                throw std::runtime_error("embedded message unreadable");
        } else if (bag.has_prop(prop_attach_data) && bag.type_of(prop_attach_data) == prop_type_binary) {
            // The whole content is held in memory, but only its length and digest are printed.
            const std::vector<std::uint8_t> bytes = a.get_bytes();
            out.member("size", std::uint64_t{bytes.size()});
            out.member("sha1", json_string(sha1_hex(bytes)));
        }
    });
}

// The message's members; false when any part of it failed.
bool write_message(json_writer &out, const message &m, int depth) {
    // One guarded call spans these properties, so the first unreadable one drops those after it.
    // Attachments and recipients are still tried.
    bool ok = guarded(out, [&] {
        const property_bag &bag = m.get_property_bag();
        text_member(out, "class", bag, prop_message_class);
        text_member(out, "subject", bag, prop_subject);
        text_member(out, "sender", bag, prop_sender_name);
        time_member(out, "submit", bag, prop_client_submit_time);
        time_member(out, "delivery", bag, prop_delivery_time);
        time_member(out, "creation", bag, prop_creation_time);
        time_member(out, "modification", bag, prop_modification_time);
        number_member(out, "flags", bag, prop_message_flags);
        text_member(out, "body", bag, prop_body);
        if (bag.has_prop(prop_html)) {
            // Binary HTML is passed on byte for byte without decoding its character set; HTML of
            // another type is read as text.
            if (bag.type_of(prop_html) == prop_type_binary)
                out.member("html", json_latin1(bag.value_bytes(prop_html)));
            else
                text_member(out, "html", bag, prop_html);
        }
    });
    ok = guarded_array(out, "attachments",
                       [&] {
                           const auto rows = m.attachments();
                           for (auto it = rows.begin(); it != rows.end(); ++it) {
                               out.begin_object();
                               // The lambda stores into ok, and the right-hand ok is read after
                               // guarded returns, so both a raised error and a false result count.
                               // write_attachment stands left of its && so that it runs even after
                               // an earlier attachment failed.
                               ok = guarded(out, [&] { ok = write_attachment(out, *it, depth) && ok; }) && ok;
                               out.end_object();
                           }
                       }) &&
         ok;
    ok = guarded_array(out, "recipients",
                       [&] {
                           for (const recipient &r : m.recipients()) {
                               out.begin_object();
                               // Recipients are read straight from their table row, which the
                               // member helpers accept just as they do a property bag.
                               const const_table_row &row = r.get_property_row();
                               ok = guarded(out,
                                            [&] {
                                                text_member(out, "name", row, prop_recipient_display_name);
                                                text_member(out, "address_type", row, prop_recipient_address_type);
                                                text_member(out, "address", row, prop_recipient_email_address);
                                                number_member(out, "type", row, prop_recipient_type);
                                            }) &&
                                    ok;
                               out.end_object();
                           }
                       }) &&
         ok;
    return ok;
}

// Calls `visit` for the root folder and each normal folder below it, depth
// first; a folder already met (a damaged hierarchy naming an ancestor) is
// not walked again. `visit` returns false when the folder failed.
class folder_walk {
public:
    using visitor = std::function<bool(const folder &, json_writer &)>;

    explicit folder_walk(visitor visit) : m_visit(std::move(visit)) {}

    // The folder's members in `out`; false when it or a folder below it
    // failed.
    bool walk(const folder &f, json_writer &out) {
        // Ids are not removed again, so a folder reached twice by any path is refused the second
        // time, and a walker serves one walk from the root. A folder that lists itself yields its
        // id and this error.
        if (!m_seen.insert(f.get_id()).second) {
            out.member("error", json_string(std::string_view("folder already listed")));
            return false;
        }
        // The visitor's result is only recorded; the subfolders are walked even when it returns
        // false.
        bool ok = m_visit(f, out);
        ok = guarded_array(out, "folders",
                           [&] {
                               const auto rows = f.subfolders();
                               for (auto it = rows.begin(); it != rows.end(); ++it) {
                                   out.begin_object();
                                   ok =
                                       guarded(out,
                                               [&] {
                                                   // The id comes from the table row before *it is
                                                   // evaluated, so a subfolder that cannot be opened
                                                   // still shows which one it is.
                                                   out.member("id", std::uint64_t{rows.table()->row_id(it.position())});
                                                   ok = walk(*it, out) && ok;
                                               }) &&
                                       ok;
                                   out.end_object();
                               }
                           }) &&
             ok;
        return ok;
    }

private:
    visitor m_visit;
    std::set<node_id> m_seen;
};

} // namespace

int print_folder_tree(const std::shared_ptr<db_context> &db) {
    json_writer out;
    out.begin_object();
    // The visitor guards itself, so an unreadable name or count leaves an error in the folder and
    // the walk goes on to its subfolders.
    folder_walk walker([](const folder &f, json_writer &o) {
        return guarded(o, [&] {
            text_member(o, "name", f.get_property_bag(), prop_display_name);
            o.member("messages", std::uint64_t{f.message_count()});
        });
    });
    bool ok = true;
    // Taken from the constant, so the output names the root even if opening its node fails.
    out.member("id", std::uint64_t{nid_root_folder});
    ok = guarded(out, [&] { ok = walker.walk(folder(db->open_node(nid_root_folder)), out); }) && ok;
    out.end_object();
    std::printf("%s\n", out.text().c_str());
    return ok ? 0 : 1;
}

int print_messages(const std::shared_ptr<db_context> &db) {
    bool ok = true;
    // The walk's writer is ignored here: messages are printed line by line as they are read, while
    // the walk fills a separate tree that is used only for the error report.
    folder_walk walker([&](const folder &f, json_writer &) {
        // Prepared before the listing and printed only if it fails. Lines already printed for the
        // folder stand, and this one follows them.
        json_writer failure;
        failure.begin_object();
        failure.member("folder", std::uint64_t{f.get_id()});
        const bool listed = guarded(failure, [&] {
            const auto rows = f.messages();
            for (auto it = rows.begin(); it != rows.end(); ++it) {
                json_writer line;
                line.begin_object();
                line.member("folder", std::uint64_t{f.get_id()});
                // a row whose id cannot be read names no message to open
                if (guarded(line, [&] { line.member("id", std::uint64_t{rows.table()->row_id(it.position())}); }))
                    ok = guarded(line, [&] { ok = write_message(line, *it, 0) && ok; }) && ok;
                else
                    ok = false;
                line.end_object();
                std::printf("%s\n", line.text().c_str());
            }
        });
        failure.end_object();
        if (!listed) {
            std::printf("%s\n", failure.text().c_str());
            ok = false;
        }
        // Failures are already held in the captured ok, so the walk is told the folder succeeded.
        return true;
    });
    json_writer tree;
    tree.begin_object();
    tree.member("id", std::uint64_t{nid_root_folder});
    // walk runs before the right-hand ok is read, because the visitor may clear ok during the
    // walk.
    ok = guarded(tree, [&] { ok = walker.walk(folder(db->open_node(nid_root_folder)), tree) && ok; }) && ok;
    tree.end_object();
    // Goes to standard error, so standard output holds message and folder lines alone.
    if (!ok)
        std::fprintf(stderr, "pstdump: some folders or messages could not be read: %s\n", tree.text().c_str());
    return ok ? 0 : 1;
}

} // namespace pstdump
