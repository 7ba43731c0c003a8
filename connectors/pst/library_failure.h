// The text of a failure of the PST/OST file library, for the connector's
// log lines.
#pragma once

#include <string>

namespace qp::pst {

// The text of the exception being handled: the library's fixed text, with
// the key a lookup missed (its own text says only "key not found"). Call
// it only inside a catch block.
std::string LibraryFailureText();

} // namespace qp::pst
