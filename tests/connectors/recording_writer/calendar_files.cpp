// The recording writer's calendar files.
#include "tests/connectors/recording_writer/calendar_files.h"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "tests/connectors/common/record_fields.h"

namespace qp::testconnector {
namespace {

// FILETIME counts steps of 100 nanoseconds: 24 * 60 * 60 seconds times 10,000,000 steps.
constexpr std::uint64_t kTicksPerDay = 864000000000ULL;
// Days from 1601-01-01 (FILETIME zero) to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

std::uint64_t ticksOf(FILETIME time) { return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The instances com_ExpandRecur hands on while an entry is expanded.
std::vector<std::pair<FILETIME, FILETIME>> *&collected() {
    // The callback has no argument for a context of its own, so the target list is reached through
    // this pointer. It is set only while writeCalendarFile expands a series, which allows one
    // expansion at a time.
    static std::vector<std::pair<FILETIME, FILETIME>> *instances = nullptr;
    return instances;
}

int collectInstance(MessageRecord *record, char *, char *, int) {
    // The dates are copied out at once, because the same record can carry other dates at the next
    // call.
    if (record && collected())
        collected()->emplace_back(record->Fields.StartDate, record->Fields.EndDate);
    return 0;
}

// "20240301T150000Z", or with `dateOnly` "20240301".
std::string icalText(FILETIME time, bool dateOnly) {
    std::string text;
    // Dropping the separators turns "2024-03-01 15:00:00" into "20240301T150000"; its first eight
    // characters are the date alone.
    for (char c : dateText(ticksOf(time)))
        if (c != '-' && c != ':')
            text.push_back(c == ' ' ? 'T' : c);
    return dateOnly ? text.substr(0, 8) : text + "Z";
}

// Path and level separators become "_", so "a^b" gives "a_b" and the file stays directly in the
// calendar folder. Folders "a^b" and "a_b" share a base name, and the running number keeps their
// files apart.
std::string fileNamePart(const std::string &folder) {
    std::string name;
    for (char c : folder)
        name.push_back(c == '/' || c == '^' || c == '\\' ? '_' : c);
    return name.empty() ? "folder" : name;
}

} // namespace

bool writeCalendarFile(MessageRecord &record, const std::string &outputFolder, const std::string &folder,
                       const std::string &workDir) {
    ItemFields &f = record.Fields;
    std::vector<std::pair<FILETIME, FILETIME>> instances;
    if (f.RecurType != 0) {
        // The expansion works on the caller's record, so the type and dates are saved here and put
        // back afterwards. The caller gets its series back, not the last instance.
        const std::int16_t recurType = f.RecurType;
        const FILETIME start = f.StartDate, end = f.EndDate;
        // The weekday is taken from the local date, as an entry late in the evening can fall on
        // another day in UTC.
        FILETIME local = start;
        (void)com_TimeToLocal(&local);
        const std::int64_t days = static_cast<std::int64_t>(ticksOf(local) / kTicksPerDay) - kDaysFrom1601To1970;
        // Sunday is 0. For 2024-03-01, 19783 days after 1970-01-01, the remainder is 1 and (1 + 7
        // + 4) % 7 gives 5, a Friday. The added 7 keeps the result from going negative for dates
        // before 1970.
        const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
        collected() = &instances;
        int count = 0;
        (void)com_ExpandRecur(&record, collectInstance, 0, &count, weekday, workDir.c_str());
        collected() = nullptr;
        f.RecurType = recurType;
        f.StartDate = start;
        f.EndDate = end;
    } else {
        instances.emplace_back(f.StartDate, f.EndDate);
    }

    const bool allDay = f.AllDay != 0;
    const std::string uid(record::text(f.UID)), title(record::text(f.Title));
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane tests//Recording writer//EN\r\n";
    // The index makes each UID unique within the file. A series that yields no instance leaves a
    // calendar without events.
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const std::string form = allDay ? ";VALUE=DATE:" : ":";
        text += "BEGIN:VEVENT\r\nUID:" + uid + "-" + std::to_string(i) + "\r\nSUMMARY:" + title + "\r\nDTSTART" + form +
                icalText(instances[i].first, allDay) + "\r\nDTEND" + form + icalText(instances[i].second, allDay) +
                "\r\nEND:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";

    const std::filesystem::path directory = std::filesystem::path(outputFolder) / "calendar-files";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    const std::string base = fileNamePart(folder);
    std::filesystem::path path;
    // Takes the first number not yet in use, so files from earlier entries or runs are kept.
    for (int n = 0;; ++n) {
        path = directory / (base + "-" + std::to_string(n) + ".ics");
        if (!std::filesystem::exists(path, error))
            break;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

} // namespace qp::testconnector
