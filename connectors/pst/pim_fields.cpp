// Readers of one property into one field.
#include "connectors/pst/pim_fields.h"

#include "qp/com_utils.h"

namespace qp::pst {

namespace {
// Turns the readers that answer a status into functions that return the value itself, so a missing
// property shows as an empty text, a fallback or zero. Errors the readers raise pass through.
constexpr std::uint16_t kPrInternetCpid = 0x3FDE;
constexpr std::size_t kDateTextSize = 64;
} // namespace

int ItemCodePage(const fairport::const_property_object &object) {
    const std::int32_t value = ReadLongValue(object, kPrInternetCpid, kPropSetNone, 0);
    return value != 0 ? value : kDefaultItemCodePage;
}

std::string ReadTextValue(const fairport::const_property_object &object, std::uint16_t id, int propSet) {
    // Text beyond 511 bytes is cut by ReadText, which needs the last byte for the terminator.
    std::array<char, kReadTextSize> buffer{};
    (void)ReadText(object, id, buffer, propSet);
    return std::string(buffer.data());
}

std::int32_t ReadLongValue(const fairport::const_property_object &object, std::uint16_t id, int propSet,
                           std::int32_t fallback) {
    std::int32_t value = 0;
    // The status decides, not the value: a stored 0 is returned as 0 and does not become the
    // fallback.
    return ReadLong(object, id, value, propSet) == 1 ? value : fallback;
}

std::int32_t ReadBoolValue(const fairport::const_property_object &object, std::uint16_t id, int propSet) {
    std::int32_t value = 0;
    (void)ReadBool(object, id, value, propSet);
    return value;
}

FILETIME ReadTimeValue(const fairport::const_property_object &object, std::uint16_t id, int propSet) {
    // ReadTime leaves its output alone when the property is missing, so this zero is the result
    // then.
    FILETIME value{};
    (void)ReadTime(object, id, value, propSet);
    return value;
}

std::string FormatDate(FILETIME date) {
    std::array<char, kDateTextSize> text{};
    (void)com_FormatFILETIME(date, text.data());
    return std::string(text.data());
}

} // namespace qp::pst
