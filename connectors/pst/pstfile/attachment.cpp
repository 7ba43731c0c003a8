// Attachments and embedded messages.
#include "connectors/pst/pstfile/attachment.h"

#include <typeinfo>

#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

// Reads an attachment's name and opens the object it refers to. The short name is tried only when
// the long one is missing, and open_as_message checks the method before open_object follows the
// reference to a subnode.
std::u16string attachment::get_filename() const {
    try {
        return m_bag.read_text(prop_attach_long_filename);
    } catch (const key_not_found<prop_id> &) {
        return m_bag.read_text(prop_attach_filename);
    }
}

bool attachment::is_message() const {
    // The presence test comes first because get_method raises on a missing property.
    return m_bag.has_prop(prop_attach_method) && get_method() == attach_embedded_message;
}

message attachment::open_as_message() const {
    if (get_method() != attach_embedded_message)
        throw std::bad_cast();
    return message(open_object());
}

node attachment::open_object() const {
    const std::vector<std::uint8_t> object = get_bytes();
    // Only the first four bytes are used, so a longer value is accepted.
    if (object.size() < 4)
        throw database_corrupt("attachment " + std::to_string(get_id()) + ": object reference of " +
                               std::to_string(object.size()) + " bytes");
    return m_bag.get_node().lookup(read_u32(object, 0));
}

} // namespace fairport
