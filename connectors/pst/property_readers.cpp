// The typed property readers (WritePropToFile is in write_prop_to_file.cpp).
#include "connectors/pst/property_readers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>

#include "connectors/pst/named_property_resolver.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/guid.h"
#include "connectors/pst/reader_warnings.h"
#include "connectors/pst/sign_widened_text.h"
#include "platform/codepage.h"

namespace qp::pst {

namespace {

// Reads single properties along one shared path: resolveId turns a named id into the store's own,
// readable refuses missing and compressed values, and the reader then converts the raw value. The
// id the caller asked for is kept apart from the resolved one, so that a warning names the former.
// Each reader lists the property sets it resolves.
constexpr std::uint16_t kFirstNamedId = 0x8000;
constexpr std::uint16_t kPidLidPercentComplete = 0x8102;
constexpr unsigned char kSubjectPrefixMarker = 0x01;

// resolveId dereferences the result, so a set may stand in a reader's list only if it has a case
// here.
const fairport::guid *setOf(int propSet) {
    switch (propSet) {
    case kPropSetAddress: return &fairport::psetid_address;
    case kPropSetAppointment: return &fairport::psetid_appointment;
    case kPropSetCommon: return &fairport::psetid_common;
    case kPropSetTask: return &fairport::psetid_task;
    default: return nullptr;
    }
}

// The id to read, or false when `id` is a named id of a set the reader
// resolves (`resolved` lists them) that the store's map does not hold.
bool resolveId(std::uint16_t &id, int propSet, std::initializer_list<int> resolved) {
    if (id < kFirstNamedId)
        return true;
    bool resolves = false;
    for (int set : resolved)
        resolves = resolves || set == propSet;
    // An id of a set not listed is left as it is and looked up directly: ReadText with
    // kPropSetTask and 0x8102 asks the object for 0x8102 itself.
    if (!resolves)
        return true;
    try {
        id = MapNamedProp(*setOf(propSet), id);
        return true;
    } catch (const fairport::key_not_found<fairport::named_prop> &) {
        // Only the unknown name is caught; errors of a damaged map go on to the caller.
        return false;
    }
}

// Present and not compressed (a compressed one is warned about as `kind`).
bool readable(const fairport::const_property_object &object, std::uint16_t id, int callerId, const char *kind) {
    if (!object.has_prop(id))
        return false;
    if (object.type_of(id) & kCompressedPropertyFlag) {
        WarnCompressedProperty(kind, callerId);
        return false;
    }
    return true;
}

// The length of the longest prefix of `utf8` of at most `limit` bytes that
// ends at a character boundary.
std::size_t boundaryAtMost(const std::string &utf8, std::size_t limit) {
    if (utf8.size() <= limit)
        return utf8.size();
    // Steps back over continuation bytes. With a limit of 511 and a three-byte character at 510 to
    // 512, byte 511 is a continuation and byte 510 a lead, so 510 is returned and the whole
    // character is dropped.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t characterLength(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool readEightBytes(const fairport::const_property_object &object, std::uint16_t id, std::uint64_t &out) {
    if (object.value_size(id) < sizeof out)
        return false;
    out = object.value_8(id);
    return true;
}

} // namespace

int ReadText(const fairport::const_property_object &object, std::uint16_t id, std::span<char, kReadTextSize> out,
             int propSet) {
    // Set before the first return, so the caller has a terminated text even when the answer is 0.
    out[0] = '\0';
    const int callerId = id;
    if (!resolveId(id, propSet, {kPropSetAddress, kPropSetAppointment}) || !readable(object, id, callerId, "string"))
        return 0;
    std::u16string text = object.read_text(id);
    // Cut before the sign-widening test, so units after the zero have no say in it.
    if (const auto zero = text.find(u'\0'); zero != std::u16string::npos)
        text.resize(zero);
    // Has to precede the conversion, since it works on the UTF-16 units.
    if (CanOnlyBeSignWidened(text))
        MendSignWidenedUnits(text);
    std::string utf8 = platform::utf16ToUtf8(text);
    // Leaves one byte for the terminator. The cut comes before the marker is removed, so a long
    // text with a marker ends up shorter than 511 bytes.
    utf8.resize(boundaryAtMost(utf8, out.size() - 1));
    std::size_t start = 0;
    if (!utf8.empty() && static_cast<unsigned char>(utf8[0]) == kSubjectPrefixMarker) {
        start = 1;
        // The bytes 01 05 "RE: Hi" give a start of 2 and the text "RE: Hi". A second character of
        // U+0080 takes two bytes in UTF-8 and gives 3.
        if (utf8.size() > 1)
            start += characterLength(static_cast<unsigned char>(utf8[1]));
        // Keeps the unsigned subtraction below from wrapping if the text ends inside that
        // character.
        start = std::min(start, utf8.size());
    }
    std::memcpy(out.data(), utf8.data() + start, utf8.size() - start);
    out[utf8.size() - start] = '\0';
    return 1;
}

int ReadLong(const fairport::const_property_object &object, std::uint16_t id, std::int32_t &out, int propSet) {
    out = 0;
    const int callerId = id;
    if (!resolveId(id, propSet, {kPropSetAppointment, kPropSetCommon, kPropSetTask}) ||
        !readable(object, id, callerId, "long"))
        return 0;
    out = static_cast<std::int32_t>(object.value_4(id));
    return 1;
}

int ReadBool(const fairport::const_property_object &object, std::uint16_t id, std::int32_t &out, int propSet) {
    out = 0;
    const int callerId = id;
    if (!resolveId(id, propSet, {kPropSetAppointment, kPropSetCommon}) || !readable(object, id, callerId, "bool"))
        return 0;
    out = object.value_4(id) != 0 ? 1 : 0;
    return 1;
}

int ReadTime(const fairport::const_property_object &object, std::uint16_t id, FILETIME &out, int propSet) {
    const int callerId = id;
    if (!resolveId(id, propSet, {kPropSetAppointment, kPropSetCommon, kPropSetTask}) ||
        !readable(object, id, callerId, "time"))
        return 0;
    std::uint64_t ticks = 0;
    if (!readEightBytes(object, id, ticks))
        return 0;
    // The value 0x01D0000012345678 splits into low 0x12345678 and high 0x01D00000.
    out.dwLowDateTime = static_cast<std::uint32_t>(ticks);
    out.dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
    return 1;
}

int ReadPercentComplete(const fairport::const_property_object &object, double &out) {
    out = 0.0;
    std::uint16_t id = kPidLidPercentComplete;
    if (!resolveId(id, kPropSetTask, {kPropSetTask}) || !readable(object, id, kPidLidPercentComplete, "double"))
        return 0;
    std::uint64_t bits = 0;
    if (!readEightBytes(object, id, bits))
        return 0;
    // Reinterprets the bits without converting the number: 0x3FE0000000000000 becomes 0.5.
    out = std::bit_cast<double>(bits);
    return 1;
}

} // namespace qp::pst
