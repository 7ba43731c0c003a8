// Texts of the mail writer that follow from the record alone: the
// conversation topic of a subject and the Internet code page of a body's
// charset.
#pragma once

#include <string>
#include <string_view>

namespace qp::exh {

// The code page of a charset the table does not name.
inline constexpr int kDefaultInternetCodePage = 1252;

// The subject without leading blanks and without any run of the reply and
// forward prefixes "RE:", "FW:", "FWD:" and "RE[n]:" (matched without
// regard to case, each with the blanks after it).
std::string conversationTopic(std::string_view subject);

// The Internet code page of a charset name (without regard to case);
// kDefaultInternetCodePage for a name the table lacks.
int internetCodePage(std::string_view charset);

} // namespace qp::exh
