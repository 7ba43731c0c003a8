// Decimal numbers as the job files and the command line write them.
#pragma once

#include <string_view>

namespace qp::runner {

// The decimal integer at the start of the text: leading blanks and tabs,
// an optional sign, then digits; 0 when there are none. Values beyond the
// range of int are held at its ends.
int decimalValue(std::string_view text);

} // namespace qp::runner
