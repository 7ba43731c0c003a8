// The Windows-1252 code page as this library reads 8-bit text: bytes 0x80 to
// 0x9F through the code page's table (the five positions it leaves undefined
// keep their own code), every other byte the code of the same number.
#pragma once

#include <cstdint>

namespace fairport {

// The UTF-16 unit of one Windows-1252 byte.
char16_t windows_1252_to_unicode(std::uint8_t byte);

} // namespace fairport
