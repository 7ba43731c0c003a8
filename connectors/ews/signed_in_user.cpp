// What Microsoft Graph says about the account that signed in.
#include "connectors/ews/signed_in_user.h"

#include <cjson/cJSON.h>

#include "connectors/kit/json_reading.h"
#include "toolkit/timezone_names.h"

namespace qp::ews {

namespace {

using connector::JsonPointer;
using connector::memberText;
using connector::parseJson;

// Both texts end up in the result's own strings, so it stays valid after the caller's JsonPointer
// has freed the tree.
SignedInUser userOf(const cJSON *object) {
    return SignedInUser{memberText(object, "userPrincipalName"), memberText(object, "displayName")};
}

} // namespace

Result<SignedInUser> parseUserLookup(std::string_view json) {
    JsonPointer root = parseJson(json);
    if (!root || !cJSON_IsObject(root.get()))
        return Result<SignedInUser>::failure("the user look-up's answer is not a JSON object");
    const cJSON *users = connector::memberArray(root.get(), "value");
    // An empty array gives a null element, and cJSON_IsObject is false for null, so the single
    // check below covers a missing "value", an empty list and a first element of another kind.
    const cJSON *first = users ? cJSON_GetArrayItem(users, 0) : nullptr;
    if (!cJSON_IsObject(first))
        return Result<SignedInUser>::failure("the user look-up found no user with that mail address");
    return userOf(first);
}

Result<SignedInUser> parseSignedInUser(std::string_view json) {
    JsonPointer root = parseJson(json);
    if (!root || !cJSON_IsObject(root.get()))
        return Result<SignedInUser>::failure("the signed-in user's answer is not a JSON object");
    return userOf(root.get());
}

int mailboxGmtOffset(std::string_view json) {
    JsonPointer root = parseJson(json);
    if (!root || !cJSON_IsObject(root.get()))
        return -1;
    const std::string zone = memberText(root.get(), "value");
    // An empty zone name counts as a missing one and is not passed to the toolkit.
    if (zone.empty())
        return -1;
    return toolkit::TimeZoneNameToOffset(zone, nullptr);
}

} // namespace qp::ews
