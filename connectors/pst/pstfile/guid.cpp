// GUID text.
#include "connectors/pst/pstfile/guid.h"

#include <cstdio>

namespace fairport {

std::string guid_text(const guid &g) {
    const auto &b = g.bytes;
    // 32 digits, four dashes, two braces and the terminator take 39 bytes.
    char text[40];
    // Stored bytes 04 20 06 00 print reversed as 00062004; bytes 8 to 15 keep their order.
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace fairport
