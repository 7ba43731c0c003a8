// The fields of the message record by name, for the test connectors: the
// file reader sets them from an item description, the recording writer
// writes every field that holds a value.
//
// Values as text: a text field as it stands; a number in decimal; a date
// (FILETIME, UTC) as "YYYY-MM-DD hh:mm:ss", empty for no date.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::testconnector {

enum class FieldType { Text, Number, Date };

struct FieldInfo {
    std::string_view name; // the member's name in ItemFields
    FieldType type;
    std::size_t offset; // from the start of ItemFields
    std::size_t size;   // bytes (2 or 4 for numbers)
};

// Every field of ItemFields but the reserved areas, the digest, the counts
// of the sub-records and the message number, in layout order.
std::span<const FieldInfo> recordFields();
// The field of that name (any letter case), or null.
const FieldInfo *findField(std::string_view name);

// The field's value as text.
std::string fieldText(const ItemFields &fields, const FieldInfo &field);
// Whether the field holds its zero value (empty text, 0, no date).
bool fieldIsEmpty(const ItemFields &fields, const FieldInfo &field);
// Sets the field from text; false when the text is no value of its type or
// does not fit.
bool setFieldText(ItemFields &fields, const FieldInfo &field, std::string_view value);

// The name an item goes by in the test connectors' rules ("write 1234
// subject ...") and in the conformance suite's listings: its Subject, or
// for a contact without one (a card read from a vCard has none) its first
// and last name joined by a blank, and for a calendar entry or task without
// one (read from a calendar file) its Title.
std::string itemName(std::string_view subject, int objectType, std::string_view firstName, std::string_view lastName,
                     std::string_view title = {});

// "YYYY-MM-DD hh:mm:ss" of FILETIME ticks, and back (nothing for a text
// that is no such date). Ticks 0 are "".
std::string dateText(std::uint64_t ticks);
std::optional<std::uint64_t> parseDate(std::string_view text);

} // namespace qp::testconnector
