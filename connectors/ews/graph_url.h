// The one way the connector builds a request URL: a base the logon chose
// (an EWS endpoint, "https://<Graph host>/v1.0"), then path text written
// here, path segments that come from outside (folder and item ids, user
// addresses, file names: percent-escaped, so a "/", "?" or "#" in them
// never changes the URL's shape), and query parameters whose values are
// escaped too. OData string literals inside a $filter value double their
// quotes ('O''Brien').
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

// Every byte but the unreserved characters of RFC 3986 (A-Z, a-z, 0-9,
// "-", ".", "_", "~") as "%" and two upper-case hexadecimal digits.
std::string percentEscape(std::string_view text);

// An OData string literal: the text in single quotes, each quote doubled.
std::string odataString(std::string_view text);

class RequestUrl {
public:
    // `base` is taken as it stands ("https://graph.microsoft.com/v1.0", or
    // a URL the server handed out, which may hold a query already).
    explicit RequestUrl(std::string base) : text_(std::move(base)), hasQuery_(text_.find('?') != std::string::npos) {}

    // Appends fixed path text of the connector's own ("/me/mailFolders"),
    // as it stands.
    RequestUrl &path(std::string_view fixed);
    // Appends "/" and the segment, percent-escaped.
    RequestUrl &segment(std::string_view value);
    // Appends "?" (first) or "&", the name as it stands ("$top") and "="
    // with the value percent-escaped.
    RequestUrl &query(std::string_view name, std::string_view value);

    const std::string &text() const { return text_; }

private:
    std::string text_;
    bool hasQuery_;
};

} // namespace qp::ews
