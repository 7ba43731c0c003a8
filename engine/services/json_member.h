// The one JSON member lookup of the sign-in flows.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

namespace qp::engine {

// The string value of `object`'s member `name` (compared without regard to
// case), at most `maximum` bytes (256 when 0), never cut inside a UTF-8
// character. Empty when the object is null, the member is missing or its
// value is not a string.
std::string CopyJsonMember(const cJSON *object, const char *name, std::size_t maximum);

} // namespace qp::engine
