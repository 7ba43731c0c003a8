// ParseTaskDateTime: a task's "dd/mm/yyyy" date and "hh:mm" time as UTC,
// hours 0 to 23; anything else leaves the time as it was.
#include <gtest/gtest.h>

#include <string>

#include "connectors/zoho/tasks_reader.h"
#include "platform/filetime.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"

namespace qp::zoho {
namespace {

// Puts a table of date and time texts through ParseTaskDateTime and compares both its result and
// the FILETIME it leaves. The expected ticks come from plain calendar arithmetic, days times
// 86,400 plus hours and minutes in seconds, with no zone involved.
std::uint64_t utc(int year, unsigned month, unsigned day, int hour, int minute) {
    return platform::ticksFromUnixSeconds(platform::daysFromCivil(year, month, day) * 86'400 + hour * 3'600 +
                                          minute * 60);
}

struct TaskTimeCase {
    const char *date;
    const char *time;
    std::uint64_t expected; // 0: left unchanged
};

TEST(ZohoTaskDateTime, DayMonthYearAndHoursFromMidnight) {
    qp::test::EngineJob job;
    // Single digits are taken, and the years 2000 and 9999 pass while 1999 fails. 31/02/2024 has a
    // day and a month each within range, yet must fail because February has no such day.
    const TaskTimeCase cases[] = {
        {"15/01/2024", "10:30", utc(2024, 1, 15, 10, 30)},
        {"15/01/2024", "00:30", utc(2024, 1, 15, 0, 30)},
        {"1/1/2000", "23:59", utc(2000, 1, 1, 23, 59)},
        {"31/12/9999", "0:0", utc(9999, 12, 31, 0, 0)},
        {"15/01/2024", "24:00", 0},
        {"15/01/2024", "10:60", 0},
        {"15/01/2024", "", 0},
        {"32/01/2024", "10:30", 0},
        {"15/13/2024", "10:30", 0},
        {"15/01/1999", "10:30", 0},
        {"31/02/2024", "10:30", 0},
        {"15-01-2024", "10:30", 0},
        {"15/01/2024/1", "10:30", 0},
        {"15/01/2024", "10:30:15", 0},
        {"", "", 0},
    };
    for (const TaskTimeCase &c : cases) {
        // 12345 ticks marks the untouched value, so a refused row that wrote even a zero would
        // show.
        const FILETIME before = record::fileTime(12345);
        FILETIME time = before;
        const bool read = ParseTaskDateTime(c.date, c.time, time);
        EXPECT_EQ(read, c.expected != 0) << c.date << " " << c.time;
        EXPECT_EQ(record::ticks(time), c.expected ? c.expected : 12345u) << c.date << " " << c.time;
    }
}

} // namespace
} // namespace qp::zoho
