// Addresses built from a name and the job's address pattern (/EAA), for
// names that have no row in the translation table.
//
// The pattern is a template such as "$fname.$lname@example.com" whose
// tokens (any case) stand for parts of the name: $fname, $mname, $lname,
// $parens (the text in the first parentheses), $cn1, $cn2, $ou1, $ou2 and
// $o1 (elements of a distinguished name such as "cn=John Smith/ou=Sales").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::engine {

// Longest value of a token, and longest built address.
inline constexpr std::size_t kMaxPatternValue = 255;

// True when the pattern uses a token taken from a person's name ($parens,
// $fname, $lname or $mname); such patterns are not applied to addresses or
// distinguished names.
bool patternUsesNameParts(std::string_view pattern);

// The address the pattern builds from the name: every token replaced by its
// value. Nothing when the pattern or the name is empty, the pattern holds no
// "$", or the pattern uses none of $fname, $lname and $parens while the name
// is no distinguished name (it has no "cn=", "ou=" or "o=" element). The
// name may be written last name first ("Smith, John Q"). Token values and
// the result are cut to kMaxPatternValue bytes.
std::optional<std::string> addressFromPattern(std::string_view pattern, std::string_view name);

} // namespace qp::engine
