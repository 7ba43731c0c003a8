// The JSON form of property values.
#include "tools/mapisim/property_json.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/base64_group.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/text_conversion.h"
#include "platform/filetime.h"
#include "platform/mapi/mapi_functions.h"

namespace qp::mapisim {
namespace {

// Allocates memory tied to `parent`: MAPI frees it together with that buffer, so nothing made here
// is freed singly, even when a conversion fails halfway. The parent has to come from
// MAPIAllocateBuffer. A failure is thrown, so callers need not check for null.
void *more(void *parent, std::size_t size) {
    void *buffer = nullptr;
    if (MAPIAllocateMore(ULONG(size), parent, &buffer) != 0)
        throw std::bad_alloc();
    return buffer;
}

// Writes a FILETIME count of 100-nanosecond ticks as text that ticksOfText can read back. A count
// that cannot be turned into a date gives an empty text.
std::string timeText(std::uint64_t ticks) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(ticks), &st))
        return "";
    char text[48];
    // There are 10,000,000 ticks in a second, so the remainder is the part below a second. A
    // remainder of 5000000 prints as ".5000000"; a zero remainder leaves the fraction out.
    unsigned fraction = unsigned(ticks % 10000000ull);
    if (fraction)
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%07u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond, fraction);
    else
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
    return text;
}

// Reads "YYYY-MM-DD hh:mm:ss" with an optional fraction of one to seven digits, and gives nothing
// for any other form.
std::optional<std::uint64_t> ticksOfText(const std::string &text) {
    unsigned year, month, day, hour, minute, second;
    int used = 0;
    // %n records how many characters were read. The full form is 19 long, so "2024-1-5 09:30:00"
    // is refused although all six numbers are found.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second, &used) !=
            6 ||
        used != 19)
        return std::nullopt;
    std::uint64_t fraction = 0;
    if (text.size() > 19) {
        // A point and seven digits after the 19 characters make 27 at most, as one tick is the
        // seventh decimal place.
        if (text[19] != '.' || text.size() > 27)
            return std::nullopt;
        std::string digits = text.substr(20);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        // Filled up on the right, so the digits count as ticks: "5" becomes "5000000", half a
        // second.
        digits.resize(7, '0');
        fraction = std::stoull(digits);
    }
    // The milliseconds stay zero. The fraction is added as ticks at the end, since milliseconds
    // would drop its last four digits.
    SYSTEMTIME st{};
    st.wYear = std::uint16_t(year);
    st.wMonth = std::uint16_t(month);
    st.wDay = std::uint16_t(day);
    st.wHour = std::uint16_t(hour);
    st.wMinute = std::uint16_t(minute);
    st.wSecond = std::uint16_t(second);
    FILETIME ft{};
    // The time of day is checked here; whether the date exists is left to the conversion.
    if (hour > 23 || minute > 59 || second > 59 || !platform::systemTimeToFileTime(st, &ft))
        return std::nullopt;
    return platform::toTicks(ft) + fraction;
}

// Puts the text as UTF-16 into memory that lives as long as `parent`. Sizes are in bytes, two for
// each unit.
char16_t *wideCopy(const std::string &utf8, void *parent) {
    std::u16string wide = com::Utf8ToWide(utf8);
    auto *copy = static_cast<char16_t *>(more(parent, (wide.size() + 1) * 2));
    std::memcpy(copy, wide.data(), wide.size() * 2);
    return copy;
}

// Goes by way of UTF-16, because wideToAnsi takes wide text. The result belongs to `parent`.
char *ansiCopy(const std::string &utf8, void *parent) {
    std::string ansi = com::wideToAnsi(com::Utf8ToWide(utf8));
    auto *copy = static_cast<char *>(more(parent, ansi.size() + 1));
    std::memcpy(copy, ansi.data(), ansi.size());
    return copy;
}

// Writes one value as JSON. `item` points to the place that holds the value, which for a string is
// the pointer and not its characters. So the same code serves a single value in the union and an
// element of a multi-value array. Types without a JSON form give null.
cJSON *scalarJson(ULONG type, const void *item) {
    switch (type) {
    case PT_SHORT: return cJSON_CreateNumber(*static_cast<const std::int16_t *>(item));
    case PT_LONG: return cJSON_CreateNumber(*static_cast<const LONG *>(item));
    // A cJSON number is a double, so whole numbers are exact up to 2^53. PT_CURRENCY is written as
    // its raw integer, which counts ten-thousandths: 1.5 appears as 15000.
    case PT_I8:
    case PT_CURRENCY: return cJSON_CreateNumber(double(*static_cast<const std::int64_t *>(item)));
    case PT_DOUBLE:
    case PT_APPTIME: return cJSON_CreateNumber(*static_cast<const double *>(item));
    case PT_FLOAT: return cJSON_CreateNumber(*static_cast<const float *>(item));
    // A MAPI boolean is 16 bits wide, and any value but zero is true.
    case PT_BOOLEAN: return cJSON_CreateBool(*static_cast<const std::uint16_t *>(item) != 0);
    case PT_SYSTIME:
        return cJSON_CreateString(timeText(platform::toTicks(*static_cast<const FILETIME *>(item))).c_str());
    case PT_STRING8: return cJSON_CreateString(utf8OfAnsi(*static_cast<char *const *>(item)).c_str());
    case PT_UNICODE: return cJSON_CreateString(utf8OfWide(*static_cast<char16_t *const *>(item)).c_str());
    case PT_BINARY: {
        const auto *bin = static_cast<const SBinary *>(item);
        return cJSON_CreateString(base64Encode(std::string(reinterpret_cast<const char *>(bin->lpb), bin->cb)).c_str());
    }
    case PT_CLSID: return cJSON_CreateString(com::guidText(*static_cast<const GUID *>(item)).c_str());
    default: return nullptr;
    }
}

// The size of one element in a multi-value array, used as the step from item to item. Zero marks a
// type that is not carried as an array; some of these, such as PT_BOOLEAN, are still carried as
// single values.
std::size_t widthOf(ULONG type) {
    switch (type) {
    case PT_SHORT: return 2;
    case PT_LONG: return 4;
    case PT_DOUBLE:
    case PT_I8:
    case PT_SYSTIME: return 8;
    case PT_STRING8: return sizeof(char *);
    case PT_UNICODE: return sizeof(char16_t *);
    case PT_BINARY: return sizeof(SBinary);
    case PT_CLSID: return sizeof(GUID);
    default: return 0;
    }
}

// One element of type `type` from `json` into `item`.
bool scalarOfJson(const cJSON *json, ULONG type, void *item, void *parent, std::string &why) {
    switch (type) {
    case PT_SHORT:
    case PT_LONG:
    case PT_I8:
    case PT_CURRENCY: {
        // Converting to an integer and back must give the same number: 3.5 becomes 3 and is
        // refused, 3.0 passes.
        if (!cJSON_IsNumber(json) || json->valuedouble != double(std::int64_t(json->valuedouble))) {
            why = "not a whole number";
            return false;
        }
        std::int64_t n = std::int64_t(json->valuedouble);
        if (type == PT_SHORT)
            *static_cast<std::int16_t *>(item) = std::int16_t(n);
        else if (type == PT_LONG)
            *static_cast<LONG *>(item) = LONG(n);
        else
            *static_cast<std::int64_t *>(item) = n;
        return true;
    }
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_FLOAT:
        if (!cJSON_IsNumber(json)) {
            why = "not a number";
            return false;
        }
        if (type == PT_FLOAT)
            *static_cast<float *>(item) = float(json->valuedouble);
        else
            *static_cast<double *>(item) = json->valuedouble;
        return true;
    case PT_BOOLEAN:
        if (!cJSON_IsBool(json)) {
            why = "not true or false";
            return false;
        }
        *static_cast<std::uint16_t *>(item) = cJSON_IsTrue(json) ? 1 : 0;
        return true;
    case PT_SYSTIME: {
        // A JSON value that is not a string takes the same way out as a text that does not parse.
        auto ticks = cJSON_IsString(json) ? ticksOfText(json->valuestring) : std::nullopt;
        if (!ticks) {
            why = "not a time \"YYYY-MM-DD hh:mm:ss\"";
            return false;
        }
        *static_cast<FILETIME *>(item) = platform::fromTicks(*ticks);
        return true;
    }
    case PT_STRING8:
    case PT_UNICODE:
        if (!cJSON_IsString(json)) {
            why = "not a text";
            return false;
        }
        // The item receives only a pointer; the characters are a copy owned by `parent`, so the
        // JSON tree may be deleted afterwards.
        if (type == PT_STRING8)
            *static_cast<char **>(item) = ansiCopy(json->valuestring, parent);
        else
            *static_cast<char16_t **>(item) = wideCopy(json->valuestring, parent);
        return true;
    case PT_BINARY: {
        auto bytes = cJSON_IsString(json) ? base64Decode(json->valuestring) : std::nullopt;
        if (!bytes) {
            why = "not Base64";
            return false;
        }
        auto *bin = static_cast<SBinary *>(item);
        bin->cb = ULONG(bytes->size());
        // One byte more than the data, so that empty data does not ask for a block of size zero.
        // The count in cb leaves the extra byte out.
        bin->lpb = static_cast<BYTE *>(more(parent, bytes->size() + 1));
        std::memcpy(bin->lpb, bytes->data(), bytes->size());
        return true;
    }
    case PT_CLSID: {
        auto guid = cJSON_IsString(json) ? com::parseGuid(json->valuestring) : std::nullopt;
        if (!guid) {
            why = "not a GUID \"{8-4-4-4-12}\"";
            return false;
        }
        *static_cast<GUID *>(item) = *guid;
        return true;
    }
    default: why = "a type the JSON form does not carry"; return false;
    }
}

} // namespace

// Measures the text up to its terminating zero, which it must have, and converts it by way of a
// BSTR. A null pointer gives an empty string.
std::string utf8OfWide(const char16_t *text) {
    if (!text)
        return {};
    std::size_t length = 0;
    while (text[length])
        ++length;
    com::UniqueBstr bstr = com::makeBstr(std::u16string_view(text, length));
    return com::bstrToUtf8(bstr.get());
}

// Widens the 8-bit text first, then takes the same way through a BSTR. Null is treated as an empty
// text.
std::string utf8OfAnsi(const char *text) {
    com::UniqueBstr bstr = com::makeBstr(com::ToWide(text ? text : ""));
    return com::bstrToUtf8(bstr.get());
}

// Writes a whole property value, single or multi-valued. The caller owns the returned item; null
// means that the type has no JSON form or that a GUID pointer is null.
cJSON *jsonOfValue(const SPropValue &value) {
    ULONG type = PROP_TYPE(value.ulPropTag);
    if (!(type & MV_FLAG)) {
        // A single GUID is held in the union by pointer, while a multi-value array holds the GUIDs
        // themselves. Passing the pointer on gives scalarJson the address of a GUID in both cases.
        if (type == PT_CLSID)
            return value.Value.lpguid ? scalarJson(type, value.Value.lpguid) : nullptr;
        return scalarJson(type, &value.Value);
    }
    ULONG base = type & ~MV_FLAG;
    std::size_t width = widthOf(base);
    // Tested before the array is created, so there is nothing to delete on this return.
    if (!width)
        return nullptr;
    cJSON *array = cJSON_CreateArray();
    // The multi-value members of the union all begin with a count and then a pointer, so MVl can
    // be read for any base type. The items are then reached by bytes: item 2 of a PT_LONG array
    // lies at byte 8.
    const auto *items = reinterpret_cast<const std::uint8_t *>(value.Value.MVl.lpl);
    for (ULONG i = 0; i < value.Value.MVl.cValues; ++i)
        cJSON_AddItemToArray(array, scalarJson(base, items + i * width));
    return array;
}

// The reverse of jsonOfValue. The type comes from the tag, not from the JSON, and everything
// allocated hangs on `parent`. On false, `why` holds the reason, and `value` may be partly filled
// and is not to be used.
bool valueOfJson(const cJSON *json, ULONG tag, SPropValue &value, void *parent, std::string &why) {
    value.ulPropTag = tag;
    ULONG type = PROP_TYPE(tag);
    if (!(type & MV_FLAG)) {
        if (type == PT_CLSID) {
            value.Value.lpguid = static_cast<GUID *>(more(parent, sizeof(GUID)));
            return scalarOfJson(json, type, value.Value.lpguid, parent, why);
        }
        // widthOf returns zero for the four types named here, which are valid as single values, so
        // they have to be let through by name.
        if (!widthOf(type) && type != PT_BOOLEAN && type != PT_FLOAT && type != PT_CURRENCY && type != PT_APPTIME) {
            why = "a type the JSON form does not carry";
            return false;
        }
        return scalarOfJson(json, type, &value.Value, parent, why);
    }
    ULONG base = type & ~MV_FLAG;
    std::size_t width = widthOf(base);
    if (!width || !cJSON_IsArray(json)) {
        why = width ? "not an array" : "a type the JSON form does not carry";
        return false;
    }
    int count = cJSON_GetArraySize(json);
    // An empty array still gets room for one item, so the request is not for zero bytes and lpl is
    // not null.
    auto *items = static_cast<std::uint8_t *>(more(parent, width * std::size_t(count ? count : 1)));
    for (int i = 0; i < count; ++i)
        if (!scalarOfJson(cJSON_GetArrayItem(json, i), base, items + std::size_t(i) * width, parent, why)) {
            // Puts the position, counted from 0, before the reason, as in "item 2: not a whole
            // number".
            why = "item " + std::to_string(i) + ": " + why;
            return false;
        }
    // Count and pointer are set only when every item has been converted.
    value.Value.MVl.cValues = ULONG(count);
    value.Value.MVl.lpl = reinterpret_cast<LONG *>(items);
    return true;
}

// Always eight digits, zeros in front included, so parseTag can read the text back.
std::string tagText(ULONG tag) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", tag);
    return text;
}

// Takes "0x" or "0X" and one to eight hex digits. Eight digits fit in 32 bits, so together with
// the digit check this means stoul below can neither overflow nor find nothing to read.
std::optional<ULONG> parseTag(const std::string &text) {
    if (text.size() < 3 || text.size() > 10 || (text.rfind("0x", 0) != 0 && text.rfind("0X", 0) != 0) ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return std::nullopt;
    return ULONG(std::stoul(text.substr(2), nullptr, 16));
}

// Encodes three bytes at a time into four characters. Empty input gives an empty text.
std::string base64Encode(const std::string &bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        char group[4];
        // The last group may have only one or two bytes left, so the count is passed along and
        // nothing past the end is to be read.
        encodeBase64Group(reinterpret_cast<const std::uint8_t *>(bytes.data()) + at,
                          std::min<std::size_t>(3, bytes.size() - at), group);
        out.append(group, 4);
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, and spaces or line breaks are refused.
// An empty text is valid and gives empty bytes, which is different from no result.
std::optional<std::string> base64Decode(const std::string &text) {
    auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4)
        return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        int padding = 0;
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at + std::size_t(i)];
            // Padding counts only as the third or fourth character of the last group. Anywhere
            // else "=" falls through to valueOf, which gives -1 for it.
            if (c == '=' && at + 4 == text.size() && i >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            int v = valueOf(c);
            // Once padding has begun, no further character may follow, so "QQ=A" is refused.
            if (v < 0 || padding)
                return std::nullopt;
            bits = (bits << 6) | std::uint32_t(v);
        }
        // Four characters make 24 bits, and each "=" takes one byte off the end. "QUI=" gives 16,
        // 20, 8 and padding, which is 0x414200; the first two bytes, "AB", are kept.
        out.push_back(char(bits >> 16));
        if (padding < 2)
            out.push_back(char((bits >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(char(bits & 0xFF));
    }
    return out;
}

} // namespace qp::mapisim
