// A recipient of a message: one row of its recipient table, read through
// the property interface (the row shares ownership of its table).
#pragma once

#include <cstdint>
#include <string>

#include "connectors/pst/pstfile/table.h"

namespace fairport {

inline constexpr prop_id prop_recipient_type = 0x0C15;
inline constexpr prop_id prop_recipient_display_name = 0x3001;
inline constexpr prop_id prop_recipient_address_type = 0x3002;
inline constexpr prop_id prop_recipient_email_address = 0x3003;

class recipient {
public:
    explicit recipient(const_table_row row) : m_row(std::move(row)) {}

    const const_table_row &get_property_row() const { return m_row; }
    // The row's cells; key_not_found<prop_id> for a missing cell.
    std::u16string get_name() const { return m_row.read_text(prop_recipient_display_name); }
    std::u16string get_address_type() const { return m_row.read_text(prop_recipient_address_type); }
    std::u16string get_email_address() const { return m_row.read_text(prop_recipient_email_address); }
    // PR_RECIPIENT_TYPE: 1 To, 2 Cc, 3 Bcc.
    std::uint32_t get_type() const { return m_row.value_4(prop_recipient_type); }

private:
    const_table_row m_row;
};

} // namespace fairport
