// Address books and tasks from the fake GroupWise server through qpcmd into
// a Transport File (source "GWS", target "TF"), read back by the
// independent checker (connectors/trf/tests/check_trf.py) and compared by
// contact_expectations.py with what python3-vobject makes of the .vcf
// seeds: a book of three cards and a group of two members, and two tasks,
// give "Contact Folders: 2; Entries: 4" (the empty system book is the
// second) and "Task Folders: 1; Entries: 2".
// A job killed (SIGKILL, by tests/resume's crash points) in the middle of
// a book of 500 contacts and run again under /DEDUP leaves every card in
// the file once. Every request qpcmd sent passes the fake's schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qp::test::CommandResult;

// Used for both target sections of the job and for the checker, which takes it on standard input.
const std::string kTfPassword = "tf-password";

// Keeps everything a job leaves behind in one temporary directory, so a second run with the same
// number finds the files of the first.
struct Job {
    qp::test::TempDir dir;
    // Borrowed from the test and read by run, so it has to be set before the first job starts.
    qp::test::FakeGroupwiseServer *server = nullptr;

    void prepare() {
        fs::create_directories(dir.file("data"));
        fs::create_directories(dir.file("work"));
        // Without the test certificate authority qpcmd could not verify the fake server's
        // certificate.
        qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
    }
    // Runs address books and tasks as job `number` into `trf`; `crashAt`
    // stops it there.
    CommandResult run(int number, const std::string &trf, const std::string &switches, const char *crashAt = nullptr) {
        // Builds one section, whose lines count by position. The user is "ann" on both sides; only
        // tag, database and password differ between source and target.
        auto side = [&](const char *section, const std::string &tag, const std::string &database,
                        const std::string &password) {
            return std::string("[") + section + "]\n" + tag + "\n" + database + "\nann\n" + password + "\n\n0\n";
        };
        // The second and fourth flags select address books and tasks, and the sections added below
        // must match them.
        std::string text = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 1 0 1\n";
        for (const char *section : {"ABFrom", "TaskFrom"})
            text += side(section, "GWS", server->base(), "secret");
        // Both targets name the same transport file, so a single listing shows the contacts and
        // the tasks together.
        for (const char *section : {"ABTo", "TaskTo"})
            text += side(section, "TF", trf, kTfPassword);
        text += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string name = "job" + std::to_string(number) + ".qpd";
        qp::test::writeFile(dir.file(name), text);
        // The zone is fixed, so that dates such as birthdays and due days do not depend on the
        // machine the test runs on.
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "Europe/Paris"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer stops a program when a preloaded library comes before its runtime,
            // so this check is switched off for the crash run. Existing options stay in front,
            // separated by a colon.
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir.file(name), "/JOBNO",
                                     std::to_string(number), "/D", dir.file("work/")},
                                    "", env);
    }
    // Both runs of a killed job share this path, because it depends only on the job number.
    std::string log(int number) const {
        return qp::test::readFile(
            dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
};

// Gives the checker the password on standard input. The output is only meaningful when the exit
// code is 0, which the tests assert first.
CommandResult listing(const std::string &trf) {
    return qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTfPassword);
}

// `book` is the seed directory of one address book and `listed` a file holding the checker's
// output. Success is exit code 0 together with an "ok" line that carries the counts, and the tests
// look at both.
CommandResult compare(const std::string &book, const std::string &listed) {
    return qp::test::runCommand({qp::test::python3(),
                                 qp::test::sourceDir() + "/connectors/groupwise-ws/tests/contact_expectations.py", book,
                                 listed});
}

// The account must match the user and password that Job::run puts into the source sections.
void writeUsers(const std::string &seed) {
    qp::test::writeFile(seed + "/users.json",
                        R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org"}]})");
}

TEST(GwsQpcmdContactsTasks, ABookAndTasksIntoATransportFile) {
    QP_REQUIRE_FIXTURES();
    Job job;
    const std::string seed = job.dir.file("seed");
    // A book is a named directory under contacts, while the tasks lie directly in their own
    // directory.
    fs::create_directories(seed + "/contacts/Friends");
    fs::create_directories(seed + "/tasks");
    // The first card fills many fields: two addresses for mail, three telephones, two postal
    // addresses. The doubled backslash puts a backslash and an "n" into the file, the vCard escape
    // for a line break inside a value. The second card has a birthday on 29 February, and the
    // third has notes of two lines.
    qp::test::writeFile(
        seed + "/contacts/Friends/cards.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Dee\r\nN:Dee;Cy;;;\r\nEMAIL;TYPE=INTERNET:cy@example.org\r\n"
        "EMAIL;TYPE=INTERNET:cy.home@example.org\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0101\r\n"
        "TEL;TYPE=HOME:+1 555 0102\r\nADR;TYPE=WORK:;;1 Main St\\nSuite 4;Springfield;IL;62701;USA\r\n"
        "ADR;TYPE=HOME:;;2 Elm Rd;Shelbyville;IL;62565;USA\r\nORG:Acme\r\nTITLE:Engineer\r\n"
        "URL:https://acme.example.org\r\nBDAY:1975-12-24\r\nNOTE:Met at the fair\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zed Ray\r\nN:Ray;Zed;;;\r\nEMAIL:zed@example.org\r\n"
        "TEL;TYPE=FAX:+1 555 0200\r\nBDAY:1980-02-29\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nEMAIL:ann.lee@example.org\r\n"
        "TEL;TYPE=PAGER:+1 555 0300\r\nNOTE:Two lines\\nof notes\r\nEND:VCARD\r\n");
    // KIND and MEMBER belong to vCard 4.0, hence the other version. The members are named by mail
    // address, and both addresses occur in cards.vcf.
    qp::test::writeFile(seed + "/contacts/Friends/team.vcf",
                        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Team\r\nKIND:group\r\nMEMBER:mailto:cy@example.org\r\n"
                        "MEMBER:mailto:zed@example.org\r\nEND:VCARD\r\n");
    // The two tasks differ on purpose: the first has a start, a due date and a priority, the
    // second has no dates and is completed.
    qp::test::writeFile(seed + "/tasks/todo.ics",
                        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n"
                        "BEGIN:VTODO\r\nUID:t1@example.org\r\nDTSTAMP:20200301T090000Z\r\nDTSTART;VALUE=DATE:20200302"
                        "\r\nDUE;VALUE=DATE:20200310\r\nSUMMARY:File the report\r\nPRIORITY:1\r\nEND:VTODO\r\n"
                        "BEGIN:VTODO\r\nUID:t2@example.org\r\nDTSTAMP:20200301T090000Z\r\nSUMMARY:Call back\r\n"
                        "STATUS:COMPLETED\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    writeUsers(seed);
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);
    job.server = &server;
    job.prepare();
    const std::string trf = job.dir.file("out.trf");
    const CommandResult ran = job.run(1, trf, "");
    const std::string log = job.log(1) + ran.output + ran.errors;
    // The system address book, empty in the fake, is converted too.
    EXPECT_NE(log.find("Contact Folders: 2; Entries: 4"), std::string::npos) << log;
    // One folder for the tasks directory, with the two VTODO blocks as its entries.
    EXPECT_NE(log.find("Task Folders: 1; Entries: 2"), std::string::npos) << log;
    const CommandResult checked = listing(trf);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << log;
    const std::string listed = job.dir.file("listing.txt");
    qp::test::writeFile(listed, checked.output);
    const CommandResult compared = compare(seed + "/contacts/Friends", listed);
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << checked.output;
    // The script counts the group apart from the cards; together they make the 4 entries of the
    // log.
    EXPECT_NE(compared.output.find("ok 3 cards, 1 group"), std::string::npos) << compared.output;
    // The comparison above covers the address book only, so the tasks are looked up in the listing
    // by title. The tab after the title makes it match as a whole.
    EXPECT_NE(checked.output.find("title=File the report\t"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("title=Call back\t"), std::string::npos) << checked.output;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

// The same job runs twice into one file: first it is killed part of the way through the book, then
// it runs to its end.
TEST(GwsQpcmdContactsTasks, KilledJobRunAgainKeepsEveryCardOnce) {
    QP_REQUIRE_FIXTURES();
    Job job;
    const std::string seed = job.dir.file("seed");
    fs::create_directories(seed + "/contacts/Many");
    std::string cards;
    for (int i = 0; i < 500; ++i)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + std::to_string(i) + "\r\nN:" + std::to_string(i) +
                 ";Person;;;\r\nEMAIL:p" + std::to_string(i) + "@example.org\r\nEND:VCARD\r\n";
    qp::test::writeFile(seed + "/contacts/Many/cards.vcf", cards);
    writeUsers(seed);
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);
    job.server = &server;
    job.prepare();
    const std::string trf = job.dir.file("many.trf");
    // The crash point lies at 200, well inside the 500 cards, so there is work both before the
    // kill and after it.
    const CommandResult killed = job.run(3, trf, "/DEDUP", "after-close:200:md5.dat");
    // -1 stands for a job ended by a signal. With any other result the second run would not be a
    // resumed one, so the test stops here.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors
                                   << job.log(3);
    // The same number and file with no crash point, so that this run meets what the killed one
    // left and finishes the book.
    const CommandResult again = job.run(3, trf, "/DEDUP");
    const std::string log = job.log(3) + again.output + again.errors;
    const CommandResult checked = listing(trf);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << log;
    const std::string listed = job.dir.file("listing.txt");
    qp::test::writeFile(listed, checked.output);
    const CommandResult compared = compare(seed + "/contacts/Many", listed);
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << log;
    // All 500 cards have to be accounted for, and this book is seeded without a group.
    EXPECT_NE(compared.output.find("ok 500 cards, 0 groups"), std::string::npos) << compared.output;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
