// A whole inventory run through qpcmd (/INVENT) from a seeded Gmail
// account of the fake Google service: the sign-in with the account's
// refresh key, the label list with its counts in the inventory file, and a
// job log and console output that hold neither the refresh key nor a
// token under /DEBUG and /CURLDEBUG.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace {

const char *const kAnn = "ann@example.org";

// Writes one small mail named after its number, such as 3.eml, and creates the folder with its
// parents first. The test draws the numbers from one counter, so no file name or subject occurs
// twice in the seed.
void writeMessage(const std::string &folder, int number) {
    std::filesystem::create_directories(folder);
    qp::test::writeFile(folder + "/" + std::to_string(number) + ".eml",
                        "From: bob@example.net\r\nSubject: note " + std::to_string(number) +
                            "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\n\r\nBody " + std::to_string(number) + "\r\n");
}

TEST(GoogleQpcmd, InventoryListsTheSeededLabels) {
    qp::test::TempDir dir;
    // The account's folder is named by its address, and each folder below it stands for a label.
    const std::string account = dir.file("seed/") + kAnn;
    int number = 1;
    for (int i = 0; i < 2; ++i)
        writeMessage(account + "/INBOX", number++);
    writeMessage(account + "/Work", number++);
    writeMessage(account + "/Work/2024", number++);
    // Messages 5 to 7 lie directly in the account's folder, outside a label folder, and have to be
    // counted under Unlabeled Mail.
    for (int i = 0; i < 3; ++i)
        writeMessage(account, number++);
    qp::test::FakeGoogleService fake(dir.file("seed"));
    QP_REQUIRE_PEER(fake);
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    // The run is pointed at this folder through QP_DATA_DIR, so the copy has to be in place before
    // qpcmd starts.
    std::filesystem::copy_file(fake.settingsFile(), dir.file("data/settings.conf"));
    const std::string refreshKey = fake.refreshKey(kAnn);

    std::string job = "[SwitchData]\n/LTEXT\n/DEBUG\n/CURLDEBUG\n[Migrating]\n1 0 0 0\n";
    // The four sources share one account and one refresh key, the same string that is searched for
    // in the output at the end.
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nGOOGLE\n" + kAnn + "\n\n" + refreshKey + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/"), "/INVENT"},
        "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    // Log and inventory are read from a folder job1 beside job1.qpd, not from the work folder
    // given with /D. An empty log would let the searches for the key and token pass on nothing, so
    // the test stops here and shows the console output.
    const std::string log = qp::test::readFile(dir.file("job1/qplog-1.txt"));
    ASSERT_FALSE(log.empty()) << run.output << run.errors;

    std::vector<std::string> inventory;
    std::string text = qp::test::readFile(dir.file("job1/inv1.txt"));
    // A last line without a line feed is still taken, since a failed find is cut to the text's
    // size. A closing line feed adds no empty entry: for "a\n" the next start is 2, which is the
    // size.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        inventory.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The order of the lines in the file is not part of the check; the expected list is written in
    // sorted order.
    std::sort(inventory.begin(), inventory.end());
    // Empty system labels are listed with 0. The nested folder Work/2024 appears as Work^2024, and
    // its message is not added to the count of Work.
    EXPECT_EQ(inventory,
              (std::vector<std::string>{"0\tDRAFT\t0", "0\tINBOX\t2", "0\tSENT\t0", "0\tSPAM\t0", "0\tTRASH\t0",
                                        "0\tUnlabeled Mail\t3", "0\tWork\t1", "0\tWork^2024\t1"}))
        << text << "\n"
        << log;
    EXPECT_NE(log.find("Logged on to Google account"), std::string::npos);
    for (const std::string &output : {log, run.output, run.errors}) {
        EXPECT_EQ(output.find(refreshKey), std::string::npos);
        EXPECT_EQ(output.find("ya29.fake"), std::string::npos) << "no access token";
    }
    for (const auto &request : fake.requests())
        EXPECT_NE(request.mark, "refused") << request.path << ": " << request.schemaError;
}

} // namespace
