// Round trip through the connector's own vCalendar files: the items of
// vcs_items.py (events with attendees, alarms, rules, deleted and changed
// instances; tasks) go from the test file reader (ZIMBRA) into .vcs files
// (CalTo and TaskTo "VCS"), and those files, read back by this connector
// (CalFrom and TaskFrom "VCS"), reach the recording writer ("CALDAV") as
// the items the test file reader hands it directly: titles, dates,
// locations, recurrence and every breakout (in another order: see
// itemText).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

class VcsRoundTrip : public ::testing::Test {
protected:
    test::CommandResult runJob(int number, const std::string &kinds, const std::string &sides) {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n/LTEXT\n[Migrating]\n" + kinds + "\n" + sides +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        fs::create_directories(dir.file("work"));
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "",
            {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "EST5EDT,M3.2.0,M11.1.0"}});
    }
    static std::string side(const std::string &section, const std::string &tag, const std::string &database) {
        return "[" + section + "]\n" + tag + "\n" + database + "\nann\npw\n\n0\n";
    }
    std::string log(int number) {
        return test::readFile(dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
    test::TempDir dir;
};

// One item as compared: what both the direct path and the round trip keep.
std::string itemText(const testconnector::RecordedItem &item) {
    std::string text = item.field("ObjectType") + "|" + item.field("Title") + "|" + item.field("StartDate") + "|" +
                       item.field("EndDate") + "|" + item.field("RecurType") + "|" + item.field("Location");
    // The reader gives the changed instances first and the excluded dates
    // (EXDATE) after them, whatever order the writer had: breakouts are
    // compared as a set.
    std::vector<std::string> breakouts;
    for (const auto &breakout : item.breakouts) {
        std::string b = "|B";
        for (const auto &[name, value] : breakout)
            if (name == "deleted" || name == "original" || name == "start" || name == "end")
                b += " " + name + "=" + value;
        breakouts.push_back(b);
    }
    std::sort(breakouts.begin(), breakouts.end());
    for (const std::string &b : breakouts)
        text += b;
    return text;
}

std::vector<std::string> itemTexts(const std::string &recordingFile) {
    std::vector<std::string> texts;
    for (const auto &item : testconnector::readRecording(recordingFile).items)
        if (item.field("ObjectType") == "2" || item.field("ObjectType") == "3")
            texts.push_back(itemText(item));
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(VcsRoundTrip, WrittenFilesReadBackAsTheItemsWritten) {
    const std::string store = dir.file("store");
    const auto made = test::runCommand(
        {test::python3(), test::sourceDir() + "/connectors/qpole/tests/vcs_items.py", "series", store, "20"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    fs::create_directories(dir.file("out"));
    fs::create_directories(dir.file("direct"));
    fs::create_directories(dir.file("back"));

    const auto direct =
        runJob(1, "0 0 1 0", side("CalFrom", "ZIMBRA", store) + side("CalTo", "CALDAV", dir.file("direct/")));
    ASSERT_EQ(direct.exitCode, 2) << log(1);
    const auto written =
        runJob(2, "0 0 1 0", side("CalFrom", "ZIMBRA", store) + side("CalTo", "VCS", dir.file("out/calendar.vcs")));
    ASSERT_EQ(written.exitCode, 2) << log(2);
    const auto back =
        runJob(3, "0 0 1 0",
               side("CalFrom", "VCS", dir.file("out/calendar.vcs")) + side("CalTo", "CALDAV", dir.file("back/")));
    ASSERT_EQ(back.exitCode, 2) << log(3);

    const std::vector<std::string> expected = itemTexts(dir.file("direct/recording.txt"));
    const std::vector<std::string> got = itemTexts(dir.file("back/recording.txt"));
    ASSERT_EQ(expected.size(), 20u);
    EXPECT_EQ(got, expected) << log(3);
    std::size_t breakouts = 0;
    for (const std::string &text : got)
        breakouts += text.find("|B") != std::string::npos ? 1 : 0;
    EXPECT_GT(breakouts, 0u) << "the series came back with their breakouts";
}

} // namespace
} // namespace qp::qpole
