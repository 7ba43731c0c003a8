// qpcmd jobs that read WorldClient files (tag WC) written by
// worldclient_files.py from the format's element tables: into the
// recording writer (CALDAV), where worldclient_check.py finds every field,
// recipient, notes text, attachment and changed instance it expects (each
// series as rrule expands it); through a Transport File (WC to TF, then TF
// to CALDAV), which hands on the same items; the language folder's file by
// /LOCALE; and writer refusals, which leave nothing recorded for /DEDUP.
// The jobs run in UTC.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

class WorldClientJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        made = new test::TempDir;
        const test::CommandResult result = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/imap/tests/worldclient_files.py", made->path()});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }

    static std::string side(const std::string &section, const std::string &tag, const std::string &database) {
        return "[" + section + "]\n" + tag + "\n" + database + "\nann\npw\n\n0\n";
    }
    static std::string fromFiles(const std::string &folder) {
        return side("ABFrom", "WC", folder + "AddrBook.mrk") + side("CalFrom", "WC", folder + "Calendar.mrk") +
               side("TaskFrom", "WC", folder + "TaskList.mrk");
    }
    static std::string to(const std::string &tag, const std::string &database) {
        return side("ABTo", tag, database) + side("CalTo", tag, database) + side("TaskTo", tag, database);
    }
    // Runs job `number`; `kinds` is its [Migrating] line (mail, contacts,
    // calendar, tasks).
    test::CommandResult runJob(int number, const std::string &sides, const std::string &switches = "/LTEXT",
                               const std::string &control = "", const std::string &kinds = "0 1 1 1") {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n" + kinds + "\n" + sides +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        std::filesystem::create_directories(dir.file("work"));
        if (control.empty())
            test::writeFile(dir.file("no-control.txt"), "");
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "",
            {{"QP_DATA_DIR", dir.file("data")},
             {"HOME", dir.file("home")},
             {"TZ", "UTC0"},
             {"QP_RECORDING_WRITER_CONTROL", control.empty() ? dir.file("no-control.txt") : control}});
    }
    std::string recorder(const std::string &name) {
        std::filesystem::create_directories(dir.file(name));
        return dir.file(name + "/");
    }
    test::CommandResult check(const std::string &recording, const std::string &expected) {
        return test::runCommand({test::python3(), test::sourceDir() + "/connectors/imap/tests/worldclient_check.py",
                                 recording, expected, "Contacts=contacts", "Calendar=calendar", "Tasks=tasks"});
    }

    static test::TempDir *made;
    test::TempDir dir;
};

test::TempDir *WorldClientJob::made = nullptr;

// An item as compared between two roads: its fields but the target's
// system, its recipients, breakouts and parts.
std::string comparable(const testconnector::RecordedItem &item) {
    std::string text = "folder=" + item.folder + "\n";
    for (const auto &[name, value] : item.fields)
        if (name != "ConvertTo" && name != "ConvertFrom")
            text += name + ": " + value + "\n";
    for (const auto *list : {&item.recipients, &item.breakouts, &item.parts})
        for (const auto &attributes : *list) {
            for (const auto &[name, value] : attributes)
                text += name + "=" + value + "; ";
            text += "\n";
        }
    return text;
}

TEST_F(WorldClientJob, EveryElementReachesTheWriterAndATransportFileKeepsIt) {
    const std::string direct = recorder("direct");
    const test::CommandResult straight = runJob(1, fromFiles(made->path()) + to("CALDAV", direct));
    ASSERT_EQ(straight.exitCode, 2) << straight.output << straight.errors
                                    << test::readFile(dir.file("job1/qplog-1.txt"));
    const test::CommandResult checked = check(direct + "recording.txt", made->file("expected.json"));
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;

    const std::string trf = dir.file("items.trf");
    const test::CommandResult intoFile = runJob(2, fromFiles(made->path()) + to("TF", trf));
    ASSERT_EQ(intoFile.exitCode, 2) << intoFile.output << intoFile.errors;
    const std::string viaFile = recorder("via-file");
    const test::CommandResult outOfFile = runJob(3, side("ABFrom", "TF", trf) + side("CalFrom", "TF", trf) +
                                                        side("TaskFrom", "TF", trf) + to("CALDAV", viaFile));
    ASSERT_EQ(outOfFile.exitCode, 2) << outOfFile.output << outOfFile.errors;
    const testconnector::Recording first = testconnector::readRecording(direct + "recording.txt");
    const testconnector::Recording second = testconnector::readRecording(viaFile + "recording.txt");
    ASSERT_EQ(first.items.size(), 47u);
    ASSERT_EQ(second.items.size(), first.items.size());
    for (std::size_t at = 0; at < first.items.size(); ++at)
        EXPECT_EQ(comparable(second.items[at]), comparable(first.items[at])) << at;
}

TEST_F(WorldClientJob, TheLanguageFolderHoldsTheFileTheJobNames) {
    test::TempDir book;
    for (const char *folder : {"Kontakte.IMAP", "Calendrier.IMAP", "Aufgaben.IMAP"})
        std::filesystem::copy(made->file(folder), book.file(folder), std::filesystem::copy_options::recursive);
    const std::string out = recorder("german");
    const std::string sides = side("ABFrom", "WC", book.file("AddrBook.mrk")) + side("ABTo", "CALDAV", out) +
                              side("CalFrom", "WC", book.file("Calendar.mrk")) + side("CalTo", "CALDAV", out) +
                              side("TaskFrom", "WC", book.file("TaskList.mrk")) + side("TaskTo", "CALDAV", out);
    const test::CommandResult german = runJob(4, sides, "/LTEXT /LOCALE 1031");
    const std::string log = test::readFile(dir.file("job4/qplog-4.txt"));
    EXPECT_NE(log.find("QP Info: WorldClient file found in " + book.file("Kontakte.IMAP/AddrBook.mrk")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("QP Info: WorldClient file found in " + book.file("Aufgaben.IMAP/TaskList.mrk")),
              std::string::npos);
    // The calendar's language folder is French: not found under German.
    EXPECT_NE(log.find("Unable to open supplied file, testing for alternate IMAP directory " +
                       book.file("Kalender.IMAP/Calendar.mrk")),
              std::string::npos);
    const testconnector::Recording recorded = testconnector::readRecording(out + "recording.txt");
    ASSERT_EQ(recorded.items.size(), 2u) << german.output;
    EXPECT_EQ(recorded.items[0].field("LastName"), "Lee");
    EXPECT_EQ(recorded.items[1].field("Title"), "Call Bob");

    const std::string french = recorder("french");
    (void)runJob(5, side("CalFrom", "WC", book.file("Calendar.mrk")) + side("CalTo", "CALDAV", french),
                 "/LTEXT /LOCALE 1036", "", "0 0 1 0");
    const testconnector::Recording calendar = testconnector::readRecording(french + "recording.txt");
    ASSERT_EQ(calendar.items.size(), 1u);
    EXPECT_EQ(calendar.items[0].field("Title"), "Holiday");
}

TEST_F(WorldClientJob, RefusedItemsAreHandedOnAgainUnderDedup) {
    const std::string out = recorder("refused");
    const std::string control = dir.file("control.txt");
    // The group is the address book's third item.
    test::writeFile(control, "write 1234 at 2\n");
    (void)runJob(6, fromFiles(made->path()) + to("CALDAV", out), "/LTEXT /DEDUP", control, "0 1 0 0");
    test::writeFile(control, "write 1234 subject Retro\nwrite 1235 subject Call Bob\n");
    (void)runJob(8, fromFiles(made->path()) + to("CALDAV", out), "/LTEXT /DEDUP", control, "0 0 1 1");
    const std::string log = test::readFile(dir.file("job8/qplog-8.txt"));
    int refused = 0;
    for (const auto &item : testconnector::readRecording(out + "recording.txt").items)
        refused += item.result != 0 ? 1 : 0;
    EXPECT_EQ(refused, 1 + 7 + 1);
    // Again: only what the writer refused comes back (every occurrence of
    // the series, the group, the task; the runner reads calendars first).
    test::writeFile(control, "");
    std::filesystem::remove(out + "recording.txt");
    (void)runJob(7, fromFiles(made->path()) + to("CALDAV", out), "/LTEXT /DEDUP", control);
    const testconnector::Recording again = testconnector::readRecording(out + "recording.txt");
    std::string titles;
    for (const auto &item : again.items)
        titles += (item.field("Title").empty() ? item.field("LastName") : item.field("Title")) + ";";
    EXPECT_EQ(titles, "Retro;Retro;Retro;Retro;Retro;Retro;Retro;Team;Call Bob;") << log;
}

// WorldClient files as the target: the address book and the calendar that
// a job writes parse with xml.etree, and read back they hand the recording
// writer the same contacts, lists and events as the files they came from,
// in the fields the written form keeps.
TEST_F(WorldClientJob, WrittenFilesReadBackAsTheirSource) {
    test::TempDir out;
    const std::string direct = recorder("direct");
    ASSERT_EQ(runJob(1, fromFiles(made->path()) + to("CALDAV", direct), "/LTEXT", "", "0 1 1 0").exitCode, 2);
    const std::string sides =
        side("ABFrom", "WC", made->file("AddrBook.mrk")) + side("ABTo", "WC", out.file("AddrBook.mrk")) +
        side("CalFrom", "WC", made->file("Calendar.mrk")) + side("CalTo", "WC", out.file("Calendar.mrk"));
    const test::CommandResult written = runJob(2, sides, "/LTEXT /D127", "", "0 1 1 0");
    ASSERT_EQ(written.exitCode, 2) << written.output << written.errors << test::readFile(dir.file("job2/qplog-2.txt"));
    for (const char *file : {"AddrBook.mrk", "Calendar.mrk"}) {
        const test::CommandResult parsed = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/imap/tests/worldclient_written.py", out.file(file)});
        EXPECT_EQ(parsed.exitCode, 0) << file << parsed.errors;
    }
    const std::string back = recorder("back");
    ASSERT_EQ(runJob(3, fromFiles(out.path() + "/") + to("CALDAV", back), "/LTEXT", "", "0 1 1 0").exitCode, 2);
    const testconnector::Recording first = testconnector::readRecording(direct + "recording.txt");
    const testconnector::Recording second = testconnector::readRecording(back + "recording.txt");
    // Each contact, list, event and occurrence of every series (weekdays
    // only, the last Friday of a month, counted and dated ends) by the
    // fields both forms keep, in order.
    const auto kept = [](const testconnector::Recording &recording) {
        std::vector<std::string> into;
        for (const testconnector::RecordedItem &item : recording.items)
            into.push_back(item.field("Title") + "|" + item.field("FirstName") + "|" + item.field("LastName") + "|" +
                           item.field("EmailAddress") + "|" + item.field("StartDate") + "|" +
                           std::to_string(item.recipients.size()));
        return into;
    };
    EXPECT_GE(kept(first).size(), 5u);
    EXPECT_EQ(kept(second), kept(first));
}

} // namespace
} // namespace qp::imap
