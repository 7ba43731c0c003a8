// qpcmd runs an OUTLOOK address-book job (a profile on a stand-in store)
// into the recording writer (CALDAV in the address-book sections): killed after some contacts and run
// again with /DEDUP, every contact reaches the writer once (the one being
// written when the job died may come twice) and the list again.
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

// Drives the qpcmd program twice over the same job file, job number and work folder, first with a
// crash point armed and then without, and judges both runs by the one recording they leave. The
// source is a made-up store with one distribution list and 60 contacts. The recording is read only
// after the second run, because the counts taken from it are sums over both.
TEST(QpexhQpcmdContacts, KilledJobRunAgainHandsEveryContactOnOnce) {
    constexpr int kContacts = 60;
    MapiWorld world;
    std::string items = R"({"props": {"0x001A001F": "IPM.DistList", "0x0037001F": "Team", "0x3001001F": "Team"}})";
    // The list already stands first in the array, so each contact can bring its own leading comma.
    // The numbered names make every contact distinct, which lets the counts below tell a repeat
    // from a neighbour.
    for (int i = 0; i < kContacts; ++i)
        items += R"(, {"props": {"0x001A001F": "IPM.Contact", "0x3A06001F": "Person )" + std::to_string(i) +
                 R"(", "0x3001001F": "Person )" + std::to_string(i) + R"("}})";
    world.profile("Outlook",
                  world.store("outlook.mst", R"({"folders": [{"path": "Contacts", "messages": [)" + items + "]}]}"));
    qp::test::TempDir dir;
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::create_directories(dir.file("out"));
    qp::test::writeFile(dir.file("job8.qpd"), "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n0 1 0 0\n[ABFrom]\nOUTLOOK\n"
                                              "Outlook\n\n\n\n0\n[ABTo]\nCALDAV\n" +
                                                  dir.file("out") +
                                                  "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                  "[TranslationTable]\n");
    auto run = [&](const char *crashAt) {
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // An ASan build by default refuses to start when its runtime does not come first among
            // the loaded libraries, and the preloaded library takes that place, so the check is
            // turned off. Options already set are kept in front, joined by a colon.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return qp::test::runCommand(
            {qp::test::binDir() + "/qpcmd", "/F", dir.file("job8.qpd"), "/JOBNO", "8", "/D", dir.file("work/")}, "",
            env);
    };
    const auto killed = run("after-close:30:md5.dat");
    // A run that ended by itself would leave nothing to resume, so the test stops here.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors
                                   << qp::test::readFile(dir.file("job8/qplog-8.txt"));
    const auto again = run(nullptr);
    const std::string log = qp::test::readFile(dir.file("job8/qplog-8.txt")) + again.output + again.errors;

    const testconnector::Recording recording = testconnector::readRecording(dir.file("out/recording.txt"));
    std::map<std::string, int> names;
    int lists = 0;
    for (const testconnector::RecordedItem &item : recording.items) {
        if (item.field("EntryType") == "1")
            ++lists;
        else
            ++names[item.field("FirstName")];
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kContacts)) << log;
    int twice = 0;
    // Each name adds its surplus: 59 names seen once and one seen twice give 1, which passes,
    // while two names seen twice give 2 and fail.
    for (const auto &[name, count] : names) {
        EXPECT_LE(count, 2) << name;
        twice += count - 1;
    }
    EXPECT_LE(twice, 1);
    EXPECT_EQ(lists, 2) << "the list is handed on by both runs";
    EXPECT_NE(log.find("Duplicates skipped"), std::string::npos) << log;
}

} // namespace
} // namespace qp::exh::test
