// qpcmd runs an OUTLOOK calendar job and an OUTLOOK task job (a profile on
// a stand-in store) into the recording writer (CALDAV in the calendar and
// task sections): killed after some items and run again with /DEDUP, every
// item reaches the writer once (the one being written when the job died may
// come twice).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

// One kind of item and where a job finds it.
struct ItemKind {
    const char *folder;        // the stand-in store's folder
    const char *className;     // PR_MESSAGE_CLASS
    const char *migrating;     // the job's [Migrating] line
    const char *fromTo[2];     // the job's source and target sections
    std::string (*named)(int); // the named properties of item i, as mapisim JSON
};

std::string appointmentTimes(int i) {
    const std::string day = std::to_string(10 + i % 18);
    return R"([{"set": "{00062002-0000-0000-C000-000000000046}", "id": "0x820D", "tag": "0x0040",)"
           R"( "value": "2030-03-)" +
           day +
           R"( 10:00:00"}, {"set": "{00062002-0000-0000-C000-000000000046}", "id": "0x820E", "tag": "0x0040",)"
           R"( "value": "2030-03-)" +
           day + R"( 11:00:00"}])";
}

std::string taskDates(int i) {
    const std::string day = std::to_string(10 + i % 18);
    return R"([{"set": "{00062008-0000-0000-C000-000000000046}", "id": "0x8516", "tag": "0x0040",)"
           R"( "value": "2030-03-)" +
           day +
           R"( 09:00:00"}, {"set": "{00062008-0000-0000-C000-000000000046}", "id": "0x8517", "tag": "0x0040",)"
           R"( "value": "2030-03-)" +
           day + R"( 17:00:00"}])";
}

// A job of `count` items of the kind, killed after the 30th duplicate-store
// record and run again with /DEDUP: every item reaches the writer once.
void killAndRunAgain(const ItemKind &kind, int count) {
    MapiWorld world;
    std::string items;
    for (int i = 0; i < count; ++i)
        items += std::string(i ? ", " : "") + R"({"props": {"0x001A001F": ")" + kind.className +
                 R"(", "0x0037001F": "Item )" + std::to_string(i) + R"("}, "named": )" + kind.named(i) + "}";
    world.profile("Outlook", world.store("outlook.mst", std::string(R"({"folders": [{"path": ")") + kind.folder +
                                                            R"(", "messages": [)" + items + "]}]}"));
    qp::test::TempDir dir;
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::create_directories(dir.file("out"));
    qp::test::writeFile(dir.file("job9.qpd"), std::string("[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n") +
                                                  kind.migrating + "\n[" + kind.fromTo[0] +
                                                  "]\nOUTLOOK\nOutlook\n\n\n\n0\n[" + kind.fromTo[1] + "]\nCALDAV\n" +
                                                  dir.file("out") +
                                                  "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                  "[TranslationTable]\n");
    auto run = [&](const char *crashAt) {
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return qp::test::runCommand(
            {qp::test::binDir() + "/qpcmd", "/F", dir.file("job9.qpd"), "/JOBNO", "9", "/D", dir.file("work/")}, "",
            env);
    };
    const auto killed = run("after-close:30:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors
                                   << qp::test::readFile(dir.file("job9/qplog-9.txt"));
    const auto again = run(nullptr);
    const std::string log = qp::test::readFile(dir.file("job9/qplog-9.txt")) + again.output + again.errors;

    const testconnector::Recording recording = testconnector::readRecording(dir.file("out/recording.txt"));
    std::map<std::string, int> titles;
    for (const testconnector::RecordedItem &item : recording.items)
        ++titles[item.field("Title")];
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(count)) << log;
    int twice = 0;
    for (const auto &[title, times] : titles) {
        EXPECT_LE(times, 2) << title;
        twice += times - 1;
    }
    EXPECT_LE(twice, 1);
    EXPECT_NE(log.find("Duplicates skipped"), std::string::npos) << log;
}

TEST(QpexhQpcmdCalendar, KilledJobRunAgainHandsEveryEntryOnOnce) {
    killAndRunAgain({"Calendar", "IPM.Appointment", "0 0 1 0", {"CalFrom", "CalTo"}, appointmentTimes}, 60);
}

TEST(QpexhQpcmdCalendar, KilledTaskJobRunAgainHandsEveryTaskOnOnce) {
    killAndRunAgain({"Tasks", "IPM.Task", "0 0 0 1", {"TaskFrom", "TaskTo"}, taskDates}, 60);
}

} // namespace
} // namespace qp::exh::test
