// The mail domains of Microsoft's consumer accounts, which sign in and
// migrate differently from work and school accounts. One list for the
// engine's connector choice and the sign-in tool.
#pragma once

#include <array>
#include <string_view>

#include "base/ascii.h"

namespace qp {

// The suffixes, each with its leading "@".
inline constexpr std::array<std::string_view, 3> kConsumerMicrosoftSuffixes = {"@outlook.com", "@hotmail.com",
                                                                               "@live.com"};

// Whether `address` contains one of them, in any letter case.
inline bool containsConsumerMicrosoftSuffix(std::string_view address) {
    for (std::string_view suffix : kConsumerMicrosoftSuffixes)
        if (findNoCase(address, suffix) != std::string_view::npos)
            return true;
    return false;
}

} // namespace qp
