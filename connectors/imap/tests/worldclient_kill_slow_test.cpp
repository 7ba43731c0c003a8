// A qpcmd calendar job over a WorldClient file of 500 entries (every 25th
// a series of three occurrences), killed (SIGKILL) halfway while the
// recording writer waits before an entry, and run again under /DEDUP:
// every entry and every occurrence reaches the writer exactly once. A
// third run hands on nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

// Builds a calendar whose entries and occurrences can be told apart by title and start, then runs
// the same job three times over one data folder. The first run goes on in a second thread while
// the test polls the recording, so that the kill lands at a known item. The later runs depend on
// what the killed one left behind, so data folder, work folder and recording must stay in place
// between them.
constexpr int kEntries = 500;
constexpr int kSeriesEvery = 25;
constexpr int kOccurrences = 3;

std::string calendarFile() {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Calendar>\r\n";
    for (int n = 0; n < kEntries; ++n) {
        char day[32];
        // Days stay within 1 to 28, so each date exists in its month. Entry 259 gives 2021-10-08;
        // from entry 336 on the dates repeat, and the title keeps the entries distinct.
        std::snprintf(day, sizeof day, "2021-%02d-%02d", 1 + n / 28 % 12, 1 + n % 28);
        text += "\t<Event ID=\"" + std::to_string(n + 1) + "\">\r\n\t\t<Subject>Event " + std::to_string(n) +
                "</Subject>\r\n\t\t<Start>" + day + " 09:00</Start>\r\n\t\t<End>" + day + " 10:00</End>\r\n";
        if (n % kSeriesEvery == 0)
            text += "\t\t<Recurrence Type=\"1\" SubType=\"0\" Interval=\"1\" Occurrences=\"" +
                    std::to_string(kOccurrences) + "\">\r\n\t\t\t<Start>" + day +
                    " 09:00</Start>\r\n\t\t</Recurrence>\r\n";
        text += "\t</Event>\r\n";
    }
    return text + "</Calendar>\r\n";
}

int recordedItems(const std::string &path) {
    // The added line feed lets an item on the very first line match too. Counting headers needs no
    // complete last item, so this works while the job is still writing.
    const std::string text = "\n" + test::readFile(path);
    int items = 0;
    for (std::size_t at = text.find("\nItem: "); at != std::string::npos; at = text.find("\nItem: ", at + 1))
        ++items;
    return items;
}

TEST(KilledWorldClientJob, RerunHandsEveryEntryAndOccurrenceOnOnce) {
    test::TempDir dir;
    for (const char *folder : {"out", "work"})
        std::filesystem::create_directories(dir.file(folder));
    test::writeFile(dir.file("Calendar.mrk"), calendarFile());
    const std::string job = dir.file("job1.qpd");
    const std::string jobText = "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n0 0 1 0\n[CalFrom]\nWC\n" +
                                dir.file("Calendar.mrk") + "\nann\npw\n\n0\n[CalTo]\nCALDAV\n" + dir.file("out/") +
                                "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    const std::string control = dir.file("control.txt");
    const auto run = [&] {
        test::writeFile(job, jobText);
        // `exec` puts qpcmd in the shell's place under the same process number, so the number in
        // the file is qpcmd's own. Without it the kill would hit the shell.
        const std::string command = "echo $$ > '" + dir.file("pid") + "'; exec '" + test::binDir() + "/qpcmd' /F '" +
                                    job + "' /JOBNO 1 /D '" + dir.file("work/") + "'";
        return test::runCommand({"/bin/sh", "-c", command}, "",
                                {{"QP_DATA_DIR", dir.file("data")},
                                 {"HOME", dir.file("home")},
                                 {"TZ", "UTC0"},
                                 {"QP_RECORDING_WRITER_CONTROL", control}});
    };
    const std::string recording = dir.file("out/recording.txt");
    // 500 entries, of which 20 are series with two further occurrences each: 540 items.
    constexpr int kAll = kEntries + (kEntries / kSeriesEvery) * (kOccurrences - 1);
    // Entry 260 comes after 11 series, so 260 + 22 items before it.
    constexpr int kBefore = 260 + 11 * (kOccurrences - 1);

    test::writeFile(control, "slow 60000 subject Event 260\n");
    // If an ASSERT below fails, the destructor of this future still waits for the job to end.
    std::future<test::CommandResult> killed = std::async(std::launch::async, run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The wait on the future sets the polling pace and also ends the loop if the job finishes
    // early, which the next check then reports.
    while (recordedItems(recording) < kBefore && std::chrono::steady_clock::now() < deadline &&
           killed.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    }
    ASSERT_EQ(recordedItems(recording), kBefore) << "the job did not reach the waiting entry";
    // The count shows only that the writer has noted item 282; the pause gives the job time to
    // move on into the wait before entry 260.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int pid = std::stoi(test::readFile(dir.file("pid")));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(killed.get().exitCode, -1);

    test::writeFile(control, "");
    const test::CommandResult again = run();
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors;
    const testconnector::Recording recorded = testconnector::readRecording(recording);
    std::set<std::string> seen;
    for (const auto &item : recorded.items)
        EXPECT_TRUE(seen.insert(item.field("Title") + " " + item.field("StartDate")).second)
            << item.field("Title") << " " << item.field("StartDate") << " reached the writer twice";
    // The recording holds the items of both runs, so 540 means that the rerun added just the
    // missing 258.
    EXPECT_EQ(recorded.items.size(), static_cast<std::size_t>(kAll));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kAll));

    const test::CommandResult third = run();
    ASSERT_EQ(third.exitCode, 2) << third.output << third.errors;
    EXPECT_EQ(recordedItems(recording), kAll);
}

} // namespace
} // namespace qp::imap
