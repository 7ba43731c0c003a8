// The WorldClient file reader's parts: element texts and dates, the
// language folders and counters of the file logon, the calendar walk of a
// series against dateutil's rrule, and the expansion's horizon and
// upcoming-only rule on a fixed clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/imap/worldclient_logon.h"
#include "connectors/imap/worldclient_recurrence.h"
#include "connectors/imap/worldclient_xml.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

// Turns a calendar date into FILETIME ticks, with seconds and milliseconds left at zero by the
// `SYSTEMTIME{}` initialiser. The conversion is checked with EXPECT, since gtest's ASSERT macros
// can't be used in a function that returns a value, so a mistyped date fails the test but does not
// stop it.
std::uint64_t at(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
    return platform::toTicks(ft);
}

// The reverse of `at()`, to the minute: seconds are dropped, so two times within the same minute
// compare equal here. The pattern is the same one `byRrule()` asks strftime for, which lets both
// lists be compared as strings.
std::string text(std::uint64_t ticks) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(platform::fromTicks(ticks), &st);
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return out;
}

// A file of `lines` to read continuation lines from.
struct LinesFile {
    explicit LinesFile(const std::string &content) {
        test::writeFile(dir.file("lines.txt"), content);
        // Opened in binary mode so that the CR LF line ends in the test data reach the reader
        // unchanged on every platform.
        file = openFile(dir.file("lines.txt"), "rb");
    }
    // Declared before `file` because members are destroyed in reverse order: the handle goes
    // first, and only then the folder that holds the open file.
    test::TempDir dir;
    FileHandle file;
};

TEST(WorldClientXml, ElementTexts) {
    struct Case {
        // `line` is the line already read, without its line break, and `rest` is what the file
        // still holds after it. In CdataOverTwoLines the text runs on into `rest`, stops at the
        // end marker there and must not take in the following "next" line.
        const char *name, *line, *rest;
        // The limit counts differently for the two forms: plain text keeps one character less than
        // the limit ("abcdef" with 4 gives "abc"), while a CDATA text keeps exactly the limit
        // ("abcdef" with 3 gives "abc").
        std::size_t limit;
        // False means the line's bytes are Latin-1 and must come back as UTF-8; true means they
        // are passed on as they are. The Latin1 literal is split after \xDF because the hex escape
        // would otherwise swallow the "e" that follows.
        bool utf8;
        const char *text;
    } cases[] = {
        {"Plain", "<Subject>Planning</Subject>", "", 250, true, "Planning"},
        {"CutBeforeTheLimit", "<Location>abcdef</Location>", "", 4, true, "abc"},
        {"Latin1",
         "<Subject>Gr\xF6\xDF"
         "e</Subject>",
         "", 250, false, "Größe"},
        {"Utf8Kept", "<Subject>Größe</Subject>", "", 250, true, "Größe"},
        {"QuestionMarks", "<Subject>?maybe?</Subject>", "", 250, true, "maybe"},
        {"OneQuestionMark", "<Subject>why?</Subject>", "", 250, true, "why?"},
        {"CdataOnOneLine", "<Comment><![CDATA[a <b> c]]></Comment>", "", kNoTextLimit, true, "a <b> c"},
        {"CdataOverTwoLines", "<Comment><![CDATA[first", "second]]></Comment>\r\nnext\r\n", kNoTextLimit, true,
         "first\nsecond"},
        {"CdataOverThreeLines", "<Comment><![CDATA[one", "two\r\nthree]]></Comment>\r\n", kNoTextLimit, true,
         "one\ntwo\nthree"},
        {"CdataWithBrackets", "<Comment><![CDATA[a [x] b]]></Comment>", "", kNoTextLimit, true, "a [x] b"},
        {"CdataUnmatchedBrackets", "<Comment><![CDATA[a ] b [ c]]></Comment>", "", kNoTextLimit, true, "a ] b [ c"},
        {"CdataEndMarkerInsideTheText", "<Subject><![CDATA[x]]]]><![CDATA[>y]]></Subject>", "", kNoTextLimit, true,
         "x]]>y"},
        {"CdataEndMarkerOnTheNextLine", "<Comment><![CDATA[a]", "]>b]]></Comment>\r\n", kNoTextLimit, true, "a]\n]>b"},
        {"CdataEndMarkerInsideALineThatGoesOn", "<Comment><![CDATA[one",
         "two ]]]]><![CDATA[> three\r\n]]></Comment>\r\n<Location>x</Location>\r\n", kNoTextLimit, true,
         "one\ntwo ]]> three\n"},
        {"CdataCut", "<Comment><![CDATA[abcdef]]></Comment>", "", 3, true, "abc"},
        {"CdataNeverClosed", "<Comment><![CDATA[open", "more\r\n", kNoTextLimit, true, "open\nmore"},
        {"NoElement", "just text", "", 250, true, ""},
    };
    for (const Case &c : cases) {
        // A new file for each case, so that reading starts at its first byte and nothing an
        // earlier case left unread can leak in.
        LinesFile lines(c.rest);
        EXPECT_EQ(ReadXmlElementText(c.line, c.limit, lines.file.get(), c.utf8), c.text) << c.name;
    }
}

TEST(WorldClientXml, ACommentIsReadWholeHoweverLong) {
    // 70000 is more than 65535, so a 64 KB line buffer or a 16-bit length would cut the text. The
    // body stands once in the first line and once in the file, which tests both the line passed in
    // and the line read; the result is 140001 characters with the line feed between them.
    const std::string body(70000, 'x');
    LinesFile lines(body + "]]></Comment>\r\n");
    const std::string read = ReadXmlElementText("<Comment><![CDATA[" + body, kNoTextLimit, lines.file.get(), true);
    EXPECT_EQ(read, body + "\n" + body);
}

TEST(WorldClientXml, Dates) {
    struct Case {
        const char *text;
        bool read;
        std::uint64_t date;
    } cases[] = {
        {"2021-06-04 09:30", true, at(2021, 6, 4, 9, 30)},
        {"2150-01-02 10:00", true, at(2100, 1, 2, 10, 0)},
        {"2021-06-04", false, 0},
        {"2021-06-04 09", false, 0},
        {"2021-13-04 09:00", false, 0},
        {"", false, 0},
        {"garbage", false, 0},
    };
    for (const Case &c : cases) {
        // 42 is a marker no case expects as a date: a text that can't be read must leave the
        // caller's date untouched, not set it to zero. Among the texts that can, a year past 2100
        // is pulled back to 2100 with month, day and time kept.
        FILETIME date = platform::fromTicks(42);
        EXPECT_EQ(ReadXmlDateTime(c.text, date), c.read) << c.text;
        EXPECT_EQ(platform::toTicks(date), c.read ? c.date : 42u) << c.text;
    }
}

TEST(WorldClientXml, Attributes) {
    const std::string line = R"(<Event ID="3" AllDay="0" BusyStatus="0" Priority="2" ReminderMin="15">)";
    EXPECT_EQ(attributeValue(line, "BusyStatus"), 0);
    // Written in lower case on purpose: the attribute's name is found whatever its case.
    EXPECT_EQ(attributeValue(line, "priority"), 2);
    EXPECT_EQ(attributeValue(line, "ReminderMin"), 15);
    // A missing attribute gives 0, just as `BusyStatus="0"` does above, so this function can't
    // tell the two apart; `quotedAttributeNumber` has its `found` flag for that.
    EXPECT_EQ(attributeValue(line, "Missing"), 0);
    bool found = false;
    // The leading space keeps the search from matching the tail of `SubType`, which also ends in
    // "Type".
    EXPECT_EQ(quotedAttributeNumber(R"(<Recurrence Type="2" SubType="0" WeekMask="20">)", " Type", &found), 2);
    EXPECT_TRUE(found);
    EXPECT_EQ(quotedAttributeNumber(R"(<Recurrence Type="2" SubType="0" WeekMask="20">)", "WeekMask"), 20);
    // `found` is still true from the earlier call, so this also proves that a miss sets it to
    // false instead of leaving it alone.
    EXPECT_EQ(quotedAttributeNumber("<Recurrence>", "Interval", &found), 0);
    EXPECT_FALSE(found);
}

// The address type has to agree with the file name: 13 goes with AddrBook.mrk, 99 with
// Calendar.mrk and 100 with TaskList.mrk. A mismatch or an unknown name gives no path. The name is
// matched without regard to case but returned in its standard spelling, and locale 0 falls back to
// the English folder. The French task folder is expected in the modified UTF-7 spelling that IMAP
// uses for mailbox names.
TEST(WorldClientLogon, LanguageFolderFiles) {
    struct Case {
        const char *path;
        int adrType, locale;
        const char *file;
    } cases[] = {
        {"/srv/ann/AddrBook.mrk", 13, 1033, "/srv/ann/Contacts.IMAP/AddrBook.mrk"},
        {"/srv/ann/addrbook.MRK", 13, 1031, "/srv/ann/Kontakte.IMAP/AddrBook.mrk"},
        {"/srv/ann/Calendar.mrk", 99, 1036, "/srv/ann/Calendrier.IMAP/Calendar.mrk"},
        {"/srv/ann/Calendar.mrk", 99, 1031, "/srv/ann/Kalender.IMAP/Calendar.mrk"},
        {"/srv/ann/Calendar.mrk", 99, 0, "/srv/ann/Calendar.IMAP/Calendar.mrk"},
        {"/srv/ann/TaskList.mrk", 100, 1036, "/srv/ann/T&AOI-ches.IMAP/TaskList.mrk"},
        {"/srv/ann/TaskList.mrk", 100, 1031, "/srv/ann/Aufgaben.IMAP/TaskList.mrk"},
        {"/srv/ann/TaskList.mrk", 100, 1033, "/srv/ann/Tasks.IMAP/TaskList.mrk"},
        {"/srv/ann/Calendar.mrk", 13, 1033, ""},
        {"/srv/ann/other.xml", 99, 1033, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(languageFolderFile(c.path, c.adrType, c.locale).value_or(""), c.file) << c.path << " " << c.locale;
}

TEST(WorldClientLogon, CountersAndTheOneFolder) {
    test::TempDir dir;
    test::writeFile(dir.file("AddrBook.mrk"), "<addressBook>\r\n\t<contact>\r\n\t</contact>\r\n\t<group>\r\n"
                                              "\t\t<contact>\r\n\t\t</contact>\r\n  <contact>\r\n\t</group>\r\n"
                                              "<contact id=\"2\">\r\n</contact>\r\n</addressBook>\r\n");
    // Three lines hold `</Event>` but the expected count is 2, so the counter looks at more of a
    // line than whether the tag occurs in it.
    test::writeFile(dir.file("Calendar.mrk"), "<Calendar>\r\n\t<Event ID=\"1\">\r\n\t</Event>\r\n\t</Event>x\r\n"
                                              " </Event>\r\n");
    // `</Tasks>` closes the list and must not be counted as a task, so matching on "</Task"
    // without the bracket would give 3.
    test::writeFile(dir.file("TaskList.mrk"), "\t</Task>\r\n</Task>\r\n</Tasks>\r\n");
    EXPECT_EQ(CountWorldClientContacts(dir.file("AddrBook.mrk")), 3);
    EXPECT_EQ(CountWorldClientEvents(dir.file("Calendar.mrk")), 2);
    EXPECT_EQ(CountWorldClientTasks(dir.file("TaskList.mrk")), 2);
    // A file that doesn't exist counts as empty; the counter reports no error, and it is the logon
    // that tells a missing file apart.
    EXPECT_EQ(CountWorldClientTasks(dir.file("none.mrk")), 0);

    ImapState state;
    state.settings.gLocale = 1031;
    // The locale is German, but no Kalender.IMAP folder exists here, so the file named by the
    // caller is the one used, as `MailboxName` shows below.
    EXPECT_EQ(logonWorldClientFile(state, dir.file("Calendar.mrk"), 99, 1), 0);
    // ASSERT, because the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(state.folders.FolderList.size(), 1u);
    const FolderEntry &entry = state.folders.FolderList[0];
    EXPECT_EQ(entry.FolderPath, "Calendar");
    EXPECT_EQ(entry.SlashPath, "Calendar");
    EXPECT_EQ(entry.FolderType, 2);
    EXPECT_EQ(entry.ItemCount, 2);
    EXPECT_EQ(entry.MailboxName, dir.file("Calendar.mrk"));
    EXPECT_TRUE(state.logon.gCheckValue);
    EXPECT_TRUE(state.logon.gFileSource);
    EXPECT_TRUE(state.logon.gFileLogon);

    // A missing file, and the German folder's file in its place.
    ImapState missing;
    missing.settings.gLocale = 1031;
    // 3 is the result for a file found neither at its path nor in a language folder, and the file
    // logon flag stays off.
    EXPECT_EQ(logonWorldClientFile(missing, dir.file("TaskList.mrk.gone"), 100, 0), 3);
    EXPECT_FALSE(missing.logon.gFileLogon);
    std::filesystem::create_directories(dir.file("Aufgaben.IMAP"));
    test::writeFile(dir.file("Aufgaben.IMAP/TaskList.mrk"), "</Task>\r\n");
    // The file has to leave its own path, or the logon would not need the German folder. The moved
    // file counts 2 tasks and the one in Aufgaben.IMAP counts 1, so the `ItemCount` below shows
    // which was read.
    std::filesystem::rename(dir.file("TaskList.mrk"), dir.file("moved.mrk"));
    // The same state is used again after its failed logon, so the failure must leave nothing that
    // keeps the new folder from being entry 0.
    EXPECT_EQ(logonWorldClientFile(missing, dir.file("TaskList.mrk"), 100, 0), 0);
    EXPECT_EQ(missing.folders.FolderList.at(0).MailboxName, dir.file("Aufgaben.IMAP/TaskList.mrk"));
    EXPECT_EQ(missing.folders.FolderList.at(0).FolderType, 3);
    EXPECT_EQ(missing.folders.FolderList.at(0).ItemCount, 1);
}

TEST(WorldClientSeries, NthWeekdayOfMonth) {
    struct Case {
        // `n` is the week within the month, with 5 meaning the last: from 29 January 2021, the
        // fifth Friday, the step goes to 26 February, the fourth. Bit 0 of `mask` is Sunday.
        // Several bits mean the nth day that matches any of them: 0x3E is Monday to Friday, and as
        // 1 May 2021 is a Saturday, the first match is the 3rd.
        int n, mask, months;
        std::uint64_t from, to;
    } cases[] = {
        {5, 1 << 5, 1, at(2021, 1, 29, 14), at(2021, 2, 26, 14)},  // the last Friday
        {5, 1 << 5, 3, at(2021, 1, 29, 14), at(2021, 4, 30, 14)},  // three months on
        {1, 1 << 1, 1, at(2021, 1, 4, 8), at(2021, 2, 1, 8)},      // the first Monday
        {2, 1 << 2, 1, at(2024, 1, 9, 8), at(2024, 2, 13, 8)},     // the second Tuesday
        {4, 1 << 4, 12, at(2020, 11, 26, 8), at(2021, 11, 25, 8)}, // Thanksgiving
        {1, 0x3E, 1, at(2021, 4, 1, 8), at(2021, 5, 3, 8)},        // the first working day
        {5, 1 << 4, 1, at(2024, 1, 25, 8), at(2024, 2, 29, 8)},    // a leap February's last Thursday
        {1, 0, 1, at(2021, 1, 4, 8), at(2021, 2, 1, 8)},           // no weekday: the first day
    };
    for (const Case &c : cases) {
        FILETIME date = platform::fromTicks(c.from);
        // Changes `date` in place and keeps its time of day; the day it starts from need not be
        // the same weekday number in the target month.
        NthWeekdayOfMonth(c.n, c.mask, c.months, date);
        EXPECT_EQ(text(platform::toTicks(date)), text(c.to)) << c.n << " " << c.mask << " " << text(c.from);
    }
}

// The starts of a series by the walker, and by rrule (worldclient_files.py's
// expand()), for the same rule up to the same end.
struct SeriesCase {
    const char *name;
    WorldClientSeries series;
    int year, month, day, hour;
    int endYear, endMonth, endDay; // 0: no end (the walk then ends 2 years on)
};

std::vector<std::string> walked(const SeriesCase &c) {
    std::vector<std::string> starts;
    WorldClientSeries series = c.series;
    const std::uint64_t first = at(c.year, c.month, c.day, c.hour);
    // The window for rules without an end date. It also cuts the yearly 29 February case short:
    // 730 days from 29 February 2020 end on 28 February 2022, well before five yearly starts.
    std::uint64_t last = first + 730 * platform::kTicksPerDay;
    // The end day counts whole, up to 23:59:59; `at()` takes no seconds, so they are added.
    // WorkingDaysFromAFriday depends on it: 15 June 2021 is a Tuesday, and its 09:00 start would
    // be lost with an end at midnight.
    if (c.endYear != 0)
        last = at(c.endYear, c.endMonth, c.endDay, 23, 59) + 59 * platform::kTicksPerSecond;
    walkWorldClientSeries(series, first, last, [&](std::uint64_t start) {
        // Returning true asks the walker for the next start; false would end the walk.
        starts.push_back(text(start));
        return true;
    });
    return starts;
}

// Builds a short Python script from the case, runs it and takes one start per output line. The
// dictionary keys must match those `expand()` reads, so a field added to the series has to be
// passed on here too.
std::vector<std::string> byRrule(const SeriesCase &c) {
    std::ostringstream script;
    script << "import sys, datetime as dt\nsys.path.insert(0, '" << test::sourceDir() << "/connectors/imap/tests')\n"
           << "import worldclient_files as w\n"
           << "start = dt.datetime(" << c.year << "," << c.month << "," << c.day << "," << c.hour << ")\n"
           << "series = dict(type=" << c.series.type << ", subType=" << c.series.subType
           << ", instance=" << c.series.instance << ", interval=" << c.series.interval << ", mask=" << c.series.weekMask
           << ", occurrences=" << c.series.occurrences << ")\n";
    // Without an end date the script gets the same 730-day window as `walked()`; the two must
    // change together or the lists differ in length.
    if (c.endYear != 0)
        script << "series['end'] = dt.datetime(" << c.endYear << "," << c.endMonth << "," << c.endDay << ")\n";
    else
        script << "series['end'] = start + dt.timedelta(days=730)\n";
    script << "for d in w.expand(series, start, None, 0): print(d.strftime('%Y-%m-%d %H:%M'))\n";
    const test::CommandResult result = test::runCommand({test::python3(), "-c", script.str()});
    // A failed script puts Python's error output in the test message, which otherwise would show
    // only a list of missing dates.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Mind the order of the last three: weekday mask, instance, occurrences. `rule(1, 1, 1, 0, 0, 7)`
// is seven working days, and `rule(2, 0, 1, Su | We, 0, 5)` five starts on Sundays and Wednesdays.
// In the cases, types 1 to 4 are daily, weekly, monthly and yearly, and subtype 3 picks the nth
// weekday of a month.
WorldClientSeries rule(int type, int subType, int interval, int mask = 0, int instance = 0, int occurrences = 0) {
    WorldClientSeries series;
    series.type = type;
    series.subType = subType;
    series.interval = interval;
    series.weekMask = mask;
    series.instance = instance;
    series.occurrences = occurrences;
    return series;
}

TEST(WorldClientSeries, WalksAsRruleDoes) {
    // The same bits as in the file's `WeekMask`: Tuesday and Thursday give 4 + 16 = 20.
    constexpr int Su = 1, Mo = 2, Tu = 4, We = 8, Th = 16, Fr = 32, Sa = 64;
    const SeriesCase cases[] = {
        {"WorkingDaysFromAFriday", rule(1, 1, 1), 2021, 6, 4, 9, 2021, 6, 15},
        {"WorkingDaysCounted", rule(1, 1, 1, 0, 0, 7), 2021, 6, 4, 9, 0, 0, 0},
        {"EveryThirdDay", rule(1, 0, 3), 2021, 2, 20, 7, 2021, 3, 20},
        {"DailyCounted", rule(1, 0, 0, 0, 0, 4), 2021, 12, 30, 7, 0, 0, 0},
        {"TuesdaysAndThursdaysFromAWednesday", rule(2, 0, 1, Tu | Th), 2021, 6, 2, 18, 2021, 6, 30},
        {"EveryOtherWeekMondayAndSaturday", rule(2, 0, 2, Mo | Sa), 2021, 6, 1, 8, 2021, 8, 31},
        {"WeeklyCounted", rule(2, 0, 1, Su | We, 0, 5), 2021, 6, 1, 8, 0, 0, 0},
        {"LastFridays", rule(3, 3, 1, Fr, 5), 2021, 1, 29, 14, 2021, 12, 31},
        {"SecondTuesdayEveryTwoMonths", rule(3, 3, 2, Tu, 2), 2021, 1, 12, 10, 2022, 1, 31},
        {"MonthlyOnTheFifteenth", rule(3, 0, 1), 2021, 1, 15, 9, 2021, 9, 30},
        {"MonthlyOnTheThirtyFirst", rule(3, 0, 1, 0, 0, 8), 2021, 1, 31, 9, 0, 0, 0},
        {"YearlyOnTheTwentyNinthOfFebruary", rule(4, 0, 1, 0, 0, 5), 2020, 2, 29, 12, 0, 0, 0},
        {"YearlyLastMondayOfMay", rule(4, 3, 1, Mo, 5), 2021, 5, 31, 9, 2025, 12, 31},
    };
    for (const SeriesCase &c : cases)
        EXPECT_EQ(walked(c), byRrule(c)) << c.name;
}

TEST(WorldClientSeries, AWalkEndsOnBadRules) {
    // No weekday in a weekly mask, a huge interval, an end before the start.
    for (const WorldClientSeries &series :
         {rule(2, 0, 1, 0), rule(3, 0, 2000000000), rule(4, 3, 2000000000, 2, 1), rule(9, 0, 1)}) {
        // 2000000000 still fits an int, but twelve times that, a yearly interval counted in
        // months, does not; type 9 is no known type. Each of these rules may hand over its first
        // start at most.
        int count = 0;
        // Stopping at 100 starts makes a rule that repeats endlessly fail the check below instead
        // of filling the test's time.
        walkWorldClientSeries(series, at(2021, 1, 1), at(2030, 1, 1), [&](std::uint64_t) { return ++count < 100; });
        EXPECT_LE(count, 1);
    }
    int count = 0;
    // With the end a day before the start, not even the first start may be handed over, unlike the
    // rules above, where one is allowed.
    walkWorldClientSeries(rule(1, 0, 1), at(2021, 1, 2), at(2021, 1, 1), [&](std::uint64_t) { return ++count < 5; });
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace qp::imap
