// The time-zone structure, description and definition of the calendar
// writers.
#include "connectors/mapi/time_zone_definition.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/ascii.h"
#include "base/little_endian.h"
#include "base/text_buffer.h"
#include "platform/codepage.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_encoding.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

namespace qp::exh {

namespace {

// Turns a time zone, the machine's or one that a record brings, into the byte blocks and texts
// that calendar items carry. The two binary builders gather a ZoneValues first and then append it
// field by field through Bytes, so the order of those calls is the layout of the result.
// BuildTimeZoneDefinition also renders its finished bytes as hex and looks its key up in the zone
// table. The builders read the machine's zone anew on each call.
struct ZoneDisplayPair {
    const char *key;
    const char *display;
};

// Each QP_ZONE_DISPLAY line of the .def file expands to one entry, in file order; ZoneDisplayName
// depends on that order where names occur twice.
constexpr ZoneDisplayPair kZoneDisplayNames[] = {
#define QP_ZONE_DISPLAY(key, display) {key, display},
#include "connectors/mapi/time_zone_display_names.def"
#undef QP_ZONE_DISPLAY
};

// A growable little-endian byte list.
class Bytes {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    // Shifting sends the lowest byte first whatever the machine's own byte order: 0x003E is stored
    // as 3E 00.
    void u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    // Sixteen bytes in the member order of SYSTEMTIME, where the day of the week stands between
    // month and day.
    void systemTime(const SYSTEMTIME &st) {
        for (std::uint16_t v :
             {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds})
            u16(v);
    }
    // Moves the bytes out, so this is the last call on the object.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The zone values a definition carries.
struct ZoneValues {
    std::int32_t bias = 0, standardBias = 0, daylightBias = 0;
    SYSTEMTIME standardDate{}, daylightDate{};
};

ZoneValues machineZoneValues() {
    const TIME_ZONE_INFORMATION tzi = platform::toTimeZoneInformation(platform::localZone());
    ZoneValues v;
    v.bias = tzi.Bias;
    v.standardBias = tzi.StandardBias;
    v.daylightBias = tzi.DaylightBias;
    v.standardDate = tzi.StandardDate;
    v.daylightDate = tzi.DaylightDate;
    return v;
}

SYSTEMTIME systemTimeOf(FILETIME time) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(time, &st);
    return st;
}

} // namespace

std::vector<std::uint8_t> TimeZoneStruct() {
    const ZoneValues zone = machineZoneValues();
    Bytes out;
    out.i32(zone.bias);
    out.i32(zone.standardBias);
    out.i32(zone.daylightBias);
    out.u16(0);
    out.systemTime(zone.standardDate);
    out.u16(0);
    out.systemTime(zone.daylightDate);
    return out.take();
}

std::string TimeZoneDescription() {
    const platform::ZoneRules zone = platform::localZone();
    if (!zone.hasDaylight())
        return "UTC";
    char text[32];
    // The bias is UTC minus local time in minutes, hence the flipped sign: -330 gives +05 and 30,
    // and 300 gives "(UTC-05:00)".
    std::snprintf(text, sizeof text, "(UTC%+.2d:%.2d)", -(zone.bias / 60), std::abs(zone.bias % 60));
    return text;
}

std::string ZoneDisplayName(std::string_view keyOrDisplay) {
    for (const ZoneDisplayPair &pair : kZoneDisplayNames) {
        if (equalsNoCase(keyOrDisplay, pair.key) || equalsNoCase(keyOrDisplay, pair.display))
            return pair.display;
    }
    return {};
}

std::size_t ZoneDisplayPairCount() { return std::size(kZoneDisplayNames); }

std::string hexText(const std::vector<std::uint8_t> &bytes) {
    if (bytes.empty())
        return {};
    // One char more than the digits leaves room for a terminator, which the returned string does
    // not include.
    std::vector<char> text(bytes.size() * 2 + 1, '\0');
    (void)com_HexString(bytes.data(), text.data(), static_cast<int>(bytes.size()), 0);
    return std::string(text.data(), bytes.size() * 2);
}

TimeZoneDefinition BuildTimeZoneDefinition(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    const std::string recordZone(qp::record::text(f.TimeZoneName));
    ZoneValues zone = machineZoneValues();
    const FILETIME standardDate = qp::record::get(f.TzStandardDate);
    // The record's rules need both a zone name and a standard date; then all five values are
    // replaced together, so no rule mixes values of two zones.
    if (!recordZone.empty() && com_DateIsNull(&standardDate) == 0) {
        zone.bias = f.TzBias;
        zone.standardBias = f.TzStandardBias;
        zone.daylightBias = f.TzDaylightBias;
        zone.standardDate = systemTimeOf(standardDate);
        zone.daylightDate = systemTimeOf(qp::record::get(f.TzDaylightDate));
    }
    std::string key = recordZone.empty() ? platform::localZone().standardName : recordZone;
    // The cut comes before the key is used, so the written name and the table lookup see the same
    // text. It also keeps n far below what the 16-bit fields hold.
    key.resize(utf8CutLength(key, kTimeZoneTextLimit));
    // The key name is the key text itself, so that the name, the rule and
    // the display name all speak of the same zone.
    const std::u16string keyName = platform::utf8ToUtf16(key);
    const auto n = static_cast<std::uint16_t>(keyName.size());

    Bytes out;
    out.u8(0x02);
    out.u8(0x01);
    // Counts the header bytes after this field: 2 for the next word, 2 for n, 2 for each unit and
    // 2 for the rule count. A key of 3 units gives 12.
    out.u16(static_cast<std::uint16_t>(6 + 2 * n));
    out.u16(0x0002);
    out.u16(n);
    for (char16_t unit : keyName)
        out.u16(static_cast<std::uint16_t>(unit));
    out.u16(1); // one rule
    out.u8(0x02);
    out.u8(0x01);
    // The 62 bytes of the rule after this field: 2 + 2 + 14, then 12 for the biases and 32 for the
    // dates. A change to the fields below must change this number too.
    out.u16(0x003E);
    out.u16(0x0002); // the effective rule
    out.u16(1601);
    out.zeros(14);
    out.i32(zone.bias);
    out.i32(zone.standardBias);
    out.i32(zone.daylightBias);
    out.systemTime(zone.standardDate);
    out.systemTime(zone.daylightDate);

    TimeZoneDefinition definition;
    definition.bytes = out.take();
    definition.hex = hexText(definition.bytes);
    definition.displayName = ZoneDisplayName(key);
    return definition;
}

} // namespace qp::exh
