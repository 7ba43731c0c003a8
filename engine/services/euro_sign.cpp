// The euro-sign rewrite for Notes targets.
#include "engine/services/euro_sign.h"

namespace qp::engine {

std::string rewriteEuroSignsForNotes(std::string_view text, std::size_t limit) {
    static constexpr std::string_view kLmbcsEuro = "\x14\x20\xAC";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        std::string_view piece = (b == 0x0F || b == 0xA4 || b == 0xCF) ? kLmbcsEuro : std::string_view(&c, 1);
        // With 8 bytes held and a limit of 10, a euro sign would need 11, so the loop ends there
        // and the later characters are dropped too, even those that would fit.
        if (out.size() + piece.size() > limit)
            break;
        out += piece;
    }
    return out;
}

} // namespace qp::engine
