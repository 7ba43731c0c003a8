// A whole job through qpcmd from a Kerio store (the qppop reader, tag EMLK)
// into the fake GroupWise server (GWS): the store's contacts folder (three
// cards and a group of two) becomes contacts in the address book named by
// /GWCF, the group's members each a contact of their own first; no request
// is refused by the fake's schema and nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const std::string kUsers =
    R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org", "displayName": "Ann Lee"}]})";

class KerioToGroupwise : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"seed/contacts/Friends", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("seed/users.json"), kUsers);
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        const auto made =
            runCommand({python3(), sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", dir_.file("store/")});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    // Reads the fake's address books back out into a Transport File.
    CommandResult runReadBack(const std::string &name, const FakeGroupwiseServer &server) {
        writeFile(dir_.file(name + ".qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n0 1 0 0\n[ABFrom]\nGWS\n" +
                                                server.base() + "\nann\nsecret\n\n0\n[ABTo]\nTF\n" +
                                                dir_.file("out.trf") +
                                                "\nann\ntf-password\n\n0\n[FolderConvert]\n[FolderExclude]\n"
                                                "[FolderMap]\n[TranslationTable]\n");
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", name.substr(3), "/D", dir_.file("work/")},
            "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}});
    }
    CommandResult runJob(const std::string &name, const FakeGroupwiseServer &server) {
        writeFile(dir_.file(name + ".qpd"),
                  "[SwitchData]\n/LTEXT /GWCF Friends\n[Migrating]\n0 1 0 0\n[ABFrom]\nEMLK\n" + dir_.file("store/") +
                      "\nann\n\n\n0\n[ABTo]\nGWS\n" + server.base() +
                      "\nann\nsecret\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                      "[TranslationTable]\n");
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", name.substr(3), "/D", dir_.file("work/")},
            "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}});
    }
    std::string log(const std::string &job) const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file(job + "/qplog-" + job.substr(3) + ".txt")))
            text += line + "\n";
        return text;
    }
    TempDir dir_;
};

TEST_F(KerioToGroupwise, CardsAndGroupBecomeGroupWiseContacts) {
    FakeGroupwiseServer server(dir_.file("seed"));
    QP_REQUIRE_PEER(server);
    const CommandResult job = runJob("job1", server);
    const std::string text = log("job1");
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text << job.output << job.errors;
    EXPECT_EQ(text.find("QP Warning"), std::string::npos) << text;
    std::size_t contacts = 0, groups = 0;
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
        contacts += request.operation == "createItemRequest" &&
                    request.body.find("<item type=\"Contact\">") != std::string::npos;
        groups +=
            request.operation == "createItemRequest" && request.body.find("<item type=\"Group\">") != std::string::npos;
    }
    EXPECT_EQ(groups, 1u) << text;
    EXPECT_EQ(contacts, 5u) << text; // three cards and the group's two members
    const std::string created = readFile(dir_.file("seed/created.txt"));
    EXPECT_EQ(std::count(created.begin(), created.end(), '\n'), 6) << created;
    EXPECT_EQ(created.find("Friends\t"), 0u) << created;

    // Read back out of GroupWise: the system book is empty, Friends holds
    // the three cards, the two members and the group.
    const CommandResult back = runReadBack("job2", server);
    const std::string backLog = log("job2");
    EXPECT_EQ(backLog.find("QP Error"), std::string::npos) << backLog << back.output << back.errors;
    EXPECT_NE(backLog.find("Contact Folders: 2; Entries: 6"), std::string::npos) << backLog;
}

// The store's calendar folders (the qppop calendar reader) into the
// GroupWise calendar: every entry created, no request refused.
TEST_F(KerioToGroupwise, CalendarEntriesBecomeAppointments) {
    FakeGroupwiseServer server(dir_.file("seed"));
    QP_REQUIRE_PEER(server);
    writeFile(dir_.file("cal.qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n[CalFrom]\nEMLK\n" +
                                        dir_.file("store/") + "\nann\n\n\n0\n[CalTo]\nGWS\n" + server.base() +
                                        "\nann\nsecret\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                        "[TranslationTable]\n");
    const CommandResult job =
        runCommand({binDir() + "/qpcmd", "/F", dir_.file("cal.qpd"), "/JOBNO", "3", "/D", dir_.file("work/")}, "",
                   {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}});
    const std::string text = log("job3");
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text << job.output << job.errors;
    EXPECT_EQ(text.find("QP Warning: failed"), std::string::npos) << text;
    std::size_t appointments = 0;
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
        appointments += request.operation == "createItemRequest" &&
                        request.body.find("<item type=\"Appointment\">") != std::string::npos;
    }
    EXPECT_GT(appointments, 0u) << text;
}

} // namespace
} // namespace qp::test
