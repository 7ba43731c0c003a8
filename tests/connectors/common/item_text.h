// The small text forms the test connectors share (tests/connectors/README.md):
// attribute lists "key=value; key=value", value escapes, and the names of
// the record's codes (item kinds, folder classes, part kinds, recipient
// types).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::testconnector {

// A value written on one line: "\" becomes "\\", CR "\r", LF "\n" and ";"
// "\;". Unescaping takes any escaped character as it stands.
std::string escapeValue(std::string_view value);
std::string unescapeValue(std::string_view text);

// "kind=Text; name=Comments": pairs in order, keys lower-cased, blanks
// around keys and values trimmed, values unescaped. A part without "=" is
// a key with an empty value.
using Attributes = std::vector<std::pair<std::string, std::string>>;
Attributes parseAttributes(std::string_view text);
std::string formatAttributes(const Attributes &attributes);
std::optional<std::string> attribute(const Attributes &attributes, std::string_view key);

// Codes by name (any letter case) or number; names of codes (the number
// when a code has no name).
std::optional<int> objectTypeCode(std::string_view text); // mail contact calendar task noop
std::optional<int> folderTypeCode(std::string_view text); // mail contacts calendar tasks
std::optional<int> partKindCode(std::string_view text);   // Attachment Text Uuencoded Html ...
std::string partKindName(int kind);
std::optional<int> recipientTypeCode(std::string_view text); // To Cc Bcc Organizer
std::string recipientTypeName(int type);

} // namespace qp::testconnector
