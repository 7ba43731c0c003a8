// Values of an item in a stored EWS answer (the line layout of
// xml_response.h), found by text search rather than an XML parser: an
// element's text, a dictionary entry (EmailAddresses, PhysicalAddresses,
// PhoneNumbers), an extended property's Value, and the removal of an
// element from XML text. The callers hand in one item's text, so nothing
// of the next item of a batch is taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::ews {

// Longest extended property value kept.
inline constexpr std::size_t kPropertyValueLimit = 512;

// The text of the element `name` ("Subject": the element "<t:Subject>"),
// or with a `key` the dictionary entry '<t:Entry Key="key"': with an empty
// `name` the line after the entry's line, else the line after the entry's
// "<t:name>" line (none when "</t:Entry>" or "<t:name/>" comes first; an
// entry closed on its own line, '<t:Entry Key="key"/>', is empty). The
// value runs to the next "<", the end of the text or `limit` characters;
// entity references are resolved, a leading zero-width space dropped and
// blanks, tabs, CR and LF trimmed at both ends. Returns 1 when the element
// (or entry) was found, even with an empty value; 0 with `out` empty when
// it was not.
int ReadElementValue(std::string_view text, std::string_view name, std::string &out, std::size_t limit,
                     std::string_view key = {});

// The Value of the extended property `id` in `text`: the first
// "<t:ExtendedFieldURI" whose PropertyId, else PropertyTag, else
// PropertyName equals `id` ("0x" dropped from the front of a value that
// holds it: "0x3004" is "3004", "0xc1a" is "c1a"); its Value (at most 512
// characters) as ReadElementValue gives it. Returns 1 found, 0 not.
int ReadExtendedProperty(std::string_view text, std::string_view id, std::string &out);

// Removes the first element "<t:name" ... "</t:name>" (any case) from
// `xml`; without both tags the text stays as it is.
void RemoveXmlElement(std::string &xml, std::string_view name);

// Resolves entity references (com_Unescape).
std::string unescapedText(std::string_view text);

} // namespace qp::ews
