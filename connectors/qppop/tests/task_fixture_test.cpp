// The tasks of the shared fixtures' calendar files (ical/), each file as a
// Kerio task message, read through the task folder reader: every VTODO
// reaches the writer with the title, start, due date, status, importance,
// percent complete and reminder that python3-icalendar reads
// (tests/calendar/ical_oracle.py), and the vCalendar files with the
// fields written out below. Floating times are New York time on both
// sides. The few fields that differ on purpose are listed with the reason;
// the files python3-icalendar cannot read (fuzzed texts) must only be read
// without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "connectors/qppop/tests/calendar_folder_world.h"
#include "tests/calendar/ical_oracle.h"

namespace qp::qppop::test {
namespace {

using qp::test::collapsed;

const char *const kFiles[] = {"biweekly/rfc5545-example4.ics", "libical/2445.ics",     "libical/2446.ics",
                              "libical/issue252.ics",          "libical/issue253.ics", "biweekly/vcal-example2.vcs",
                              "biweekly/vcal-example3.vcs"};

// The oracle's fields, by their place in its line.
enum Field { kPath, kKind, kStart, kEnd, kSummary, kReminder = 8, kStatus = 11, kImportance, kPercent, kFieldCount };

// A task as the oracle's line gives it: "" for a time the task lacks.
struct ExpectedTask {
    std::string start, due, title, reminder, status, importance, percent;
};

// python3-icalendar does not read vCalendar 1.0: these are the files'
// tasks as the text gives them. Neither has a start or a reminder, and
// "NEEDS ACTION" is vCalendar's spelling of the status.
const std::map<std::string, std::vector<ExpectedTask>> kVCalendarTasks = {
    {"biweekly/vcal-example2.vcs", {{"", "19960401T0830Z", "John to pay for lunch", "", "1", "1", "0"}}},
    {"biweekly/vcal-example3.vcs", {{"", "19960401T0830Z", "John to pay for lunch", "", "1", "1", "0"}}},
};

// Differences on purpose: file, title, field, the reader's value, reason.
struct KnownDifference {
    const char *file, *title, *field, *value, *reason;
};
const char *const kVCalendarStatus =
    "the reader knows the iCalendar spelling NEEDS-ACTION only: vCalendar's \"NEEDS ACTION\" leaves the status unset";
const KnownDifference kKnownDifferences[] = {
    {"biweekly/vcal-example2.vcs", "John to pay for lunch", "status", "0", kVCalendarStatus},
    {"biweekly/vcal-example3.vcs", "John to pay for lunch", "status", "0", kVCalendarStatus},
};

const char *knownDifference(const std::string &file, const std::string &title, const std::string &field,
                            const std::string &value) {
    for (const KnownDifference &known : kKnownDifferences)
        if (file == known.file && title == known.title && field == known.field && value == known.value)
            return known.reason;
    return nullptr;
}

std::string timeText(const std::string &written) { return written == "16010101T0000Z" ? "" : written; }

TEST_F(CalendarFolderTest, FixtureTasksReachTheWriterAsTheOracleReadsThem) {
    QP_REQUIRE_FIXTURES();
    const std::string root = qp::test::fixturesDir() + "/ical/";
    const auto oracle =
        qp::test::runIcalOracle(root, std::vector<std::string>(std::begin(kFiles), std::end(kFiles)), kFieldCount);
    ASSERT_TRUE(oracle.has_value());
    std::map<std::string, std::vector<ExpectedTask>> expected = kVCalendarTasks;
    for (const std::vector<std::string> &f : *oracle) {
        const std::string &file = f[kPath];
        if (f[kKind] == "VTODO" && !kVCalendarTasks.count(file))
            expected[file].push_back(
                {f[kStart], f[kEnd], f[kSummary], f[kReminder], f[kStatus], f[kImportance], f[kPercent]});
    }

    int compared = 0, number = 0;
    for (const char *file : kFiles) {
        SCOPED_TRACE(file);
        for (const auto &entry : std::filesystem::directory_iterator(folder_.path()))
            std::filesystem::remove(entry.path());
        SetUp();
        addFile("00000001.eml", calendarMessage(qp::test::readFile(root + file), static_cast<Wrapping>(number++ % 3)));
        const auto result = readTasks();
        EXPECT_EQ(result.itemsOut, static_cast<int>(written().size()));
        // Every status call is for a task that reached the writer.
        EXPECT_EQ(reasons(), std::vector<int>(written().size(), StatusWritten));
        const auto wanted = expected.find(file);
        if (wanted == expected.end())
            continue; // unreadable to python3-icalendar: read without harm is enough
        std::vector<bool> used(written().size(), false);
        for (const ExpectedTask &task : wanted->second) {
            SCOPED_TRACE(task.title + " " + task.start);
            std::size_t found = written().size();
            for (std::size_t i = 0; i < written().size() && found == written().size(); ++i)
                if (!used[i] && collapsed(written()[i].title) == task.title &&
                    timeText(written()[i].start) == task.start)
                    found = i;
            ASSERT_LT(found, written().size()) << "not written";
            used[found] = true;
            ++compared;
            const WrittenEntry &e = written()[found];
            const std::pair<const char *, std::pair<std::string, std::string>> fields[] = {
                {"due", {timeText(e.end), task.due}},
                {"status", {std::to_string(e.taskStatus), task.status}},
                {"importance", {std::to_string(e.importance), task.importance}},
                {"percent", {std::to_string(e.percentComplete), task.percent}},
                {"reminder", {e.reminderSet ? std::to_string(e.reminder) : "", task.reminder}},
            };
            for (const auto &[name, values] : fields)
                if (values.first != values.second && !knownDifference(file, task.title, name, values.first))
                    ADD_FAILURE() << file << " \"" << task.title << "\" " << name << ": reader \"" << values.first
                                  << "\", oracle \"" << values.second << "\"";
            EXPECT_EQ(e.objectType, ObjectTask);
            EXPECT_EQ(e.apptType, 5);
        }
        // Nothing else was written: the events stay out.
        EXPECT_EQ(static_cast<std::size_t>(std::count(used.begin(), used.end(), true)), written().size());
    }
    EXPECT_GE(compared, 12);
}

} // namespace
} // namespace qp::qppop::test
