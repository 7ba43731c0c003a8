// Mailbox texts: splitting one "From:"-style mailbox into its display name
// and its address, the engine's lenient way, for com_ExtractMIMEAddr.
#pragma once

#include <string>
#include <string_view>

namespace qp::engine {

// What the split takes from the job's switches.
struct MailboxOptions {
    bool cutNameAtAt = true; // /D202 turns off cutting a bare address's name at "@"
};

struct MailboxParts {
    std::string displayName;
    std::string address;
};

// Splits one mailbox (callers split address lists and decode encoded words
// first):
//   - "Name <addr>": the name is the text before "<" (the whole text when
//     "<" comes first), the address the text after it up to ">";
//   - "addr (Name)": the name is the text inside the parentheses and the
//     address the text before them;
//   - otherwise the name is the whole text, cut at its "@" unless /D202 is
//     set; a text holding "@" is also the address.
// The name loses every double quote; a name in apostrophes loses them and
// what follows the closing one. The address is cut at a "(" that does not
// begin it and at its first ",". Blanks, tabs, CR and LF are trimmed from
// both ends of each.
MailboxParts splitMailbox(std::string_view text, const MailboxOptions &settings);

} // namespace qp::engine
