// What the transport reads back from a stored answer (the line layout of
// connectors/kit/xml_line_layout.h, one tag or text run per line): the
// SOAP fault's text and the GroupWise status code. Lines are read at most
// 1,000 characters at a time.
#pragma once

#include <cstdio>
#include <string>

namespace qp::gws {

// The scans below on an answer open for reading, from where it stands.
std::string faultTextIn(std::FILE *answer);
int statusCodeIn(std::FILE *answer);

// The line after the first line that begins "<faultstring" (any case),
// without its line end; "" when there is none or the file cannot be read.
std::string faultTextOf(const std::string &responsePath);

// The number at the start of the line after the first line that begins
// "<gwt:code>" (any case); 0 when there is none.
int statusCodeOf(const std::string &responsePath);

} // namespace qp::gws
