// GetJsonMemberString: the one way the connector takes a text out of a
// JSON answer.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

namespace qp::ews {

// Sets `destination` to the string value of the object's member `name`
// (matched without regard to case), cut to at most `maximum` bytes, never
// inside a UTF-8 character; empty when the object is null, or the member
// is missing or not a string.
void GetJsonMemberString(std::string &destination, const char *name, std::size_t maximum, const cJSON *object);

} // namespace qp::ews
