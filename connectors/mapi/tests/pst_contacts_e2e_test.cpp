// SampleContacts.pst and dist-list.pst read by OUTLOOK (stand-in stores
// made by `mapisim import-pst`) and by QPOST (the PST itself) into the
// recording writer: every contact and list arrives with the same fields and
// members, but for the listed differences. Skipped when `mapisim
// import-pst` brings no contact properties.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

// Fields the two readers fill alike. Left out: the folder texts, Birthday
// (QPOST writes the UTC date, OUTLOOK the machine's local one), UID (each
// reader's own identifier) and CodePage; a list's DisplayName (OUTLOOK
// fills it from the list's display-name column, as it does for contacts;
// QPOST gives a list its Title only).
const char *const kComparedFields[] = {
    "FirstName",       "LastName",        "MiddleName",   "NamePrefix",     "Suffix",
    "NickName",        "DisplayName",     "Title",        "Company",        "Department",
    "ManagerName",     "AssistantName",   "Spouse",       "BusinessPhone",  "BusinessPhone2",
    "HomePhone",       "MobilePhone",     "Pager",        "AssistantPhone", "BusinessFax",
    "HomeFax",         "HomeStreet",      "HomeStreet2",  "HomeCity",       "HomeState",
    "HomePostalCode",  "HomeCountry",     "EmailAddress", "EmailAddress2",  "EmailAddress3",
    "BusinessStreet",  "BusinessStreet2", "BusinessCity", "BusinessState",  "BusinessPostalCode",
    "BusinessCountry", "EntryType"};

std::string recordingOf(MapiWorld &world, const std::string &tag, const std::string &database, qp::test::TempDir &dir,
                        const std::string &name) {
    std::filesystem::create_directories(dir.file(name + "-work"));
    std::filesystem::create_directories(dir.file(name + "-out"));
    const std::string job = dir.file(name + ".qpd");
    qp::test::writeFile(job, "[SwitchData]\n/LTEXT\n[Migrating]\n0 1 0 0\n[ABFrom]\n" + tag + "\n" + database +
                                 "\n\n\n\n0\n[ABTo]\nCALDAV\n" + dir.file(name + "-out") +
                                 "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    const auto run =
        qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", job, "/JOBNO", "9", "/D", dir.file(name + "-work/")},
                             "", {{"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
    EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
    return dir.file(name + "-out/recording.txt");
}

// Each item's compared fields and members, by its name.
std::map<std::string, std::string> itemsOf(const std::string &recording) {
    std::map<std::string, std::string> items;
    for (const testconnector::RecordedItem &item : testconnector::readRecording(recording).items) {
        std::string text;
        const bool list = item.field("EntryType") == "1";
        for (const char *field : kComparedFields)
            if (!item.field(field).empty() && !(list && std::string(field) == "DisplayName"))
                text += std::string(field) + "=" + item.field(field) + "\n";
        std::multiset<std::string> members;
        for (const testconnector::Attributes &recipient : item.recipients) {
            std::string member;
            for (const auto &[key, value] : recipient)
                if (key == "name" || key == "address" || key == "type")
                    member += key + "=" + value + ";";
            members.insert(member);
        }
        for (const std::string &member : members)
            text += "member " + member + "\n";
        items[(list ? "" : item.field("DisplayName")) + "|" + item.field("Title")] = text;
    }
    return items;
}

TEST(QpexhPstContacts, OutlookAndQpostReadTheSameContacts) {
    QP_REQUIRE_FIXTURES();
    for (const char *pst : {"SampleContacts.pst", "dist-list.pst"}) {
        SCOPED_TRACE(pst);
        MapiWorld world;
        const std::string path = qp::test::fixturesDir() + "/pst/" + pst;
        const std::string store = world.data.file(std::string(pst) + ".mst");
        auto imported = world.mapisim({"import-pst", store, path});
        ASSERT_EQ(imported.exitCode, 0) << imported.errors;
        auto dumped = world.mapisim({"dump", store});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.errors;
        // Contact properties (0x3Axx) or address-set named properties show
        // that the import carries contacts.
        if (dumped.output.find("\n    0x3A") == std::string::npos && dumped.output.find("id 0x80") == std::string::npos)
            GTEST_SKIP() << "mapisim import-pst carries no contact properties yet";
        world.profile("Outlook", store);
        qp::test::TempDir dir;
        const auto outlook = itemsOf(recordingOf(world, "OUTLOOK", "Outlook", dir, "outlook"));
        const auto qpost = itemsOf(recordingOf(world, "OST", path, dir, "qpost"));
        ASSERT_FALSE(qpost.empty());
        EXPECT_EQ(outlook, qpost);
    }
}

} // namespace
} // namespace qp::exh::test
