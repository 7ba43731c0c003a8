// Date texts and display-list lines of the readers' reports.
#include "connectors/mapi/date_texts.h"

#include <cstdint>

#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_time.h"

namespace qp::exh {

namespace {

constexpr const char *kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kTicksPerMinute = 600000000;
constexpr int kDaylightMinutes = 60;

} // namespace

FILETIME localTimeOf(FILETIME utc) {
    // The machine's standard time first; daylight time adds its hour only
    // when the date itself falls in it, so a winter date read in summer
    // does not move (FileTimeToLocalFileTime would apply today's bias).
    // Both come from the machine's zone rules: the engine's daylight test
    // goes by the job's bias, which need not be the machine's.
    const platform::ZoneRules zone = platform::localZone();
    const std::int64_t bias = zone.bias;
    std::uint64_t ticks = record::ticks(utc);
    const std::int64_t shift = bias * kTicksPerMinute;
    ticks = shift > 0 && std::uint64_t(shift) > ticks ? 0 : std::uint64_t(std::int64_t(ticks) - shift);
    FILETIME local = record::fileTime(ticks);
    if (platform::isDaylightAtUtc(zone, record::ticks(utc)))
        (void)com_OffsetFileTimeVal(&local, kDaylightMinutes);
    return local;
}

std::string dateText(MessageRecord *record, FILETIME utc, DateForm form) {
    if (record)
        record->Fields.MessageDate = utc;
    const FILETIME local = localTimeOf(utc);
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(local, &st);
    // "%02.2d" in the described forms: at least two digits, as "%.2d".
    char text[64];
    if (form == DateForm::Long) {
        const char *month = st.wMonth >= 1 && st.wMonth <= 12 ? kMonthNames[st.wMonth - 1] : "Jan";
        std::snprintf(text, sizeof text, "%02d %s %d %.2d:%.2d", st.wDay, month, st.wYear, st.wHour, st.wMinute);
    } else {
        std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d %.2d:%.2d", st.wMonth, st.wDay, st.wYear, st.wHour,
                      st.wMinute);
    }
    return text;
}

void writeDisplayList(std::FILE *file, std::string_view list, std::string_view label) {
    if (!file || list.empty())
        return;
    std::string currentLabel(label);
    std::string joined;
    auto writeLine = [&] {
        std::fprintf(file, "%s %s\r\n", currentLabel.c_str(), joined.c_str());
        joined.clear();
        currentLabel = "   ";
    };
    auto add = [&](std::string_view name) {
        if (name.size() > kDisplayListNameLimit)
            name = name.substr(0, kDisplayListNameLimit);
        if (!joined.empty())
            joined += "; ";
        joined += name;
    };
    std::size_t from = 0;
    for (std::size_t semicolon = list.find(';'); semicolon != std::string_view::npos;
         semicolon = list.find(';', from)) {
        add(list.substr(from, semicolon - from));
        from = semicolon + 2; // the blank after the ";"
        if (joined.size() >= kDisplayListLineWidth)
            writeLine();
        if (from >= list.size())
            break;
    }
    if (from < list.size())
        add(list.substr(from));
    // Names joined but not yet written (also after a list that ends in
    // ";") still get their line.
    if (!joined.empty())
        writeLine();
}

} // namespace qp::exh
