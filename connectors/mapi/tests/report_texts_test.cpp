// The date texts under a fixed zone (Europe/Berlin, summer and winter) and
// the display-list lines, and the parser settings the connector sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connectors/mapi/date_texts.h"
#include "connectors/mapi/parser_settings.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

// Checks connector code by the texts and settings it yields: dates are rendered under a fixed
// Berlin zone, a recipient list is written to a temporary file and read back, and a settings
// object is overwritten from switches. Table rows pair an input with its exact expected result,
// and SCOPED_TRACE names the row that fails. The date test swaps the time zone source the platform
// layer uses, so it sets the source before it creates the job and clears it at the end.
FILETIME utc(int year, int month, int day, int hour, int minute) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
    return ft;
}

TEST(QpexhDateTexts, BerlinSummerAndWinter) {
    // The zone is the machine's before the job starts, as the job takes
    // its bias from it.
    auto berlin = platform::zoneRulesForIanaZone("Europe/Berlin");
    ASSERT_TRUE(berlin.ok());
    platform::FixedTimeZoneSource zone(berlin.value());
    platform::setTimeZoneSource(&zone);
    qp::test::EngineJob job;
    struct Case {
        const char *name;
        FILETIME date;
        std::string longForm, numeric;
    };
    // Berlin is UTC+1 in winter and UTC+2 in summer. The change on 27 Oct 2024 comes at 01:00 UTC,
    // so 00:59 gives 02:59 and one minute later gives 02:00. 23:30 on 31 Dec becomes 00:30 on 1
    // Jan, which moves day, month and year together.
    const Case cases[] = {
        {"Winter", utc(2024, 1, 5, 9, 3), "05 Jan 2024 10:03", "01/05/2024 10:03"},
        {"Summer", utc(2024, 7, 5, 9, 3), "05 Jul 2024 11:03", "07/05/2024 11:03"},
        {"NewYearsEve", utc(2023, 12, 31, 23, 30), "01 Jan 2024 00:30", "01/01/2024 00:30"},
        {"LastFullDayOfSummerTime", utc(2024, 10, 26, 21, 0), "26 Oct 2024 23:00", "10/26/2024 23:00"},
        {"LastMinuteOfSummerTime", utc(2024, 10, 27, 0, 59), "27 Oct 2024 02:59", "10/27/2024 02:59"},
        {"FirstMinuteOfWinterTime", utc(2024, 10, 27, 1, 0), "27 Oct 2024 02:00", "10/27/2024 02:00"},
        {"FirstFullDayOfWinterTime", utc(2024, 10, 28, 0, 0), "28 Oct 2024 01:00", "10/28/2024 01:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dateText(nullptr, c.date, DateForm::Long), c.longForm);
        auto record = std::make_unique<MessageRecord>();
        EXPECT_EQ(dateText(record.get(), c.date, DateForm::Numeric), c.numeric);
        // Given a record, the call also stores the date there, as the unshifted UTC value; only
        // the returned text is local.
        EXPECT_EQ(record::ticks(record->Fields.MessageDate), record::ticks(c.date));
    }
    // The source is a local object, so the pointer to it has to be dropped before it goes out of
    // scope.
    platform::setTimeZoneSource(nullptr);
}

std::string displayList(const std::string &list, const std::string &label) {
    qp::test::TempDir dir;
    const std::string path = dir.file("lines.txt");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    writeDisplayList(file, list, label);
    // Closing flushes the buffered lines; reading the file back sooner could miss them.
    std::fclose(file);
    return qp::test::readFile(path);
}

TEST(QpexhDisplayList, LinesAsATable) {
    struct Case {
        const char *name;
        std::string list, lines;
    };
    // Two such names make a first line of 4 + 40 + 2 + 40 = 86 characters, so the break comes
    // after a line has passed the limit, not before it.
    const std::string longName(40, 'n');
    const Case cases[] = {
        {"Empty", "", ""},
        {"One", "Ann", "To: Ann\r\n"},
        {"Three", "Ann; Bob; Cy", "To: Ann; Bob; Cy\r\n"},
        {"WrapsAt61", longName + "; " + longName + "; Cy", "To: " + longName + "; " + longName + "\r\n    Cy\r\n"},
        {"EndsInSemicolon", "Ann; Bob;", "To: Ann; Bob\r\n"},
        {"NameCutAt127", std::string(200, 'x'), "To: " + std::string(127, 'x') + "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayList(c.list, "To:"), c.lines);
    }
}

TEST(QpexhParserSettings, FromTheSwitches) {
    ExhSwitches switches;
    switches.nhs = true;
    switches.lsub = true;
    toolkit::ToolkitSettings settings;
    // Preset to the opposite of what is expected, so a field that applyParserSettings left alone
    // would fail the checks below.
    settings.SkipSpamMessages = settings.KeepDeletedMessages = settings.DropCalendarParts = true;
    settings.FindUuencodedText = settings.QpUmlautLatin1 = settings.KeepTextOutsideParts = true;
    settings.RawMessageCopy = 1;
    settings.HtmlMetaCharset = false;
    settings.RecipientExclusionList.on = true;
    applyParserSettings(switches, settings);
    EXPECT_FALSE(settings.SkipSpamMessages || settings.KeepDeletedMessages || settings.DropCalendarParts ||
                 settings.FindUuencodedText || settings.QpUmlautLatin1 || settings.KeepTextOutsideParts ||
                 settings.DropBrokenHtml || settings.RecipientExclusionList.on);
    EXPECT_EQ(settings.RawMessageCopy, 0);
    EXPECT_TRUE(settings.HtmlMetaCharset && settings.NhsMode && settings.LogSubjects && settings.SubjectLogOnly);
    EXPECT_EQ(settings.RecipientLimit, 5000);
    // 3 is under the cap and kept, 9000 is cut to 5000, and 0 gives 5000 too: zero stands for the
    // cap, not for no recipients.
    for (auto [maxDList, limit] : {std::pair{3, 3}, std::pair{9000, 5000}, std::pair{0, 5000}}) {
        setParserRecipientLimit(settings, maxDList);
        EXPECT_EQ(settings.RecipientLimit, limit);
    }
}

} // namespace
} // namespace qp::exh::test
