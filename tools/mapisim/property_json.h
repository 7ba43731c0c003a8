// Property values in the JSON form of docs/formats/mapisim-store.md and
// back: texts as UTF-8 strings, numbers as numbers, booleans as true or
// false, times as "YYYY-MM-DD hh:mm:ss" (UTC; a fraction of a second as
// ".fffffff"), binaries as Base64, GUIDs as "{8-4-4-4-12}", multi-valued
// properties as arrays of those; the type is the tag's low word.
#pragma once

#include <cjson/cJSON.h>

#include <optional>
#include <string>

#include "platform/mapi/mapi_types.h"

namespace qp::mapisim {

using namespace qp::mapi;

// The JSON of a value (nullptr for a type the form does not carry).
cJSON *jsonOfValue(const SPropValue &value);
// Fills `value` (tag `tag`, memory on the chain of `parent`) from `json`;
// false with `why` when it is not that type's form.
bool valueOfJson(const cJSON *json, ULONG tag, SPropValue &value, void *parent, std::string &why);

// "0x0037001F" and back.
std::string tagText(ULONG tag);
std::optional<ULONG> parseTag(const std::string &text);

std::string base64Encode(const std::string &bytes);
std::optional<std::string> base64Decode(const std::string &text);

// UTF-16 (NUL-terminated) and code page 1252 texts as UTF-8, and back.
std::string utf8OfWide(const char16_t *text);
std::string utf8OfAnsi(const char *text);

} // namespace qp::mapisim
