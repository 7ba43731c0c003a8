// The layout in which every EWS answer is stored: the connector kit's
// line layout of SOAP answers (connectors/kit/xml_line_layout.h), one tag
// or one text run per line, kept across received blocks.
#pragma once

#include "connectors/kit/xml_line_layout.h"

namespace qp::ews {

using XmlLineLayout = connector::XmlLineLayout;

} // namespace qp::ews
