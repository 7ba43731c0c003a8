// Setters of a contact record's text fields, for the address-book readers'
// tables that map a book's names (properties, columns) to record fields.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/text_buffer.h"
#include "qp/message_record.h"

namespace qp::qpnet {

using FieldSetter = void (*)(ItemFields &, std::string_view);

// Stores `value` in `Field`, at most `Limit` characters and the field's
// width less its terminator.
template <auto Field, std::size_t Limit = std::string_view::npos>
void setField(ItemFields &fields, std::string_view value) {
    (void)copyToBuffer(fields.*Field, value.substr(0, Limit));
}

} // namespace qp::qpnet
