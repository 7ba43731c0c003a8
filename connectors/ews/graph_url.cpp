// Request URLs.
#include "connectors/ews/graph_url.h"

namespace qp::ews {

namespace {

// Builds request URLs by appending to one string, so the calls must come in URL order: path parts
// first, then queries. Fixed path text goes in as it is, while segments and query values are
// percent-escaped byte by byte; the characters accepted here are the ones left alone.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::string percentEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed; a negative value would make the shift below index outside
        // kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

// Doubles each single quote, OData's way to hold one in a literal: it's becomes 'it''s'.
std::string odataString(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
    return out;
}

RequestUrl &RequestUrl::path(std::string_view fixed) {
    text_ += fixed;
    return *this;
}

RequestUrl &RequestUrl::segment(std::string_view value) {
    text_ += '/';
    // A slash inside an id becomes %2F, so it cannot split the segment in two.
    text_ += percentEscape(value);
    return *this;
}

RequestUrl &RequestUrl::query(std::string_view name, std::string_view value) {
    text_ += hasQuery_ ? '&' : '?';
    hasQuery_ = true;
    // The name is not escaped, which keeps the $ of names such as $filter.
    text_ += name;
    text_ += '=';
    text_ += percentEscape(value);
    return *this;
}

} // namespace qp::ews
