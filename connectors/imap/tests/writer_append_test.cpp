// The APPEND date of an item: the instant kept with the offset in force on
// its own date, in both seasons, and the cap past the year 2100.
#include "connectors/imap/writer_append.h"

#include <gtest/gtest.h>

#include "platform/filetime.h"
#include "platform/timezone.h"

namespace qp::imap {
namespace {

std::uint64_t utcTicks(int year, int month, int day, int hour, int minute) {
    return platform::ticksFromUnixSeconds(platform::daysFromCivil(year, static_cast<unsigned>(month),
                                                                  static_cast<unsigned>(day)) *
                                              86400 +
                                          hour * 3600 + minute * 60);
}

TEST(WriterAppendDate, KeepsTheInstantWithTheOffsetOfItsDate) {
    const auto berlin = platform::zoneRulesFromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(berlin);
    const std::uint64_t now = utcTicks(2030, 1, 2, 3, 4);
    struct Row {
        const char *name;
        std::uint64_t ticks;
        bool headerStyle;
        const char *text;
    };
    const Row rows[] = {
        {"Winter", utcTicks(2021, 1, 15, 9, 30), false, "15-Jan-2021 10:30:00 +0100"},
        {"Summer", utcTicks(2021, 7, 15, 9, 30), false, "15-Jul-2021 11:30:00 +0200"},
        {"LastHourBeforeTheChange", utcTicks(2021, 10, 31, 0, 59), false, "31-Oct-2021 02:59:00 +0200"},
        {"PastTheYear2100", utcTicks(2250, 5, 1, 0, 0), false, "02-Jan-2030 04:04:00 +0100"},
        {"HeaderStyle", utcTicks(2021, 7, 15, 9, 30), true, "Thu, 15 Jul 2021 11:30:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AppendDateText(berlin.value(), row.ticks, now, row.headerStyle), row.text);
    }
}

} // namespace
} // namespace qp::imap
