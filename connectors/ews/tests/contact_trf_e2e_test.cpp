// EWS contacts to a Transport File with qpcmd (the address-book data
// type), read back by check_trf.py: a contact's fields and a list's
// members as the file holds them, and a job under /DEDUP killed (SIGKILL,
// by the preloaded crash_points library) half-way through 60 contacts and
// run again: every contact in the file, none twice but at most the one in
// flight at the kill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The fake server is given this account and run() writes the same one into the job's [ABFrom]
// block, so the two must agree.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Con-Pw-6";
const char *const kTrfPassword = "trf-password";

using Fields = std::map<std::string, std::string>;

// Reads one tab-separated line of check_trf.py. The text before the first tab, the line's kind, is
// skipped, so "contact\tlastName=Lee\ttitle=" gives lastName "Lee" and title "". A line with no
// tab gives an empty map.
Fields fieldsOf(const std::string &line) {
    Fields fields;
    std::size_t from = line.find('\t');
    while (from != std::string::npos) {
        const std::size_t next = line.find('\t', from + 1);
        // `from` stands on the tab before the pair and `next` on the tab after it: with tabs at 7
        // and 20 the pair has 20 - 7 - 1 = 12 characters. The last pair runs to the end of the
        // line.
        const std::string pair = line.substr(from + 1, next == std::string::npos ? std::string::npos : next - from - 1);
        fields[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        from = next;
    }
    return fields;
}

class ContactTrfTest : public ::testing::Test {
protected:
    // Needed before run(), which asks the server for its port. server_ is set before the result is
    // returned, so a failed ASSERT_TRUE can still print server_->why().
    bool start() {
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed/"), kUser, kPassword);
        fs::create_directories(dir_.file("work"));
        fs::create_directories(dir_.file("data"));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
        return server_->running();
    }
    // Each call uses the same job number, data and work folders and target file, so a second call
    // goes on from what a killed one left on disk.
    CommandResult run(const char *crashAt = nullptr) {
        const std::string job = "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n0 1 0 0\n[ABFrom]\nEWSS\n127.0.0.1:" +
                                std::to_string(server_->port()) + "\n" + kUser + "\n" + kPassword +
                                "\n\n0\n[ABTo]\nTF\n" + trf() + "\nann\n" + kTrfPassword +
                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir_.file("job8.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // AddressSanitizer checks at startup that its runtime is loaded first, which a
            // preloaded library upsets. The option that turns the check off is appended after ":"
            // to keep the options already set.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        CommandResult result = runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file("job8.qpd"), "/JOBNO", "8", "/D", dir_.file("work/"), "/USER", "ann"},
            "", env);
        log_.clear();
        for (const std::string &line : readLogLines(dir_.file("job8/qplog-8.txt")))
            log_ += line + "\n";
        return result;
    }
    std::string trf() const { return dir_.file("contacts.trf"); }
    // The contacts of the file in order: their contact line's fields, with
    // "recipients" the count of recipient lines.
    std::vector<Fields> contacts() {
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf()}, kTrfPassword);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(checked.exitCode, 0) << checked.errors << log_;
        std::vector<Fields> found;
        std::size_t at = 0;
        for (std::size_t end; (end = checked.output.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = checked.output.substr(at, end - at);
            // A recipient line belongs to the contact line before it. Its address and a ";" are
            // appended, so two recipients read "a;b;"; a contact without recipient lines has no
            // "recipients" key.
            if (line.rfind("contact\t", 0) == 0)
                found.push_back(fieldsOf(line));
            else if (line.rfind("recipient\t", 0) == 0 && !found.empty())
                found.back()["recipients"] += fieldsOf(line)["address"] + ";";
        }
        return found;
    }

    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
    std::string log_;
};

TEST_F(ContactTrfTest, TheFileHoldsTheContactAndTheList) {
    QP_REQUIRE_FIXTURES();
    fs::create_directories(dir_.file("seed/Contacts"));
    writeFile(dir_.file("seed/Contacts/people.vcf"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL;X-SLOT=3:ann@contoso.example\r\n"
              "ADR;TYPE=HOME:;;2 Elm Rd;Shelbyville;IN;46176;USA\r\nTEL;X-KEY=Pager:+1 555 0110\r\n"
              "BDAY:1980-04-07\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
              "MEMBER;CN=Bob:mailto:bob@contoso.example\r\nMEMBER;CN=Cy:mailto:cy@contoso.example\r\n"
              "MEMBER;CN=Di:mailto:di@contoso.example\r\nEND:VCARD\r\n");
    ASSERT_TRUE(start()) << server_->why();
    const CommandResult result = run();
    EXPECT_NE((result.output + result.errors).find("2 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    const std::vector<Fields> found = contacts();
    ASSERT_EQ(found.size(), 2u);
    const Fields &ann = found[0];
    EXPECT_EQ(ann.at("lastName"), "Lee");
    // The card marks its one address as slot 3, yet it is expected in the first address field,
    // with the third left empty.
    EXPECT_EQ(ann.at("emailAddress"), "ann@contoso.example");
    EXPECT_EQ(ann.at("emailAddress3"), "");
    // The file holds the date month first, so 1980-04-07 becomes 04/07/1980.
    EXPECT_EQ(ann.at("birthday"), "04/07/1980");
    EXPECT_EQ(ann.at("homeCity"), "Shelbyville");
    EXPECT_EQ(ann.at("pager"), "+1 555 0110");
    EXPECT_EQ(ann.at("addressBookName"), "Contacts");
    EXPECT_EQ(ann.at("entryType"), "0");
    const Fields &team = found[1];
    EXPECT_EQ(team.at("entryType"), "1");
    EXPECT_EQ(team.at("title"), "Team");
    EXPECT_EQ(team.at("recipients"), "bob@contoso.example;cy@contoso.example;di@contoso.example;");
    for (const auto &request : server_->requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

TEST_F(ContactTrfTest, KilledHalfWayThenRunAgainHoldsEveryContactOnce) {
    QP_REQUIRE_FIXTURES();
    fs::create_directories(dir_.file("seed/Contacts"));
    std::string cards;
    for (int n = 0; n < 60; ++n)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + std::to_string(n) + "\r\nN:P" + std::to_string(n) +
                 ";Person;;;\r\nEMAIL:p" + std::to_string(n) + "@contoso.example\r\nEND:VCARD\r\n";
    writeFile(dir_.file("seed/Contacts/bulk.vcf"), cards);
    ASSERT_TRUE(start()) << server_->why();
    const CommandResult killed = run("after-close:30:md5.dat");
    // Without the kill the second run would have nothing to resume, so the test stops here.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    run();
    // The 30 contacts recorded before the kill are skipped, which leaves 30 of the 60 to write.
    EXPECT_NE(log_.find("QP Info: Duplicates skipped (total): 30"), std::string::npos) << log_;
    std::map<std::string, int> names;
    for (const Fields &contact : contacts())
        ++names[contact.at("lastName")];
    EXPECT_EQ(names.size(), 60u);
    int twice = 0;
    for (const auto &[name, count] : names) {
        EXPECT_LE(count, 2) << name;
        // Sums the extra copies: 59 names found once and one found twice give 1. With 60 names and
        // at most 1 extra, the file holds 60 or 61 contacts.
        twice += count - 1;
    }
    EXPECT_LE(twice, 1);
}

} // namespace
} // namespace qp::test
