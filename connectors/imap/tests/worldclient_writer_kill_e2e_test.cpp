// qpcmd contacts and calendar jobs from the test file reader (tag ZIMBRA)
// into WorldClient files, stopped by SIGKILL (the preloaded crash points of
// tests/resume) inside the address book, inside the calendar and while the
// finished calendar is being written, then run again: the killed run
// leaves no target file or a whole one, and after the rerun each file
// holds every contact, list and event of the source exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

namespace fs = std::filesystem;

constexpr int kPersons = 30;
constexpr int kEvents = 30;

struct KillCase {
    const char *name;
    const char *crashAt;
    bool dedupFirst; // the killed run under /DEDUP
    bool dedupAgain; // the rerun under /DEDUP
};

class WorldClientWriterKill : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        const std::string contacts = dir.file("store/Contacts"), calendar = dir.file("store/Calendar");
        fs::create_directories(contacts);
        fs::create_directories(calendar);
        fs::create_directories(dir.file("out"));
        test::writeFile(contacts + "/folder.txt", "Class: contacts\n");
        test::writeFile(calendar + "/folder.txt", "Class: calendar\n");
        char name[64];
        for (int n = 0; n < kPersons; ++n) {
            std::snprintf(name, sizeof name, "/p%02d.item", n);
            test::writeFile(contacts + name, "ObjectType: contact\nFirstName: Person\nLastName: " + std::to_string(n) +
                                                 "\nEmailAddress: p" + std::to_string(n) + "@example.org\n");
        }
        for (int n = 0; n < 2; ++n)
            test::writeFile(contacts + "/q" + std::to_string(n) + ".item",
                            "ObjectType: contact\nEntryType: 1\nTitle: List " + std::to_string(n) +
                                "\nRecipient: name=Ann; address=ann" + std::to_string(n) +
                                "@example.org\nRecipient: name=Bob; address=bob@example.org\n");
        for (int n = 0; n < kEvents; ++n) {
            char day[64];
            std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + n % 12, 1 + n % 28);
            std::snprintf(name, sizeof name, "/e%02d.item", n);
            std::string item = "ObjectType: calendar\nTitle: Event " + std::to_string(n) + "\nStartDate: " + day +
                               " 09:00:00\nEndDate: " + day + " 10:00:00\n";
            if (n % 10 == 0)
                item += "RecurType: 5\nInterval: 1\nDaysOfWeek: 4\nEndType: 0\nOccurrences: 4\n";
            test::writeFile(calendar + name, item);
        }
    }

    test::CommandResult run(int number, bool dedup, const char *crashAt = nullptr) {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        const auto side = [&](const char *section, const std::string &tag, const std::string &database) {
            return std::string("[") + section + "]\n" + tag + "\n" + database + "\nann\npw\n\n0\n";
        };
        test::writeFile(
            job, std::string("[SwitchData]\n/LTEXT") + (dedup ? " /DEDUP" : "") + "\n[Migrating]\n0 1 1 0\n" +
                     side("ABFrom", "ZIMBRA", dir.file("store")) + side("ABTo", "WC", dir.file("out/AddrBook.mrk")) +
                     side("CalFrom", "ZIMBRA", dir.file("store")) + side("CalTo", "WC", dir.file("out/Calendar.mrk")) +
                     "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        fs::create_directories(dir.file("work"));
        std::map<std::string, std::string> env{
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "", env);
    }

    // The top-level texts of `element` in a written file, parsed by
    // xml.etree; "unparsable" when the file is not whole.
    std::vector<std::string> written(const std::string &file, const std::string &element) {
        const test::CommandResult parsed = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/imap/tests/worldclient_written.py", file});
        if (parsed.exitCode != 0)
            return {"unparsable"};
        std::vector<std::string> found;
        std::size_t from = 0;
        for (std::size_t end; (end = parsed.output.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = parsed.output.substr(from, end - from);
            const std::size_t at = line.find("/" + element + "=");
            if (at != std::string::npos && line.find('/') == at)
                found.push_back(line.substr(at + element.size() + 2));
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    static std::vector<std::string> numbered(const std::string &prefix, int count) {
        std::vector<std::string> names;
        for (int n = 0; n < count; ++n)
            names.push_back(prefix + std::to_string(n));
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir;
};

TEST_P(WorldClientWriterKill, RerunWritesEveryItemOnce) {
    const KillCase &c = GetParam();
    const test::CommandResult killed = run(1, c.dedupFirst, c.crashAt);
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n"
                                   << test::readFile(dir.file("job1/qplog-1.txt"));
    // Killed, the job leaves no target file or a whole one.
    for (const char *file : {"out/AddrBook.mrk", "out/Calendar.mrk"}) {
        if (!fs::exists(dir.file(file)))
            continue;
        EXPECT_NE(written(dir.file(file), "fullName"), std::vector<std::string>{"unparsable"}) << file;
    }

    const test::CommandResult again = run(2, c.dedupAgain);
    ASSERT_EQ(again.exitCode, 2) << again.output << test::readFile(dir.file("job2/qplog-2.txt"));
    std::vector<std::string> people = numbered("Person ", kPersons);
    people.insert(people.end(), {"List 0", "List 1"});
    std::sort(people.begin(), people.end());
    EXPECT_EQ(written(dir.file("out/AddrBook.mrk"), "fullName"), people);
    EXPECT_EQ(written(dir.file("out/Calendar.mrk"), "Subject"), numbered("Event ", kEvents));
    // Finished, the job leaves no work file beside its outputs.
    for (const auto &entry : fs::directory_iterator(dir.file("out")))
        EXPECT_EQ(entry.path().extension(), ".mrk") << entry.path();
}

// The duplicate store is closed once per item recorded: the runner
// converts the calendar's 30 entries before the address book's 32 items.
INSTANTIATE_TEST_SUITE_P(
    Points, WorldClientWriterKill,
    ::testing::Values(KillCase{"MidCalendar", "after-close:10:md5.dat", true, true},
                      KillCase{"MidAddressBook", "after-close:45:md5.dat", true, true},
                      KillCase{"FinishingTheCalendar", "before-close:1:Calendar.mrk.qptmp", true, true},
                      KillCase{"FinishingTheCalendarRerunPlain", "before-close:1:Calendar.mrk.qptmp", false, false}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::imap
