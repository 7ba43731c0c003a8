// An attachment of a message: the property context of the message node's
// subnode that its attachment-table row names. Its data is
// PR_ATTACH_DATA_BIN / PR_ATTACH_DATA_OBJ (0x3701); an attachment whose
// PR_ATTACH_METHOD (0x3705) is 5 holds an embedded message, a subnode of
// the attachment's own node named by the first four bytes of that value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/message.h"
#include "connectors/pst/pstfile/property_bag.h"

namespace fairport {

inline constexpr prop_id prop_attach_data = 0x3701;
inline constexpr prop_id prop_attach_filename = 0x3704;
inline constexpr prop_id prop_attach_method = 0x3705;
inline constexpr prop_id prop_attach_long_filename = 0x3707;
inline constexpr prop_id prop_attach_size = 0x0E20;
inline constexpr std::uint32_t attach_embedded_message = 5;

class attachment {
public:
    // The attachment of subnode `n`: the property context's errors.
    explicit attachment(const node &n) : m_bag(n) {}

    node_id get_id() const { return m_bag.get_node().get_id(); }
    const property_bag &get_property_bag() const { return m_bag; }

    // PR_ATTACH_LONG_FILENAME, else PR_ATTACH_FILENAME; key_not_found<prop_id>
    // for the short name when neither exists.
    std::u16string get_filename() const;
    // PR_ATTACH_METHOD; key_not_found<prop_id> when missing.
    std::uint32_t get_method() const { return m_bag.value_4(prop_attach_method); }
    bool is_message() const;
    // The whole value of 0x3701 (key_not_found<prop_id> when missing).
    std::vector<std::uint8_t> get_bytes() const { return m_bag.value_bytes(prop_attach_data); }
    // Its byte size.
    std::size_t content_size() const { return m_bag.value_size(prop_attach_data); }
    // The embedded message. Raises std::bad_cast when the method is not 5,
    // key_not_found<prop_id> when the method or the data is missing,
    // database_corrupt when the data is shorter than a node id,
    // key_not_found<node_id> when its subnode does not exist, and the
    // property context's errors.
    message open_as_message() const;
    // Whether 0x3701 is an object reference (type PT_OBJECT): the node id
    // of a subnode of the attachment, which holds an OLE object's storage
    // (method 6) or an embedded message.
    bool holds_object() const {
        return m_bag.has_prop(prop_attach_data) && m_bag.type_of(prop_attach_data) == prop_type_object;
    }
    // The subnode an object reference names: database_corrupt when the
    // reference is shorter than a node id, key_not_found<node_id> when the
    // subnode does not exist.
    node open_object() const;

private:
    property_bag m_bag;
};

} // namespace fairport
