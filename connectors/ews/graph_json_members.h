// Members of the Graph JSON bodies the contact and task writers build:
// a text that is left out when empty, a mail address as Graph's
// emailAddress, and a date as a dateTimeTimeZone in UTC. Texts go through
// addTextMember (graph_json.h), so any byte sequence arrives as valid JSON.
#pragma once

#include <cjson/cJSON.h>

#include <string_view>

#include "qp/message_record.h"

namespace qp::ews {

// Adds the string member `name` when `text` is not empty. False only when
// memory ran out.
bool AddJsonString(cJSON *object, std::string_view text, const char *name);

// Appends {"address": address, "name": the part before the '@'} to the
// array when `address` holds an '@' ("name" left out when that part is
// empty); appends nothing otherwise. False only when memory ran out.
bool AddJsonEmailAddress(cJSON *array, std::string_view address);

// Adds {"dateTime": "2024-03-01T10:00:00", "timeZone": "UTC"} as the
// member `name` when the date is present (com_DateIsNull false; taken by
// copy, as record fields are packed). False
// only when memory ran out.
bool AddJsonDateTime(cJSON *object, const char *name, FILETIME date);

} // namespace qp::ews
