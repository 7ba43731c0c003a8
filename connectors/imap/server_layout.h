// What the logon reads of the server's mailbox layout: the hierarchy
// delimiter from the answer to LIST "" "", and the personal namespace
// prefix from the answer to NAMESPACE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qp::imap {

// The delimiter a listing line gives: the characters between its first
// double quote and the next one (at most 15), "\\" read as one backslash;
// nullopt when the line gives none (no double quote, or NIL and an empty
// quoted name), so the delimiter in use stays.
std::optional<std::string> delimiterFromListing(std::string_view line);

// How a "* NAMESPACE" line reads.
struct NamespaceReading {
    bool stop = false;  // NIL, or not a list of quoted prefixes: read no further
    std::string prefix; // the first personal prefix (at most 127 characters)
};

// The line's personal namespace, read 12 characters after "* NAMESPACE"
// (found without regard to case): "((" and a double quote begin the first
// prefix, which ends at the next double quote.
NamespaceReading readNamespaceLine(std::string_view line);

} // namespace qp::imap
