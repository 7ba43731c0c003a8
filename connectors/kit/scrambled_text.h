// The reverse of the engine's encrypt2: the "~"-and-hex form in which the
// console hands passwords and proxy values to the connectors. The form only
// keeps a text from being read at a glance; what it hides is still a
// secret and is never logged.
#pragma once

#include <string>
#include <string_view>

namespace qp::connector {

// The text behind "~" followed by pairs of hexadecimal digits: pair k, read
// as a byte, less entry k modulo 26 of the system's ScrambleOffsets (a last
// lone digit is read as a one-digit number; a pair that is not hexadecimal
// counts the digits read before it). At most 1,023 characters. A text that
// does not begin with "~" comes back as it is.
std::string UnscrambleHex(std::string_view text);

} // namespace qp::connector
