// What Microsoft Graph says about the account that signed in: the user
// look-up of app-only access, "/beta/me" of delegated access, and the
// mailbox's time zone.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qp::ews {

struct SignedInUser {
    std::string principalName; // "userPrincipalName" (gSignedInUser)
    std::string displayName;   // "displayName" (gSignedInName)
};

// The first element of "value" of a "/v1.0/users?$filter=..." answer; fails
// when the text is not JSON or names no user.
Result<SignedInUser> parseUserLookup(std::string_view json);
// The "/beta/me" answer; fails when the text is not a JSON object.
Result<SignedInUser> parseSignedInUser(std::string_view json);

// The mailbox's offset from GMT in minutes from the
// "/beta/me/mailboxSettings/timeZone" answer: its "value" through the
// toolkit's TimeZoneNameToOffset ("Pacific Standard Time" gives -480); -1
// for a zone it does not know or an answer without "value".
int mailboxGmtOffset(std::string_view json);

} // namespace qp::ews
