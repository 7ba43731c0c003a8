// Small readers shared by the contact, calendar and task conversions:
// one property into one field of the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "connectors/pst/property_readers.h"
#include "connectors/pst/pstfile/property_object.h"
#include "qp/message_record.h"

namespace qp::pst {

inline constexpr int kDefaultItemCodePage = 28591;

// PR_INTERNET_CPID; 28591 when missing or 0.
int ItemCodePage(const fairport::const_property_object &object);

// The text of `id` (named ids resolved in `propSet`); empty when missing.
std::string ReadTextValue(const fairport::const_property_object &object, std::uint16_t id, int propSet = kPropSetNone);

// The 4-byte value of `id`, or `fallback` when missing.
std::int32_t ReadLongValue(const fairport::const_property_object &object, std::uint16_t id, int propSet,
                           std::int32_t fallback);

// The boolean of `id`: 1 or 0 (missing).
std::int32_t ReadBoolValue(const fairport::const_property_object &object, std::uint16_t id, int propSet);

// The time of `id`, or 0 when missing.
FILETIME ReadTimeValue(const fairport::const_property_object &object, std::uint16_t id, int propSet);

// `com_FormatFILETIME`'s text of `date`.
std::string FormatDate(FILETIME date);

} // namespace qp::pst
