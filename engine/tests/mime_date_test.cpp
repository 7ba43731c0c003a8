// Header dates: the forms the reader accepts and their conversion to UTC
// (a table of cases in the New York zone), the export's answer for
// unreadable texts, and the header dates of the shared MIME fixtures
// against Python's email.utils.
#include "engine/job/engine_job.h"
#include "engine/services/mime_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/tests/engine_test_environment.h"
#include "engine/tests/python_oracle.h"
#include "platform/filetime.h"
#include "qp/com_mime.h"

namespace qp::engine {
namespace {

// "2002-06-11 08:30:40" for a FILETIME, "no date" for an unreadable one.
std::string describe(FILETIME time) {
    // Starts zeroed so that nothing indeterminate is read if the conversion leaves a field unset.
    SYSTEMTIME st{};
    // A zero high half counts as no date before any conversion is tried, so the {0, 0} that the
    // tests start from prints as "no date" and not as a day in 1601. The rule also covers the
    // first 2^32 ticks of 100 ns, about seven minutes after the FILETIME epoch, which no case here
    // needs.
    if (time.dwHighDateTime == 0 || !platform::fileTimeToSystemTime(time, &st))
        return "no date";
    // A normal result takes 19 characters. Even if all six fields, 16 bits wide, printed five
    // digits, the text would be 35 characters and a terminator, so nothing is cut.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

// One row is one header text and the UTC time it must give. The last member has a default, so a
// row names it only when the switch is on.
struct DateCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and may hold
    // only letters, digits and underscores.
    const char *label;
    const char *text;
    const char *expectedUtc; // "no date": unreadable
    // With this switch on, the table expects a date outside daylight time one hour later, even
    // when the text names its zone: 11 Jan 10:30:40 +0000 gives 11:30:40. The June row stays at
    // 10:30:40.
    bool d170 = false;
};

// Googletest finds this function through the namespace of DateCase, so the two have to stay
// together. Without it a failure would show the raw bytes of the row.
void PrintTo(const DateCase &row, std::ostream *os) { *os << row.label; }

// The job runs in New York: JobBias 300, JobDaylightBias -60, daylight time
// from the second Sunday of March to the first Sunday of November.
const DateCase kDateCases[] = {
    {"numeric_zone", "Tue, 11 Jun 2002 10:30:40 +0200", "2002-06-11 08:30:40"},
    {"named_zone", "11 Jun 2002 10:30:40 EST", "2002-06-11 15:30:40"},
    {"zone_name_any_case", "Tue, 28 May 1996 12:24:23 cst", "1996-05-28 18:24:23"},
    {"utc_written_out", "Tue, 6 Jun 2000 03:20:11 UTC", "2000-06-06 03:20:11"},
    {"west_with_minutes", "Mon, 1 Jul 2002 10:00:00 -0330", "2002-07-01 13:30:00"},
    {"three_digit_offset_is_hours", "Mon, 21 Aug 95 13:30:57 -600", "1995-08-21 19:30:57"},
    {"offset_with_colon", "Mon, 1 Jul 2002 10:00:00 +05:30", "2002-07-01 04:30:00"},
    {"comment_before_offset", "Wed, 20 Sep 1995 00:19:00 (EDT) -0400", "1995-09-20 04:19:00"},
    {"comment_after_offset", "Fri, 26 Mar 1993 12:59:38 -0500 (EST)", "1993-03-26 17:59:38"},
    {"dash_in_comment_is_no_offset", "Tue, 11 Jun 2002 10:30:40 GMT (mail-gw)", "2002-06-11 10:30:40"},
    {"zone_name_in_comment", "Tue, 11 Jun 2002 10:30:40 (PST)", "2002-06-11 18:30:40"},
    {"unknown_zone_word_is_local", "Tue, 11 Jun 2002 10:30:40 CEST", "2002-06-11 14:30:40"},
    {"no_zone_is_local_daylight", "Tue, 11 Jun 2002 10:30:40", "2002-06-11 14:30:40"},
    {"no_zone_is_local_standard", "Wed, 15 Feb 1995 09:38:18", "1995-02-15 14:38:18"},
    {"no_seconds_still_reads_zone", "Tue, 11 Jun 2002 10:30 +0200", "2002-06-11 08:30:00"},
    {"one_digit_hour", "Fri, 23 Aug 2002 2:32:53 -0400", "2002-08-23 06:32:53"},
    {"year_49_is_2049", "1 Jan 49 00:00:00 +0000", "2049-01-01 00:00:00"},
    {"year_50_is_1950", "1 Jan 50 00:00:00 +0000", "1950-01-01 00:00:00"},
    {"year_80_is_1980", "1 Jan 80 00:00:00 +0000", "1980-01-01 00:00:00"},
    {"year_81_is_1981", "1 Jan 81 00:00:00 +0000", "1981-01-01 00:00:00"},
    {"three_digit_year_counts_from_1900", "1 Jan 102 00:00:00 +0000", "2002-01-01 00:00:00"},
    {"long_day_name", "Tuesday, 11 Jun 2002 10:30:40 +0000", "2002-06-11 10:30:40"},
    {"day_name_without_blank", "Tue,11 Jun 2002 10:30:40 +0000", "2002-06-11 10:30:40"},
    {"month_first", "Jun 11 2002 10:30:40", "2002-06-11 14:30:40"},
    {"month_first_with_comma", "June 11, 2002 10:30 -0700", "2002-06-11 17:30:00"},
    {"ctime", "Tue Jun 11 10:30:40 2002", "2002-06-11 14:30:40"},
    {"ctime_padded_day", "Fri Jun  9 23:17:56 2000", "2000-06-10 03:17:56"},
    {"dashed_words", "11-Jun-2002 10:30:40 +0000", "2002-06-11 10:30:40"},
    {"month_word_first_letters", "5 January 2002 08:00:00 +0000", "2002-01-05 08:00:00"},
    {"unknown_month_word_is_january", "5 Foo 2002", "2002-01-05 05:00:00"},
    {"numeric_month_that_is_a_day", "12 25 2002", "2002-12-25 05:00:00"},
    {"slash_month_first", "12/25/02 10:30:00", "2002-12-25 15:30:00"},
    {"slash_small_numbers_month_first", "11/06/2002", "2002-11-06 05:00:00"},
    {"slash_day_first_above_12", "25/12/2002", "2002-12-25 05:00:00"},
    {"dotted_day_first", "11.06.2002", "2002-06-11 04:00:00"},
    {"dotted_day_above_12", "25.12.2002", "2002-12-25 05:00:00"},
    {"slash_year_first", "2002/12/25 10:30:00", "2002-12-25 15:30:00"},
    {"slash_year_1990", "1990/01/02", "1990-01-02 05:00:00"},
    {"dash_year_first", "2002-12-25 10:30:00", "2002-12-25 15:30:00"},
    {"dash_with_t_and_zone", "2002-12-25T10:30:00+0100", "2002-12-25 09:30:00"},
    {"dotted_comment_is_not_a_date", "Tue, 11 Jun 2002 10:30:40 +0100 (C.E.T)", "2002-06-11 09:30:40"},
    {"eudora", "Eudora-Tue Jun 11 10:30:40 2002", "2002-06-11 14:30:40"},
    {"eudora_too_short", "Eudora-Tue Jun 11", "no date"},
    {"nomod_keeps_the_time", "NOMOD:Tue, 11 Jun 2002 10:30:40 +0200", "2002-06-11 10:30:40"},
    {"day_zero_is_the_first", "0 Jun 2002 10:00:00 +0000", "2002-06-01 10:00:00"},
    {"second_out_of_range_is_zero", "11 Jun 2002 10:30:61 +0000", "2002-06-11 10:30:00"},
    {"d170_outside_daylight", "Fri, 11 Jan 2002 10:30:40 +0000", "2002-01-11 11:30:40", true},
    {"d170_inside_daylight", "Tue, 11 Jun 2002 10:30:40 +0000", "2002-06-11 10:30:40", true},
    {"empty", "", "no date"},
    {"words_only", "sometime last week", "no date"},
    {"no_year", "Tue, 11 Jun", "no date"},
    {"month_alone", "Jun", "no date"},
    {"day_out_of_range", "32 Jun 2002 10:00:00 +0000", "no date"},
    {"month_out_of_range", "13/13/2002", "no date"},
    {"day_the_month_lacks", "30 Feb 2002 10:00:00 +0000", "no date"},
    {"hour_out_of_range", "11 Jun 2002 24:00:00 +0000", "no date"},
    {"minute_out_of_range", "11 Jun 2002 10:60:00 +0000", "no date"},
};

// The parameter comes in through WithParamInterface because EngineTest already is a googletest
// fixture; TestWithParam would bring in testing::Test a second time.
class HeaderDates : public test::EngineTest, public ::testing::WithParamInterface<DateCase> {};

// Each row checks two things, the answer of the reader and the time it wrote, so a reader that
// fails but still leaves a date behind is caught too.
TEST_P(HeaderDates, ReadAsUtc) {
    const DateCase &c = GetParam();
    MimeDateOptions settings;
    // Minutes to add to local time to reach UTC. A winter text without a zone shows it: 15 Feb
    // 1995 09:38:18 plus 300 minutes is 14:38:18.
    settings.zone.timeZoneBias = 300;
    // Added to the bias while daylight time is in force: 300 - 60 leaves 240 minutes, so 11 Jun
    // 2002 10:30:40 without a zone is 14:30:40 UTC. A text with a numeric offset does not use
    // either value.
    settings.zone.daylightBias = -60;
    settings.d170 = c.d170;
    // Zero reads as "no date" in describe, which is what the unreadable rows expect to find here
    // after the call.
    FILETIME date{0, 0};
    // Only the two bias values come from the settings above; the daylight and zone data are those
    // of the current job, so this test depends on the job as well as on its row.
    const bool read = parseMimeDate(c.text, date, currentJob().daylight, settings, currentJob().timeZones);
    // The text is wrapped in a std::string so that the comparison is by characters; two plain
    // pointers would be compared by address.
    EXPECT_EQ(read, std::string(c.expectedUtc) != "no date");
    EXPECT_EQ(describe(date), c.expectedUtc);
}

// The label replaces the row number in the test's name, as in Cases/HeaderDates.ReadAsUtc/ctime,
// so adding a row in the middle does not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderDates, ::testing::ValuesIn(kDateCases),
                         [](const auto &info) { return std::string(info.param.label); });

using HeaderDateExport = test::EngineTest;

// All calls share one record, and their order matters: the successful one comes first and leaves a
// date that the failing ones must not change.
TEST_F(HeaderDateExport, StoresADateAndLeavesTheRecordAloneWhenUnreadable) {
    auto record = std::make_unique<MessageRecord>();
    // Clearing by bytes is valid only as long as MessageRecord stays a plain structure; a member
    // with its own constructor, such as a std::string, would rule it out.
    std::memset(record.get(), 0, sizeof(MessageRecord));
    char good[] = "Tue, 11 Jun 2002 10:30:40 +0200";
    // The export answers 1 when it has stored a date. The offset is taken off the written time:
    // 10:30:40 +0200 is 08:30:40 UTC.
    EXPECT_EQ(com_Parse_Mime_Date(good, record.get()), 1);
    EXPECT_EQ(describe(record->Fields.MessageDate), "2002-06-11 08:30:40");
    // The export gets a writable array, so this makes sure that it does not cut up or mark the
    // caller's text while reading it.
    EXPECT_STREQ(good, "Tue, 11 Jun 2002 10:30:40 +0200");

    // The parser's fallback decides on an unreadable date.
    char bad[] = "32 Jun 2002 10:00:00 +0000";
    // June has no day 32, so the answer is 0. The record must still hold the earlier date; an
    // export that cleared the field would show as "no date" on the next line.
    EXPECT_EQ(com_Parse_Mime_Date(bad, record.get()), 0);
    EXPECT_EQ(describe(record->Fields.MessageDate), "2002-06-11 08:30:40");
    // A missing record or a missing text is answered like an unreadable date, with 0.
    EXPECT_EQ(com_Parse_Mime_Date(good, nullptr), 0);
    EXPECT_EQ(com_Parse_Mime_Date(nullptr, record.get()), 0);
}

// The job's zone does not matter here: unknown zones are UTC (JobBias 0),
// as Python reads a date without a zone.
TEST_F(HeaderDateExport, FixtureDatesReadAsPythonsEmailUtilsReadsThem) {
    QP_REQUIRE_FIXTURES();
    // Every "Date:" and "Resent-Date:" value, the date of every "Received:"
    // line and of every mailbox separator line in the MIME fixtures, with
    // the Unix time Python gives it. email.utils reads no comments, which
    // RFC 5322 allows around a zone, so it is given the text without them.
    auto lines =
        qp::test::runPythonLines("import os, re, sys, email.utils\n"
                                 "root = sys.stdin.read().strip()\n"
                                 "seen = set()\n"
                                 "def emit(value):\n"
                                 "    value = ' '.join(value.split())\n"
                                 "    if not value or value in seen: return\n"
                                 "    seen.add(value)\n"
                                 "    plain = re.sub(r'\\([^()]*\\)', ' ', value)\n"
                                 "    try: d = email.utils.parsedate_to_datetime(plain)\n"
                                 "    except (ValueError, TypeError, IndexError): return\n"
                                 "    if d.tzinfo is None: d = d.replace(tzinfo=__import__('datetime').timezone.utc)\n"
                                 "    print(value.encode('latin-1').hex(), int(d.timestamp()))\n"
                                 "for folder, _, files in os.walk(root):\n"
                                 "    for name in sorted(files):\n"
                                 "        if name.endswith(('.xml', '.json')) or name == 'SOURCES.txt': continue\n"
                                 "        text = open(os.path.join(folder, name), 'rb').read().decode('latin-1')\n"
                                 "        lines = text.replace('\\r\\n', '\\n').split('\\n')\n"
                                 "        for i, line in enumerate(lines):\n"
                                 "            m = re.match(r'(?i)(date|resent-date|received):(.*)', line)\n"
                                 "            if m:\n"
                                 "                value = m.group(2)\n"
                                 "                j = i + 1\n"
                                 "                while j < len(lines) and lines[j][:1] in (' ', '\\t'):\n"
                                 "                    value += ' ' + lines[j]; j += 1\n"
                                 "                if m.group(1).lower() == 'received':\n"
                                 "                    if ';' not in value: continue\n"
                                 "                    value = value.rsplit(';', 1)[1]\n"
                                 "                emit(value)\n"
                                 "            elif line.startswith('From ') and len(line.split()) > 2:\n"
                                 "                emit(line.split(None, 2)[2])\n",
                                 qp::test::fixturesDir() + "/mime");
    // An empty list would let the loop below pass without comparing a single date, for example
    // when the script found no files or did not run.
    ASSERT_FALSE(lines.empty());
    const MimeDateOptions settings; // JobBias 0, JobDaylightBias 0
    for (const std::string &line : lines) {
        // A line is the header value in hex, one blank and the Unix seconds. Hex has no blanks, so
        // the first blank is the separator although the value itself contains some.
        const std::size_t blank = line.find(' ');
        // This is the value with its comments still in it; only the copy given to Python had them
        // removed, so our reader has to cope with them itself.
        const std::string text = qp::test::fromHex(line.substr(0, blank));
        const long long seconds = std::stoll(line.substr(blank + 1));
        // Declared inside the loop so that a failed read cannot pass on the date of the line
        // before.
        FILETIME date{0, 0};
        // A non-fatal check, so one unreadable date does not hide the results of the rest.
        EXPECT_TRUE(parseMimeDate(text, date, currentJob().daylight, settings, currentJob().timeZones)) << text;
        // Both sides are brought to FILETIME ticks, which makes the comparison exact to the tick;
        // describe is used only to make a failure readable.
        EXPECT_EQ(platform::toTicks(date), platform::ticksFromUnixSeconds(seconds))
            << text << " read as " << describe(date);
    }
}

} // namespace
} // namespace qp::engine
