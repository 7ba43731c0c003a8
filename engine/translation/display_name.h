// Display-name conversion (com_NameConvert): a display name such as
// "John Q Public", "Public, John" or "John Public at PO1" split into first,
// middle and last name, and an address built from a conversion pattern of
// slash codes such as "/fn./ln@example.com".
//
// Pattern codes (any case): /FN /MN /LN the first, middle and last name;
// /FI /MI /LI their first letters; /PO the text after " at "; /HP the name
// after its first word with "-" turned into "."; /CN the display name as
// given; /DD cuts the first name at its first "-" for the codes after it;
// /LC and /UC lower- or upper-case the result (lower wins); /NN makes an
// empty /MI or /MN drop the pattern character after it; /NQ and /CM add
// nothing. A "/" before anything else is kept as a literal character.
// Whole patterns: "/DN" copies the display name to the address and does
// nothing else; "/NQ" (any case) and the empty pattern give the display
// name as the address but still split the name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::engine {

// Longest display name taken, and longest name part and address given back.
inline constexpr std::size_t kMaxDisplayName = 510;
inline constexpr std::size_t kMaxConvertedText = 511;

struct NameConversion {
    // What goes to the caller's out buffers; an absent value leaves its
    // buffer as it was. The first name is written before the last name, so
    // one buffer given for both ends with the last name when there is one.
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::optional<std::string> address;
};

// Converts the display name (cut to kMaxDisplayName bytes) with the
// pattern. With a record, the record's FirstName, MiddleName, LastName
// (after any /DD cut, trailing blanks removed), EmailAddress and NickName
// (the first ten ASCII letters of the display name) are filled too, unless
// the pattern holds "@" and the record's EmailAddress already does: then
// the contact keeps its address and only the out first name is cleared.
// A display name that holds "@" is an address already: its blanks are
// removed and the name parts stay empty.
NameConversion convertDisplayName(std::string_view displayName, std::string_view pattern, MessageRecord *record);

} // namespace qp::engine
