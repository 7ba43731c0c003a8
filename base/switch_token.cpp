// The switch-token rule.
#include "base/switch_token.h"

namespace qp {

bool isSwitchToken(std::string_view token) {
    if (token.size() < 2 || token[0] != '/')
        return false;
    const char letter = token[1];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
        return false;
    const std::size_t end = token.find_first_of("=:");
    const std::string_view head = token.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    return head.find('/') == std::string_view::npos;
}

} // namespace qp
