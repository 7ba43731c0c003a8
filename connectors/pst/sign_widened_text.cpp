// Sign-widened 8-bit text.
#include "connectors/pst/sign_widened_text.h"

#include <algorithm>
#include <cstdint>

#include "connectors/pst/pstfile/windows_1252.h"

namespace qp::pst {

namespace {

// Recognises sign-widened 8-bit text and turns it back; 0xFF80 is what byte 0x80 becomes when
// widened through a signed char.
constexpr char16_t firstSignWidenedUnit = 0xFF80;

} // namespace

bool CanOnlyBeSignWidened(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char16_t unit) { return unit < 0x80 || unit >= firstSignWidenedUnit; });
}

// Does not test the text itself; 0xFFE9 keeps its low byte 0xE9 and becomes "é".
void MendSignWidenedUnits(std::u16string &text) {
    for (char16_t &unit : text)
        if (unit >= firstSignWidenedUnit)
            unit = fairport::windows_1252_to_unicode(static_cast<std::uint8_t>(unit));
}

} // namespace qp::pst
