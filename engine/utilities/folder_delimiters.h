// Folder paths between the connectors' form, whose levels are joined by
// "^", and a slash form in which a "/" inside a folder name is written
// "//" so that the conversion can be undone.
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

// Longest result of either conversion (the caller's buffer holds one byte
// more).
inline constexpr std::size_t kMaxDelimitedPath = 1023;

// `com_DelimToSlash`: "^" becomes "/", "/" becomes "//"; the result is cut
// at kMaxDelimitedPath bytes.
std::string delimToSlash(std::string_view path);

// `com_SlashToDelim`: "//" becomes "/", a single "/" becomes "^".
std::string slashToDelim(std::string_view path);

} // namespace qp::engine
