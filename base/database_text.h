// A logon's Database text as the system shows it (job log, status record,
// report, inventory, messages): some sources carry a secret in it, which is
// never shown. A web calendar's text is "URL|user|password", and any URL may
// carry "user:password@" before its host.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// What stands in for a secret that is not shown.
inline constexpr std::string_view kHiddenSecret = "*****";

// The text with every secret in it replaced by kHiddenSecret: whatever
// follows its second "|", and the password of each URL's user part
// ("scheme://user:password@host"). A text without either is given back as
// it is.
std::string shownDatabaseText(std::string_view text);

// `text` with the password of each URL's user part
// ("scheme://user:password@host") replaced by kHiddenSecret.
std::string withoutUrlPasswords(std::string text);

} // namespace qp
