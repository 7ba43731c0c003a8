// The calendar reader's recurrence structures: every pattern row and end
// code from structures made here and by the connector's own writer, the
// month table, deleted and changed instances with their exception entries,
// too many deletions, and damaged structures, which are read without what
// cannot be read and never outside their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connectors/mapi/recurrence_reader.h"
#include "connectors/mapi/recurrence_writer.h"
#include "connectors/mapi/tests/recurrence_test_support.h"

namespace qp::exh::test {
namespace {

// Dates in these structures are counted in minutes, so a day offset is written as a multiple of
// this, and a time of day is added as minutes past midnight: d + 600 is 10:00 on day d.
constexpr std::uint32_t kDay = 1'440;
// 2011-03-01 00:00 in minutes since 1601 (a Tuesday).
constexpr std::uint32_t kMarch1 = 215'925'120;

// One changed instance: the new start and end and the original start, all in local minutes. The
// flags say which optional fields follow them, and build() writes a field when its bit is set.
struct ExceptionEntry {
    std::uint32_t start, end, original;
    std::uint16_t flags = 0x0001 | 0x0010 | 0x0040; // subject, location, attachment
    std::string subject = "Moved", location = "Room 2";
    // 0xFFFF stands for the real length. Another value lets the announced length disagree with the
    // bytes that follow, which is how a test makes a subject run past the end.
    std::uint16_t subjectLength = 0xFFFF; // as written unless set
};

// A small builder of the structure, field by field.
struct Structure {
    // The defaults describe a weekly series on Tuesday: mask 4, where Sunday is 1 and Monday is 2.
    // A test sets just the fields it is about and can count on the rest being readable.
    std::uint16_t frequency = 0x200B, patternType = 1;
    std::uint32_t firstDateTime = 0, period = 1;
    std::vector<std::uint32_t> specific{4};
    std::uint32_t endType = 0x2023, occurrences = 10;
    std::vector<std::uint32_t> deleted, modified;
    // A count set here is written in place of the list's size while the list itself stays as it
    // is, so a structure can announce entries it does not hold.
    std::uint32_t deletedCount = 0xFFFFFFFF, modifiedCount = 0xFFFFFFFF; // as the lists unless set
    std::uint32_t startDate = kMarch1, endDate = 0x5AE980DF;
    std::uint32_t startTimeOffset = 600, endTimeOffset = 660; // 10:00 to 11:00
    std::vector<ExceptionEntry> exceptions;

    std::vector<std::uint8_t> bytes;
    // Writes the low 16 bits, low byte first: 0x3004 becomes 04 30. Higher bits are dropped
    // without notice.
    void u16(std::uint32_t v) {
        for (int i = 0; i < 2; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Starts from an empty buffer, so a Structure can be changed and built again. The comma
    // operators run left to right, which keeps the fields in the order written here.
    std::vector<std::uint8_t> build() {
        bytes.clear();
        u16(0x3004), u16(0x3004), u16(frequency), u16(patternType), u16(0);
        // With the five words before them these end the fixed head of 22 bytes: firstDateTime lies
        // at offset 10 and period at 14, where headOf in the support header reads them.
        u32(firstDateTime), u32(period), u32(0);
        // No count is written for these values. The reader has to know from patternType how many
        // there are (none for 0, one for 1 and 2, two for 3), and a wrong number shifts all that
        // follows.
        for (std::uint32_t v : specific)
            u32(v);
        u32(endType), u32(occurrences), u32(0);
        u32(deletedCount != 0xFFFFFFFF ? deletedCount : static_cast<std::uint32_t>(deleted.size()));
        for (std::uint32_t v : deleted)
            u32(v);
        u32(modifiedCount != 0xFFFFFFFF ? modifiedCount : static_cast<std::uint32_t>(modified.size()));
        for (std::uint32_t v : modified)
            u32(v);
        u32(startDate), u32(endDate), u32(0x3006), u32(0x3009), u32(startTimeOffset), u32(endTimeOffset);
        // This count comes from the exceptions list and not from modified, so a test can make the
        // two disagree. It is 16 bits wide, unlike the two counts before it.
        u16(static_cast<std::uint32_t>(exceptions.size()));
        for (const ExceptionEntry &e : exceptions) {
            u32(e.start), u32(e.end), u32(e.original), u16(e.flags);
            // A text is two length words and then its bytes without a terminator. The first word
            // is one more than the second: "Moved" gives 6, 5 and five bytes.
            auto text = [&](const std::string &t, std::uint16_t length) {
                u16(static_cast<std::uint32_t>(t.size()) + 1);
                u16(length != 0xFFFF ? length : static_cast<std::uint32_t>(t.size()));
                bytes.insert(bytes.end(), t.begin(), t.end());
            };
            if (e.flags & 0x0001)
                text(e.subject, e.subjectLength);
            for (std::uint16_t bit : {0x0002, 0x0004, 0x0008, 0x0020, 0x0040, 0x0080, 0x0100})
                if (e.flags & bit)
                    u32(0);
            if (e.flags & 0x0010)
                text(e.location, 0xFFFF);
        }
        return bytes;
    }
};

// Kolkata: a fixed bias of -330 minutes, so UTC = local - 5:30 all year.
struct Reading {
    // Takes the second row of kZones by position. The expected times below subtract 330 minutes,
    // so reordering that table would break them.
    Reading() : zone(kZones[1].rule, kZones[1].standardName), record(zone.job().workDir()) {}
    // The title is set before the read because warnings about an item name it, and the damage test
    // looks for "Standup" in them.
    RecurrenceOutcome read(const std::vector<std::uint8_t> &s) {
        (void)record::setText(record.record->Fields.Title, "Standup");
        return ReadRecurrence(s, *record.record, zone.bias());
    }
    ItemFields &f() { return record.record->Fields; }
    // Picks the warning lines out of the job's log and returns them whole, so a test can compare a
    // complete line or search in it.
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const std::string &line : zone.job().logLines())
            if (line.find("QP Warning:") != std::string::npos)
                found.push_back(line);
        return found;
    }
    // The zone must stay declared before the record: the record's constructor asks its job for the
    // work directory, and on destruction the record is freed while the job still exists.
    ZoneJob zone;
    CalendarRecord record;
};

// FILETIME also counts from 1601, so the result compares directly with the structure's minutes
// once the bias of the zone is taken off.
std::int64_t minutes(FILETIME t) { return minutesOf(t); }

TEST(RecurrenceReader, PatternTable) {
    struct Row {
        const char *name;
        std::uint16_t frequency, patternType;
        std::uint32_t firstDateTime, period;
        std::vector<std::uint32_t> specific;
        int recurType, interval, day, daysOfWeek, index, month;
    };
    // The yearly rows get their month from firstDateTime: 44,640 is 31 days, so February, and
    // 129,600 is 90 days, so April. Their period of 12 months becomes an interval of 1, and the
    // daily period of 4,320 minutes becomes 3. Two specific values are the weekday mask and then
    // the index. Daily frequency with a weekday mask is expected back as weekly, with 62 for
    // Monday to Friday (2 + 4 + 8 + 16 + 32).
    const Row rows[] = {
        {"YearlyOnDate", 0x200D, 2, 44'640, 12, {15}, RecurYearlyOnDate, 1, 15, 0, 0, 2},
        {"YearlyOnWeekday", 0x200D, 3, 129'600, 12, {4, 2}, RecurYearlyOnWeekday, 1, 0, 4, 2, 4},
        {"MonthlyOnDate", 0x200C, 2, 0, 2, {31}, RecurMonthlyOnDate, 2, 31, 0, 0, 0},
        {"MonthlyLastFriday", 0x200C, 3, 0, 1, {32, 5}, RecurMonthlyOnWeekday, 1, 0, 32, 5, 0},
        {"Weekly", 0x200B, 1, 0, 2, {4 | 16}, RecurWeekly, 2, 0, 20, 0, 0},
        {"EveryWeekday", 0x200A, 1, 0, 1, {62}, RecurWeekly, 1, 0, 62, 0, 0},
        {"EveryThirdDay", 0x200A, 0, 0, 3 * kDay, {}, RecurDaily, 3, 0, 0, 0, 0},
        {"UnknownFrequency", 0x2009, 0, 0, 1, {}, RecurNone, 0, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new record for each row, so a field left over from the row before cannot make a check
        // pass.
        Reading r;
        Structure s;
        s.frequency = row.frequency;
        s.patternType = row.patternType;
        s.firstDateTime = row.firstDateTime;
        s.period = row.period;
        s.specific = row.specific;
        const RecurrenceOutcome outcome = r.read(s.build());
        // Relies on RecurNone being zero: the row with the unknown frequency is the one expected
        // as NotRead.
        EXPECT_EQ(outcome, row.recurType ? RecurrenceOutcome::Read : RecurrenceOutcome::NotRead);
        EXPECT_EQ(record::get(r.f().RecurType), row.recurType);
        EXPECT_EQ(record::get(r.f().Interval), row.interval);
        EXPECT_EQ(record::get(r.f().Day), row.day);
        EXPECT_EQ(record::get(r.f().DaysOfWeek), row.daysOfWeek);
        EXPECT_EQ(record::get(r.f().Index), row.index);
        EXPECT_EQ(record::get(r.f().Month), row.month);
        // This holds for the unknown frequency too: it is refused without a warning, while the
        // damaged structures further down are reported.
        EXPECT_TRUE(r.warnings().empty());
    }
}

TEST(RecurrenceReader, EndTypesAndUntilDate) {
    struct Row {
        std::uint32_t endType;
        int expected;
    };
    // Two codes mean no end, 0x2023 and 0xFFFFFFFF, and a zero code is taken as ending after a
    // count.
    for (const Row row : {Row{0x2021, RecurEndAtDate}, Row{0x2022, RecurEndAfterCount}, Row{0x2023, RecurNoEnd},
                          Row{0xFFFFFFFF, RecurNoEnd}, Row{0, RecurEndAfterCount}}) {
        SCOPED_TRACE(row.endType);
        Reading r;
        Structure s;
        s.endType = row.endType;
        s.occurrences = 7;
        // Day 20 at 10:00 is expected to become 23:59 of that day, which is 18:29 UTC in this
        // zone. The same date is expected for each end code, also for a series without end.
        s.endDate = kMarch1 + 20 * kDay + 600; // a time of day on the last day is cut off
        ASSERT_EQ(r.read(s.build()), RecurrenceOutcome::Read);
        EXPECT_EQ(record::get(r.f().EndType), row.expected);
        EXPECT_EQ(record::get(r.f().Occurrences), 7);
        // The last minute of the last day, in UTC.
        EXPECT_EQ(minutes(r.f().UntilDate), std::int64_t(kMarch1) + 21 * kDay - 330 - 1);
    }
}

TEST(RecurrenceReader, MonthFromMinutes) {
    // The first minute of February to December in a year of 365 days: 31 days are 44,640 minutes,
    // 59 days are 84,960. Entry i therefore starts month i + 2, and the minute before it still
    // belongs to month i + 1.
    const std::uint32_t starts[] = {44'640,  84'960,  129'600, 172'800, 217'440, 260'640,
                                    305'280, 349'920, 393'120, 437'760, 480'960};
    EXPECT_EQ(MonthFromMinutes(0), 1);
    EXPECT_EQ(MonthFromMinutes(44'639), 1);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(MonthFromMinutes(starts[i]), i + 2) << starts[i];
        EXPECT_EQ(MonthFromMinutes(starts[i] - 1), i + 1) << starts[i];
    }
    EXPECT_EQ(MonthFromMinutes(525'599), 12);
}

// Structures the connector's writer makes read back as the rule written;
// every weekday comes back as weekly on Monday to Friday.
TEST(RecurrenceReader, WriterStructuresReadBack) {
    struct Row {
        const char *name;
        int recurType, daysOfWeek, index, day, month;
        int expectedType, expectedDays;
    };
    // The index, day and month are expected back as given. The type and the weekdays have columns
    // of their own because the first row changes in them: it goes in without a mask and returns as
    // weekly with 62.
    const Row rows[] = {
        {"EveryWeekday", RecurEveryWeekday, 0, 0, 0, 0, RecurWeekly, 62},
        {"Weekly", RecurWeekly, 2 | 8, 0, 0, 0, RecurWeekly, 10},
        {"Daily", RecurDaily, 0, 0, 0, 0, RecurDaily, 0},
        {"MonthlyOnDate", RecurMonthlyOnDate, 0, 0, 4, 0, RecurMonthlyOnDate, 0},
        {"MonthlyLastMonday", RecurMonthlyOnWeekday, 2, 5, 0, 0, RecurMonthlyOnWeekday, 2},
        {"YearlyOnDate", RecurYearlyOnDate, 0, 0, 4, 3, RecurYearlyOnDate, 0},
        {"YearlyOnWeekday", RecurYearlyOnWeekday, 2, 1, 0, 3, RecurYearlyOnWeekday, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Reading r;
        CalendarRecord written(r.zone.job().workDir());
        ItemFields &w = written.record->Fields;
        // 4 March 2024 is a Monday. The local 09:00 is 03:30 UTC in this zone.
        const FILETIME start = r.zone.utcOf(civil(2024, 3, 4, 9)), end = r.zone.utcOf(civil(2024, 3, 4, 10));
        w.StartDate = start;
        w.EndDate = end;
        w.RecurType = static_cast<std::int16_t>(row.recurType);
        w.Interval = 1;
        w.DaysOfWeek = row.daysOfWeek;
        w.Index = row.index;
        w.Day = row.day;
        w.Month = row.month;
        w.EndType = RecurEndAfterCount;
        w.Occurrences = 5;
        // The first instance itself is deleted, which gives the writer one deletion to store and
        // the reader one breakout to return.
        written.addBreakout(true, r.zone.utcOf(civil(2024, 3, 4, 9)));
        const auto values = BuildRecurrence(*written.record, start, r.zone.bias());
        ASSERT_TRUE(values.has_value());
        r.f().StartDate = start;
        ASSERT_EQ(r.read(values->structure), RecurrenceOutcome::Read);
        EXPECT_EQ(record::get(r.f().RecurType), row.expectedType);
        EXPECT_EQ(record::get(r.f().DaysOfWeek), row.expectedDays);
        EXPECT_EQ(record::get(r.f().Interval), 1);
        EXPECT_EQ(record::get(r.f().Index), row.index);
        EXPECT_EQ(record::get(r.f().Occurrences), 5);
        // The day is compared just for the patterns that are defined by a day of the month; the
        // other rows leave it at 0.
        if (row.recurType == RecurMonthlyOnDate || row.recurType == RecurYearlyOnDate) {
            EXPECT_EQ(record::get(r.f().Day), row.day);
        }
        if (row.month) {
            EXPECT_EQ(record::get(r.f().Month), row.month);
        }
        ASSERT_EQ(record::get(r.f().BreakoutCount), 1);
        EXPECT_EQ(record::get(r.record.record->Breakouts[0]->Deleted), 1);
        // The original date has gone from UTC to local minutes and back, so a bias applied with
        // the wrong sign on one side would show here.
        EXPECT_EQ(minutes(r.record.record->Breakouts[0]->OriginalDate), minutes(start));
    }
}

// Two deleted days, the second changed by an exception entry that carries
// a subject, a location and the attachment flag, then a third changed day
// after it: every entry is read in its place.
TEST(RecurrenceReader, DeletedAndChangedInstances) {
    Reading r;
    Structure s;
    const std::uint32_t d1 = kMarch1 + 7 * kDay, d2 = kMarch1 + 14 * kDay, d3 = kMarch1 + 21 * kDay;
    // A changed instance is listed as deleted on its original day and again in modified, so d2 and
    // d3 stand in both lists and d1, which is really gone, in one.
    s.deleted = {d1, d2, d3};
    s.modified = {d2, d3};
    // The instance on d2 moves from 10:00 to 12:00 until 13:00, the one on d3 to 08:00 until
    // 09:00. The second entry has no texts, so the two entries differ in length.
    s.exceptions = {{d2 + 720, d2 + 780, d2 + 600}, {d3 + 480, d3 + 540, d3 + 600, 0x0040}};
    ASSERT_EQ(r.read(s.build()), RecurrenceOutcome::Read);
    // Three and not five: an exception entry turns the deletion of its day into a changed instance
    // and adds no second breakout.
    ASSERT_EQ(record::get(r.f().BreakoutCount), 3);
    BreakoutRecord *const *b = r.record.record->Breakouts;
    EXPECT_EQ(record::get(b[0]->Deleted), 1);
    EXPECT_EQ(minutes(b[0]->OriginalDate), std::int64_t(d1) + 600 - 330);
    EXPECT_EQ(record::get(b[1]->Deleted), 0);
    EXPECT_EQ(minutes(b[1]->Start), std::int64_t(d2) + 720 - 330);
    EXPECT_EQ(minutes(b[1]->End), std::int64_t(d2) + 780 - 330);
    EXPECT_EQ(minutes(b[1]->OriginalDate), std::int64_t(d2) + 600 - 330);
    EXPECT_EQ(record::get(b[2]->Deleted), 0);
    // 08:00 local is 02:30 UTC. The value can be right only if the reader finished the first entry
    // at the correct byte.
    EXPECT_EQ(minutes(b[2]->Start), std::int64_t(d3) + 480 - 330);
    EXPECT_TRUE(r.warnings().empty());
}

TEST(RecurrenceReader, DeletionCounts) {
    {
        SCOPED_TRACE("no deletions is a plain series");
        Reading r;
        Structure s;
        ASSERT_EQ(r.read(s.build()), RecurrenceOutcome::Read);
        EXPECT_EQ(record::get(r.f().RecurType), RecurWeekly);
        EXPECT_EQ(record::get(r.f().BreakoutCount), 0);
    }
    {
        SCOPED_TRACE("5,000 are read, as many as the record takes");
        Reading r;
        Structure s;
        // The dates are a week apart, so they are distinct and fall on the series' weekday. The
        // last one is still far below the 32-bit limit.
        for (std::uint32_t i = 0; i < 5'000; ++i)
            s.deleted.push_back(kMarch1 + 7 * kDay * i);
        ASSERT_EQ(r.read(s.build()), RecurrenceOutcome::Read);
        EXPECT_EQ(record::get(r.f().RecurType), RecurWeekly);
        // The structure may list more deletions than the record can hold: the series is still
        // read, with the first limit at 5,000 listed and the second at 512 breakouts.
        EXPECT_EQ(record::get(r.f().BreakoutCount), 512);
    }
    {
        SCOPED_TRACE("5,001 are refused with the warning");
        Reading r;
        Structure s;
        for (std::uint32_t i = 0; i < 5'001; ++i)
            s.deleted.push_back(kMarch1 + 7 * kDay * i);
        // One deletion more and the whole recurrence is refused: the type stays RecurNone and no
        // breakouts are added, instead of a series with part of its deletions.
        ASSERT_EQ(r.read(s.build()), RecurrenceOutcome::TooManyDeletions);
        EXPECT_EQ(record::get(r.f().RecurType), RecurNone);
        EXPECT_EQ(record::get(r.f().BreakoutCount), 0);
        EXPECT_EQ(r.warnings(),
                  (std::vector<std::string>{"QP Warning: Invalid recur block found, nExcepts=5001, breakout count=0"}));
    }
}

// Damaged structures: counts and lengths past the end, flags no writer
// sets. The entry keeps what can be read and says what it lost.
TEST(RecurrenceReader, DamagedStructures) {
    const std::uint32_t d1 = kMarch1 + 7 * kDay, d2 = kMarch1 + 14 * kDay;
    struct Row {
        const char *name;
        std::function<void(Structure &)> damage;
        RecurrenceOutcome outcome;
        int recurType, breakouts, changed;
        const char *warning;
    };
    // 400 deletions would need 1,600 bytes where the whole structure has 162. 0x40000000 entries
    // of four bytes make exactly 2^32, which wraps to 0 in 32-bit arithmetic, so a size check done
    // that way would let the count through. A bad second entry costs just itself, but a bad first
    // one costs both, since the place of the next entry is then unknown.
    const Row rows[] = {
        {"DeletedCountPastTheEnd", [](Structure &s) { s.deletedCount = 400; }, RecurrenceOutcome::NotRead, RecurNone, 0,
         0, "recurrence structure of"},
        {"ModifiedCountPastTheEnd", [](Structure &s) { s.modifiedCount = 0x40000000; }, RecurrenceOutcome::NotRead,
         RecurNone, 0, 0, "recurrence structure of"},
        {"SubjectLengthPastTheEnd", [](Structure &s) { s.exceptions[1].subjectLength = 60'000; },
         RecurrenceOutcome::ReadWithoutSomeExceptions, RecurWeekly, 1, 1, "1 of the 2 changed instances"},
        {"OverrideFlagsAbove1023", [](Structure &s) { s.exceptions[0].flags = 0x0400; },
         RecurrenceOutcome::ReadWithoutSomeExceptions, RecurWeekly, 0, 0, "2 of the 2 changed instances"},
        {"ExceptionCountPastTheEnd", [](Structure &s) { s.exceptions.push_back(s.exceptions[0]); },
         RecurrenceOutcome::Read, RecurWeekly, 2, 2, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Reading r;
        Structure s;
        // Both days are deleted and changed, so a day whose entry is lost must disappear from the
        // breakouts and not remain as a deletion. That is why breakouts and changed are equal in
        // each row.
        s.deleted = {d1, d2};
        s.modified = {d1, d2};
        s.exceptions = {{d1 + 720, d1 + 780, d1 + 600}, {d2 + 720, d2 + 780, d2 + 600}};
        row.damage(s);
        std::vector<std::uint8_t> bytes = s.build();
        if (std::string(row.name) == "ExceptionCountPastTheEnd") {
            // An entry takes 37 bytes here, so cutting 10 leaves the first two whole and damages
            // the third alone.
            bytes.erase(bytes.end() - 10, bytes.end()); // three announced, the third cut short
        }
        const RecurrenceOutcome outcome = r.read(bytes);
        if (std::string(row.name) == "ExceptionCountPastTheEnd") {
            EXPECT_EQ(outcome, RecurrenceOutcome::ReadWithoutSomeExceptions);
        } else {
            EXPECT_EQ(outcome, row.outcome);
        }
        EXPECT_EQ(record::get(r.f().RecurType), row.recurType);
        EXPECT_EQ(record::get(r.f().BreakoutCount), row.breakouts);
        int changed = 0;
        for (int i = 0; i < r.f().BreakoutCount; ++i) {
            const BreakoutRecord &b = *r.record.record->Breakouts[i];
            if (!b.Deleted) {
                ++changed;
                EXPECT_NE(minutes(b.Start), 0); // no changed instance without its times
            }
        }
        EXPECT_EQ(changed, row.changed);
        if (row.warning) {
            const auto warnings = r.warnings();
            // An assertion and not an expectation, because the next lines use the first element.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(row.warning), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("Standup"), std::string::npos) << warnings[0];
        }
    }
}

// Every prefix of a structure with exceptions: read without going outside
// the bytes (the sanitizers watch), and never a changed instance without
// its times.
TEST(RecurrenceReader, EveryPrefixOfAStructure) {
    Structure s;
    const std::uint32_t d1 = kMarch1 + 7 * kDay, d2 = kMarch1 + 14 * kDay;
    s.deleted = {d1, d2};
    s.modified = {d2};
    s.exceptions = {{d2 + 720, d2 + 780, d2 + 600}};
    const std::vector<std::uint8_t> whole = s.build();
    Reading r;
    // Runs from no bytes at all up to and including the full 121, which makes 122 reads.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        // One Reading serves all lengths, so the breakouts of the last read are freed and the
        // record is then reset. Otherwise instances from a shorter prefix could be counted for the
        // next one.
        com_Deallocate(r.record.record.get(), r.zone.job().workDir().c_str());
        com_ResetObject(r.record.record.get());
        // A fresh copy of exactly n bytes, so a read past it is a fault.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        const RecurrenceOutcome outcome = r.read(cut);
        // The outcome is fixed for the complete structure alone. For a shorter one the test asks
        // just that changed instances have a start time.
        if (n == whole.size()) {
            EXPECT_EQ(outcome, RecurrenceOutcome::Read);
        }
        for (int i = 0; i < r.f().BreakoutCount; ++i) {
            if (!r.record.record->Breakouts[i]->Deleted) {
                EXPECT_NE(minutes(r.record.record->Breakouts[i]->Start), 0);
            }
        }
    }
}

} // namespace
} // namespace qp::exh::test
