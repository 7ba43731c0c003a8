// qpcmd jobs of contacts, calendar entries and tasks from a CommuniGate
// server (tag COMG) in Dovecot: straight into the recording writer
// (CALDAV), and through a Transport File (COMG to TF, then TF to CALDAV),
// which hands on the same items. The folders are filled as the reader's
// Dovecot tests fill them (groupware_messages.py). The jobs run in UTC.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

const char *const kFolders[] = {"Contacts", "Calendar", "Tasks"};

class GroupwareJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new DovecotServer(DovecotOptions{});
        if (!server->running())
            return;
        made = new test::TempDir;
        std::vector<std::string> argv = {
            test::python3(), test::sourceDir() + "/connectors/imap/tests/groupware_messages.py", made->path()};
        const test::CommandResult result = test::runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        std::filesystem::create_directories(made->file("fetched"));
        for (const char *folder : kFolders) {
            std::vector<std::string> seed = {test::python3(), test::sourceDir() + "/tests/support/imap_seed.py",
                                             server->host(),  std::to_string(server->port()),
                                             server->user(),  server->password(),
                                             folder,          made->file("fetched/")};
            std::vector<std::string> files;
            for (const auto &entry : std::filesystem::directory_iterator(made->file(folder)))
                if (entry.path().extension() == ".eml")
                    files.push_back(entry.path().string());
            std::sort(files.begin(), files.end());
            for (const std::string &file : files)
                seed.push_back(file + "||");
            const test::CommandResult seeded = test::runCommand(seed);
            ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;
        }
    }
    static void TearDownTestSuite() {
        delete server;
        delete made;
        server = nullptr;
        made = nullptr;
    }

    // The four lines of a side after its tag.
    static std::string side(const std::string &section, const std::string &tag, const std::string &database,
                            const std::string &user, const std::string &password) {
        return "[" + section + "]\n" + tag + "\n" + database + "\n" + user + "\n" + password + "\n\n0\n";
    }
    std::string serverSide(const std::string &section) const {
        return side(section, "COMG", "127.0.0.1;143", server->user(), server->password());
    }

    // Runs job `number` for contacts, calendar and tasks from `from` to
    // `to` (each a function of the section name).
    test::CommandResult runJob(int number, const std::string &sides) {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n/LTEXT\n[Migrating]\n0 1 1 1\n" + sides +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        std::filesystem::create_directories(dir.file("work"));
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "",
            {{"QP_DATA_DIR", dir.file("data")},
             {"HOME", dir.file("home")},
             {"TZ", "UTC0"},
             {"QP_PORT_MAP", "143=" + std::to_string(server->port())}});
    }
    std::string recorder(const std::string &name) {
        std::filesystem::create_directories(dir.file(name));
        return dir.file(name + "/");
    }
    std::string toRecorder(const std::string &out) const {
        return side("ABTo", "CALDAV", out, "bob", "pw") + side("CalTo", "CALDAV", out, "bob", "pw") +
               side("TaskTo", "CALDAV", out, "bob", "pw");
    }

    static DovecotServer *server;
    static test::TempDir *made;
    test::TempDir dir;
};

DovecotServer *GroupwareJob::server = nullptr;
test::TempDir *GroupwareJob::made = nullptr;

// An item as compared between the two roads: its fields but those that
// tell how it travelled, its recipients, breakouts and parts.
std::string comparable(const testconnector::RecordedItem &item) {
    std::string text = "folder=" + item.folder + "\n";
    for (const auto &[name, value] : item.fields) {
        // The target's system; a UID the calendar reader makes carries the
        // time of its reading.
        if (name == "ConvertTo")
            continue;
        text += name + ": " + (name == "UID" ? value.substr(0, value.find("-timestamp-")) : value) + "\n";
    }
    for (const auto *list : {&item.recipients, &item.breakouts, &item.parts})
        for (const auto &attributes : *list) {
            for (const auto &[name, value] : attributes)
                text += name + "=" + value + "; ";
            text += "\n";
        }
    return text;
}

TEST_F(GroupwareJob, ThroughATransportFileTheSameItemsArrive) {
    QP_REQUIRE_DOVECOT(*server);
    const std::string direct = recorder("direct");
    const test::CommandResult straight =
        runJob(1, serverSide("ABFrom") + serverSide("CalFrom") + serverSide("TaskFrom") + toRecorder(direct));
    ASSERT_EQ(straight.exitCode, 2) << straight.output << straight.errors
                                    << test::readFile(dir.file("job1/qplog-1.txt"));
    const testconnector::Recording first = testconnector::readRecording(direct + "recording.txt");

    const std::string trf = dir.file("items.trf");
    const test::CommandResult intoFile =
        runJob(2, serverSide("ABFrom") + serverSide("CalFrom") + serverSide("TaskFrom") +
                      side("ABTo", "TF", trf, "ann", "pw") + side("CalTo", "TF", trf, "ann", "pw") +
                      side("TaskTo", "TF", trf, "ann", "pw"));
    ASSERT_EQ(intoFile.exitCode, 2) << intoFile.output << intoFile.errors;
    const std::string viaFile = recorder("via-file");
    const test::CommandResult outOfFile =
        runJob(3, side("ABFrom", "TF", trf, "ann", "pw") + side("CalFrom", "TF", trf, "ann", "pw") +
                      side("TaskFrom", "TF", trf, "ann", "pw") + toRecorder(viaFile));
    ASSERT_EQ(outOfFile.exitCode, 2) << outOfFile.output << outOfFile.errors;
    const testconnector::Recording second = testconnector::readRecording(viaFile + "recording.txt");

    // Every message with item data, in each class.
    std::map<std::string, int> perObjectType;
    for (const auto &item : first.items)
        ++perObjectType[item.field("ObjectType")];
    EXPECT_EQ(perObjectType["1"], 4) << "contacts";
    EXPECT_EQ(perObjectType["2"], 4) << "calendar entries";
    EXPECT_EQ(perObjectType["3"], 1) << "tasks";
    ASSERT_EQ(second.items.size(), first.items.size());
    for (std::size_t at = 0; at < first.items.size(); ++at)
        EXPECT_EQ(comparable(second.items[at]), comparable(first.items[at])) << at;
}

} // namespace
} // namespace qp::imap
