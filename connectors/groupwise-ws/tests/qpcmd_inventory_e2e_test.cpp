// An inventory through qpcmd (/INVENT) from the fake GroupWise server
// seeded with Inbox (3 items), Inbox/Projects (250), a calendar under
// Inbox and a folder shared with the user: the inventory lists the mail
// folders with their counts and the calendar, and lists the shared folder
// only when the sharing mask /D70 says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/tests/mailbox_seed.h"
#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace {

using qp::gws::test::seedItems;

// Runs one inventory as job 1 and returns its lines sorted. `log` is replaced by the job log and
// the output of qpcmd, for the caller's failure message.
std::vector<std::string> runInventory(const qp::test::TempDir &dir, const qp::test::FakeGroupwiseServer &server,
                                      const std::string &switches, std::string &log) {
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    // Every call uses job number 1, so the directory of the previous call is removed; its log and
    // inventory must not be taken for those of this run.
    std::filesystem::remove_all(dir.file("job1"));
    qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
    // `switches` is put straight before the next section, so it must be empty or end in a newline.
    // The first and third flags select mail and calendars, the two kinds the expected lists
    // contain.
    std::string job = "[SwitchData]\n/LTEXT\n" + switches + "[Migrating]\n1 0 1 0\n";
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nGWS\n" + server.base() + "\nann\nsecret\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/"), "/INVENT"},
        "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    log = qp::test::readFile(dir.file("job1/qplog-1.txt")) + run.output + run.errors;
    std::vector<std::string> inventory;
    const std::string text = qp::test::readFile(dir.file("job1/inv1.txt"));
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text, and the step past `end` then
        // stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        // Lines that start with "Logon test" are not folders and stay out of the comparison.
        if (line.rfind("Logon test", 0) != 0)
            inventory.push_back(line);
        at = end + 1;
    }
    // The order in which the folders are listed is not part of the test.
    std::sort(inventory.begin(), inventory.end());
    return inventory;
}

TEST(GwsQpcmd, InventoryOfASeededMailbox) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    const std::string seed = dir.file("seed");
    std::filesystem::create_directories(seed);
    qp::test::writeFile(seed + "/users.json", R"({"users": [{"name": "ann", "password": "secret"}]})");
    seedItems(seed, "mail/Inbox", 3);
    seedItems(seed, "mail/Inbox/Projects", 250);
    seedItems(seed, "calendar/Inbox/Meetings", 2);
    qp::test::writeFile(seed + "/shared.json", R"({"sharedWithMe": [{"name": "Team Share", "items": 4}]})");
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);

    // Each line is a type (0 for mail, 2 for a calendar), the folder path joined by "^" and the
    // item count. Folders that were not seeded appear with 0. The list is compared with sorted
    // output, so it must itself be kept in sorted order.
    const std::vector<std::string> own = {
        "0\tCabinet\t0",    "0\tDocuments\t0", "0\tInbox\t3",    "0\tInbox^Projects\t250", "0\tMailbox\t0",
        "0\tSent Items\t0", "0\tTrash\t0",     "2\tCalendar\t0", "2\tInbox^Meetings\t2"};
    std::vector<std::string> withShared = own;
    withShared.push_back("0\tTeam Share\t4");
    // Moves the shared folder to its place between "Sent Items" and "Trash".
    std::sort(withShared.begin(), withShared.end());
    struct Case {
        std::string switches;
        std::vector<std::string> inventory;
    };
    // 7 contains the bit 4 that 3 lacks, and with it the shared folder appears. 0 shows it as
    // well, while a job without the switch does not, so 0 and an absent switch are different
    // cases.
    const Case cases[] = {{"", own}, {"/D70 3\n", own}, {"/D70 7\n", withShared}, {"/D70 0\n", withShared}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        std::string log;
        EXPECT_EQ(runInventory(dir, server, c.switches, log), c.inventory) << log;
    }
    // The one server has served all four cases, so this covers the requests of each.
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
