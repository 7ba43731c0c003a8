// A qpcmd contacts job over 500 cards of a CommuniGate server (tag COMG)
// in Dovecot, killed (SIGKILL) halfway while the recording writer waits
// before an item, and run again under /DEDUP: every card reaches the writer
// exactly once. A third run hands on nothing: every card is a duplicate.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

// One closure starts the same job three times, with the same data, work and output folders, so
// each run finds what the last one left. Between runs the test changes only the control file,
// which makes the first run stall and is emptied before the second. Progress is followed from
// outside by counting items in the recording, which keeps growing across the runs, so the final
// counts cover them together.
constexpr int kCards = 500;
// Cards count from 0, so the stall comes once cards 0 to 249 are recorded. Keep it between 0 and
// kCards, so that cards remain on both sides of the kill.
constexpr int kKillBefore = 250;

// Writes card messages 000.eml ... into the folder given.
constexpr const char *kMakeCards = R"(
import sys, vobject
from email.mime.text import MIMEText
folder, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    card = vobject.vCard()
    card.add("n").value = vobject.vcard.Name(family="Card%03d" % n, given="Person")
    card.add("fn").value = "Person Card%03d" % n
    card.add("email").value = "card%03d@example.org" % n
    message = MIMEText(card.serialize(), "plain", "utf-8")
    message["Subject"] = "Card %03d" % n
    message["From"] = "ann@example.org"
    with open("%s/%03d.eml" % (folder, n), "wb") as out:
        out.write(message.as_bytes())
)";

// Counts the lines that begin with "Item: ". The newline put in front lets the first line match
// the same pattern as the others.
int recordedItems(const std::string &path) {
    const std::string text = "\n" + test::readFile(path);
    int items = 0;
    for (std::size_t at = text.find("\nItem: "); at != std::string::npos; at = text.find("\nItem: ", at + 1))
        ++items;
    return items;
}

TEST(KilledGroupwareJob, RerunHandsEveryCardOnOnce) {
    DovecotServer server{DovecotOptions{}};
    QP_REQUIRE_DOVECOT(server);
    test::TempDir dir;
    std::filesystem::create_directories(dir.file("cards"));
    std::filesystem::create_directories(dir.file("fetched"));
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_directories(dir.file("work"));
    const test::CommandResult made =
        test::runCommand({test::python3(), "-c", kMakeCards, dir.file("cards"), std::to_string(kCards)});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    std::vector<std::string> seed = {test::python3(), test::sourceDir() + "/tests/support/imap_seed.py",
                                     server.host(),   std::to_string(server.port()),
                                     server.user(),   server.password(),
                                     "Contacts",      dir.file("fetched/")};
    // The names must match those the script wrote, 000.eml to 499.eml. The two bars leave the
    // flags and date fields empty.
    for (int n = 0; n < kCards; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.eml", n);
        seed.push_back(dir.file("cards/") + name + "||");
    }
    const test::CommandResult seeded = test::runCommand(seed);
    ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;

    const std::string job = dir.file("job1.qpd");
    // Of the four flags only the one for contacts is set. QP_PORT_MAP below leads port 143 to the
    // test server's real port.
    const std::string jobText =
        ("[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n0 1 0 0\n[ABFrom]\nCOMG\n127.0.0.1;143\n" + server.user() + "\n" +
         server.password() + "\n\n0\n[ABTo]\nCALDAV\n" + dir.file("out/") +
         "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    const std::string control = dir.file("control.txt");
    // A finished job removes its job control file; each run writes it.
    const auto run = [&] {
        test::writeFile(job, jobText);
        // The shell notes its own process id, and exec then turns it into qpcmd under the same id,
        // so the later kill hits the job itself. Without exec only the shell would die.
        const std::string command = "echo $$ > '" + dir.file("pid") + "'; exec '" + test::binDir() + "/qpcmd' /F '" +
                                    job + "' /JOBNO 1 /D '" + dir.file("work/") + "'";
        return test::runCommand({"/bin/sh", "-c", command}, "",
                                {{"QP_DATA_DIR", dir.file("data")},
                                 {"HOME", dir.file("home")},
                                 {"TZ", "UTC0"},
                                 {"QP_RECORDING_WRITER_CONTROL", control},
                                 {"QP_PORT_MAP", "143=" + std::to_string(server.port())}});
    };
    const std::string recording = dir.file("out/recording.txt");

    // The writer waits long before card 250; the job is killed then.
    test::writeFile(control, "slow 60000 at " + std::to_string(kKillBefore) + "\n");
    // Needs its own thread, since runCommand returns only when the job ends. The closure refers to
    // locals declared above; the future is destroyed before them and waits for the run, even when
    // an assertion below returns early.
    std::future<test::CommandResult> killed = std::async(std::launch::async, run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The wait_for call is also the pause between polls, and it ends the loop early if the job
    // finishes by itself.
    while (recordedItems(recording) < kKillBefore && std::chrono::steady_clock::now() < deadline &&
           killed.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    }
    ASSERT_EQ(recordedItems(recording), kKillBefore) << "the job did not reach the waiting card";
    // The writer is now waiting before the card.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int pid = std::stoi(test::readFile(dir.file("pid")));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // get() waits for the killed run to end, so the next one cannot overlap it.
    EXPECT_EQ(killed.get().exitCode, -1);

    test::writeFile(control, "");
    const test::CommandResult again = run();
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors;
    const testconnector::Recording recorded = testconnector::readRecording(recording);
    // A multiset keeps repeats, so both sizes are needed: one card lost and another sent twice
    // would still give 500 entries, but only 499 distinct names.
    std::multiset<std::string> cards;
    for (const auto &item : recorded.items)
        cards.insert(item.field("LastName"));
    EXPECT_EQ(cards.size(), static_cast<std::size_t>(kCards));
    EXPECT_EQ(std::set<std::string>(cards.begin(), cards.end()).size(), static_cast<std::size_t>(kCards))
        << "a card reached the writer twice";

    // A whole run again: duplicates only.
    const test::CommandResult third = run();
    ASSERT_EQ(third.exitCode, 2) << third.output << third.errors;
    // A single card handed on again would make this 501.
    EXPECT_EQ(recordedItems(recording), kCards);
}

} // namespace
} // namespace qp::imap
