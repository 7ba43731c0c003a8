// Whole qpcmd jobs from message files (EML) into the fake EWS server
// (EWSS) that show how the mail writer bundles items (/D251, /D304), how a
// bundle's answer is judged item by item, how a lost answer is looked up
// rather than sent again, and that a job killed at chosen moments and run
// again under /DEDUP leaves every message in the target exactly once (read
// back by python3-exchangelib).
#include <gtest/gtest.h>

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

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Bundle-Pw-4";

// A message of its own Message-ID and subject ("Item 03"), with a body of
// `bodyBytes` bytes.
std::string numberedMessage(int n, std::size_t bodyBytes = 40) {
    char number[12];
    std::snprintf(number, sizeof number, "%02d", n);
    std::string body;
    while (body.size() < bodyBytes)
        body += "Line of item " + std::string(number) + " of the bundle tests.\r\n";
    return "From: Bob <bob@example.org>\r\nTo: ann@contoso.example\r\nSubject: Item " + std::string(number) +
           "\r\nMessage-ID: <item" + number + "@example.org>\r\nDate: Fri, 01 Mar 2024 10:" + number +
           ":00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

// What qpcmd printed: its closing line ("... N items, M failed items")
// goes to the error stream.
std::string summary(const CommandResult &job) { return job.output + job.errors; }

int messageElements(const std::string &body) {
    int count = 0;
    for (std::size_t at = body.find("<t:Message>"); at != std::string::npos; at = body.find("<t:Message>", at + 1))
        ++count;
    return count;
}

class EwsBundles : public ::testing::Test {
protected:
    bool start(const std::string &config = R"({"auth": ["NTLM"]})") {
        for (const char *folder : {"src/Archive", "originals", "seed", "work", "data"})
            fs::create_directories(dir_.file(folder));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kUser, kPassword, config);
        return server_->running();
    }
    void addMessages(int count, std::size_t bodyBytes = 40) {
        for (int n = 1; n <= count; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "m%02d.eml", n);
            writeFile(dir_.file(std::string("src/Archive/") + name), numberedMessage(n, bodyBytes));
            writeFile(dir_.file(std::string("originals/") + name), numberedMessage(n, bodyBytes));
        }
    }
    CommandResult run(const std::string &switches, const char *crashAt = nullptr) {
        const std::string job =
            "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir_.file("src/") +
            "\nann\n\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(server_->port()) + "\n" + kUser + "\n" +
            kPassword + "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir_.file("job5.qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file("job5.qpd"), "/JOBNO", "5", "/D", dir_.file("work/"), "/USER", "ann"},
            "", env);
    }
    // The Message elements of each CreateItem, in order.
    std::vector<int> bundles() const {
        std::vector<int> sizes;
        for (const auto &request : server_->requests())
            if (request.operation == "CreateItem")
                sizes.push_back(messageElements(request.body));
        return sizes;
    }
    int requestsOf(const std::string &operation) const {
        int count = 0;
        for (const auto &request : server_->requests())
            count += request.operation == operation ? 1 : 0;
        return count;
    }
    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file("job5/qplog-5.txt")))
            text += line + "\n";
        return text;
    }
    CommandResult readBack() const {
        return runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_mime_check.py", "--url",
                           server_->url(), "--ca", testCa().caFile(), "--user", kUser, "--password", kPassword,
                           "--servers", serversFolder(), "--folder", "Archive", "--originals", dir_.file("originals")});
    }
    void expectEveryMessageOnce(int count) const {
        const CommandResult check = readBack();
        EXPECT_EQ(check.exitCode, 0) << check.output << check.errors << log();
        EXPECT_NE(check.output.find("items: " + std::to_string(count)), std::string::npos) << check.output;
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }

    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
};

TEST_F(EwsBundles, SevenItemsInBundlesOfThreeGoAsThreeThreeAndOneFromCloseWrite) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    addMessages(7);
    const CommandResult job = run("/LTEXT /D251 3");
    EXPECT_EQ(bundles(), (std::vector<int>{3, 3, 1})) << log();
    EXPECT_NE(summary(job).find("7 items, 0 failed items"), std::string::npos) << summary(job);
    expectEveryMessageOnce(7);
}

TEST_F(EwsBundles, TheByteCapSendsABundleEarly) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    // About 40,000 bytes of Base64 each: two fit under /D304 100 (102,400
    // bytes), a third would not.
    addMessages(4, 30'000);
    (void)run("/LTEXT /D251 3 /D304 100");
    EXPECT_EQ(bundles(), (std::vector<int>{2, 2})) << log();
    expectEveryMessageOnce(4);
}

TEST_F(EwsBundles, AnItemAloneOverTheCapFails) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    addMessages(1, 120'000);
    const CommandResult job = run("/LTEXT /D251 3 /D304 100");
    EXPECT_EQ(bundles(), std::vector<int>{}) << log();
    EXPECT_NE(log().find("QP Warning: unable to send single message because it is too large"), std::string::npos);
    EXPECT_NE(summary(job).find("0 items, 1 failed items"), std::string::npos) << summary(job);
}

TEST_F(EwsBundles, ARefusedWaitingItemIsReportedOnceAsFailedAndKept) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "refuse_subjects": ["Item 02"]})")) << server_->why();
    addMessages(3);
    const CommandResult job = run("/LTEXT /D251 3");
    const std::string jobLog = log();
    // One bundle of three, then the refused item alone until the retries
    // are spent; the others are stored once.
    EXPECT_EQ(bundles(), (std::vector<int>{3, 1, 1, 1})) << jobLog;
    EXPECT_NE(jobLog.find("QP Warning: message \"Item 02\" (dated 2024-03-01T10:02:00Z) of folder Archive was "
                          "counted written but the server refused it (ErrorItemSave)"),
              std::string::npos)
        << jobLog;
    EXPECT_NE(summary(job).find("2 items, 1 failed items"), std::string::npos) << summary(job);
    const std::string kept = readFile(dir_.file("job5/ews-refused-1.eml"));
    EXPECT_NE(kept.find("Subject: Item 02"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Message-ID: <item02@example.org>"), std::string::npos) << kept;
    EXPECT_FALSE(fs::exists(dir_.file("job5/ews-bundle.txt")));
}

TEST_F(EwsBundles, AnAnswerLostAfterTheStoreIsLookedUpNotSentAgain) {
    QP_REQUIRE_FIXTURES();
    // The second CreateItem's answer is cut off after the server stored
    // the item.
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "times": 1},
                           {"operation": "CreateItem", "drop_after": 0}]})"))
        << server_->why();
    addMessages(3);
    const CommandResult job = run("/LTEXT");
    const std::string jobLog = log();
    EXPECT_EQ(bundles(), (std::vector<int>{1, 1, 1})) << jobLog;
    EXPECT_GE(requestsOf("FindItem"), 1) << jobLog;
    EXPECT_NE(jobLog.find("QP Info: message \"Item 02\" is in the target folder already; it is not sent again"),
              std::string::npos)
        << jobLog;
    EXPECT_NE(summary(job).find("3 items, 0 failed items"), std::string::npos) << summary(job);
    expectEveryMessageOnce(3);
}

TEST_F(EwsBundles, ConnectionsLostOnEveryTry) {
    QP_REQUIRE_FIXTURES();
    struct Case {
        const char *label;
        const char *answer; // every CreateItem's answer
        const char *summary;
        int stored;
    } cases[] = {
        // Stored, the answer cut off each time: each found by the look-up.
        {"after the store", R"("drop_after": 0)", "2 items, 0 failed items", 2},
        // Never stored: each item fails once its tries are spent.
        {"before the store", R"("drop": true)", "0 items, 2 failed items", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const char *folder : {"job5", "src", "originals"})
            fs::remove_all(dir_.file(folder));
        ASSERT_TRUE(start(std::string(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "times": 100, )") +
                          c.answer + "}]}"))
            << server_->why();
        addMessages(2);
        const CommandResult job = run("/LTEXT");
        EXPECT_NE(summary(job).find(c.summary), std::string::npos) << summary(job) << log();
        if (c.stored > 0) {
            expectEveryMessageOnce(c.stored);
        } else {
            const CommandResult check = readBack();
            EXPECT_NE(check.output.find("items: 0"), std::string::npos) << check.output;
        }
        EXPECT_FALSE(fs::exists(dir_.file("job5/ews-bundle.txt")));
    }
}

// The MIME content of a CreateItem body's first Message.
std::string firstMime(const std::string &body) {
    const std::size_t tag = body.find("<t:MimeContent");
    const std::size_t start = tag == std::string::npos ? tag : body.find('>', tag);
    const std::size_t end = start == std::string::npos ? start : body.find('<', start);
    if (end == std::string::npos)
        return "";
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t i = start + 1; i < end; ++i) {
        const std::size_t value = alphabet.find(body[i]);
        if (value == std::string::npos)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// /D81: the source's own text goes first; refused as MIME, the item is
// rebuilt and sent once more; refused again, it fails.
class EwsPassThru : public EwsBundles {
protected:
    void check(int refusals, const char *expected) {
        ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "times": )" +
                          std::to_string(refusals) + R"(, "codes": ["ErrorMimeContentInvalid"]}]})"))
            << server_->why();
        addMessages(1);
        const CommandResult job = run("/LTEXT /D81");
        const std::string jobLog = log();
        EXPECT_EQ(bundles(), (std::vector<int>{1, 1})) << jobLog;
        EXPECT_NE(jobLog.find("QP Info: retrying message without pass-thru"), std::string::npos) << jobLog;
        EXPECT_NE(summary(job).find(expected), std::string::npos) << summary(job);
        std::vector<std::string> bodies;
        for (const auto &request : server_->requests())
            if (request.operation == "CreateItem")
                bodies.push_back(firstMime(request.body));
        ASSERT_EQ(bodies.size(), 2u);
        // The first send is the source's own text; the second is rebuilt.
        EXPECT_EQ(bodies[0], numberedMessage(1)) << bodies[0];
        EXPECT_NE(bodies[1], numberedMessage(1));
        EXPECT_NE(bodies[1].find("Message-ID: <item01@example.org>"), std::string::npos) << bodies[1];
    }
};

TEST_F(EwsPassThru, RefusedOnceIsStoredRebuilt) {
    QP_REQUIRE_FIXTURES();
    check(1, "1 items, 0 failed items");
}

TEST_F(EwsPassThru, RefusedTwiceFails) {
    QP_REQUIRE_FIXTURES();
    check(2, "0 items, 1 failed items");
}

TEST_F(EwsBundles, APrimarySmtpFaultStopsTheFolder) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "status": 500, "times": 5,
        "fault": "The primary SMTP address must be specified when referencing a mailbox."}]})"))
        << server_->why();
    addMessages(3);
    const CommandResult job = run("/LTEXT");
    const std::string jobLog = log();
    EXPECT_EQ(bundles(), std::vector<int>{1}) << jobLog;
    EXPECT_NE(jobLog.find("QP Error: http error 500, fault string=The primary SMTP address must be specified"),
              std::string::npos)
        << jobLog;
    EXPECT_NE(summary(job).find("0 items"), std::string::npos) << summary(job);
}

TEST_F(EwsBundles, WinmailDatIsStoredAsWinmailBin) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    const std::string message =
        "From: bob@example.org\r\nTo: ann@contoso.example\r\nSubject: TNEF\r\nMessage-ID: <tnef@example.org>\r\n"
        "Date: Fri, 01 Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"w1\"\r\n\r\n--w1\r\nContent-Type: text/plain\r\n\r\nSee.\r\n"
        "--w1\r\nContent-Type: application/ms-tnef; name=\"WINMAIL.DAT\"\r\n"
        "Content-Disposition: attachment; filename=\"WINMAIL.DAT\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "eJ8+IgEAAQ==\r\n--w1--\r\n";
    writeFile(dir_.file("src/Archive/tnef.eml"), message);
    (void)run("/LTEXT");
    const auto requests = server_->requests();
    std::string mime;
    for (const auto &request : requests)
        if (request.operation == "CreateItem")
            mime = firstMime(request.body);
    EXPECT_NE(mime.find("winmail.bin"), std::string::npos) << mime;
    EXPECT_EQ(mime.find("WINMAIL.DAT"), std::string::npos) << mime;
    EXPECT_EQ(mime.find("winmail.dat"), std::string::npos) << mime;
}

TEST_F(EwsBundles, MailDebugKeepsTheMimeTheRequestAndTheAnswer) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "status": 403, "fault": "no"}]})"))
        << server_->why();
    addMessages(4);
    (void)run("/LTEXT /MAILDEBUG /D251 3");
    std::map<std::string, std::string> copies;
    for (const auto &entry : fs::recursive_directory_iterator(dir_.path()))
        if (entry.path().string().find("/debug/") != std::string::npos && entry.is_regular_file())
            copies[entry.path().filename().string()] = readFile(entry.path().string());
    // The MIME of each item, each request, the bundle's answer, and the
    // refused request's answer.
    for (const char *name : {"msg-in0.txt", "msg-in1.xml", "msgfail1.xml", "msg-in2.xml", "bundleres2.xml"})
        EXPECT_TRUE(copies.count(name)) << name << " among " << copies.size() << " copies";
    EXPECT_EQ(messageElements(copies["msg-in1.xml"]), 3);
    EXPECT_NE(copies["msg-in1.txt"].find("Subject: Item 04"), std::string::npos);
    EXPECT_NE(log().find("debug: saved error response to"), std::string::npos);
}

// Kill and rerun: qpcmd stopped by SIGKILL at an exact point (the crash
// points of tests/resume), then the same job again under /DEDUP.
struct KillCase {
    const char *label;
    const char *switches;
    const char *crashAt;
    int rerunItems;         // items the rerun writes (or finds written) beside those it skips as duplicates
    const char *rerunFinds; // the subject the rerun finds stored by the killed run ("" none)
};
void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }
class EwsBundleKills : public EwsBundles, public ::testing::WithParamInterface<KillCase> {};

TEST_P(EwsBundleKills, TheRerunStoresEveryMessageOnce) {
    const KillCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    addMessages(9);
    const CommandResult killed = run(c.switches, c.crashAt);
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << log();
    const CommandResult again = run(c.switches);
    EXPECT_NE(summary(again).find(std::to_string(c.rerunItems) + " items, 0 failed items"), std::string::npos)
        << summary(again);
    if (*c.rerunFinds) {
        EXPECT_NE(log().find(std::string("QP Info: message \"") + c.rerunFinds +
                             "\" was stored by an earlier run; it is not sent again"),
                  std::string::npos)
            << log();
    }
    expectEveryMessageOnce(9);
    EXPECT_FALSE(fs::exists(dir_.file("job5/ews-bundle.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Kills, EwsBundleKills,
    ::testing::Values(
        // Half-way: item 5 recorded as migrated.
        KillCase{"HalfWay", "/LTEXT /DEDUP", "after-close:5:md5.dat", 4, ""},
        // The server stored the fourth item and answered; the answer was
        // never read.
        KillCase{"AnswerHeldAfterTheStore", "/LTEXT /DEDUP", "before-close:4:msg-out.xml", 6, "Item 04"},
        // Bundles of three: two items wait in the journal (its folder line
        // and two item lines), the first answered written and recorded.
        KillCase{"TwoItemsInTheBundleJournal", "/LTEXT /DEDUP /D251 3", "after-close:3:ews-bundle.txt", 8, "Item 02"},
        // Bundles of three: the second bundle was stored, its answer
        // never read.
        KillCase{"BundleAnswerHeldAfterTheStore", "/LTEXT /DEDUP /D251 3", "before-close:2:msg-out.xml", 4, "Item 06"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
