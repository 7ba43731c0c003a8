// A whole job from one Dovecot user to another through the engine, the
// IMAP connector on both sides (rows 18 and 36, two loaded copies), in the
// zone Europe/Berlin: the target holds the source's folder tree as the
// writer's cleaning renames it, the same count per folder, and every
// message, read by Python's email, has its source's subject, addresses,
// part contents, \Seen and \Flagged, and an INTERNALDATE that is its Date
// header's instant in winter and in summer. A second run with /DEDUP
// appends nothing. The reader's test mailbox (shared MIME fixtures and
// made edge messages) arrives as Python reads its source but for the
// parser's listed differences. Over quota, a message is refused and listed for a retry
// run, which stores it once the quota is raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/imap/tests/reader_corpus.h"
#include "tests/conformance/job_driver.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/tests/fixture_differences.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

constexpr int kImapRow = 18;
constexpr int kImapTwinRow = 36;

struct Message {
    std::string folder, name, flags, text;
};

// A message with CR LF line ends; `date` is its Date header.
std::string made(const std::string &id, const std::string &subject, const std::string &date, const std::string &body) {
    return "From: Ann Lee <ann@example.org>\r\nTo: Bob Roe <bob@example.org>, carl@example.net\r\n"
           "Cc: dora@example.com\r\nSubject: " +
           subject + "\r\nDate: " + date + "\r\nMessage-ID: <" + id + "@example.org>\r\n" + body;
}

const std::string kPlain = "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F"
                           "e aus Berlin.\r\nSecond line.\r\n";
const std::string kWithAttachment =
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nSee the attachment.\r\n--b1\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\nContent-Disposition: attachment; "
    "filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICf/+/fz7\r\n--b1--\r\n";

class DovecotImapCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DovecotOptions options;
        options.separator = "/";
        options.users = {{"target", "target-password", ""}};
        server = new DovecotServer(options);
        options.users = {{"small", "small-password", "*:storage=3K"}};
        options.quota = true;
        quotaServer = new DovecotServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        delete quotaServer;
    }

    // Appends the messages to the source user's folders.
    void seed(const std::vector<Message> &messages, const DovecotServer &on = *server) {
        std::vector<std::string> folders;
        for (const Message &m : messages)
            if (std::find(folders.begin(), folders.end(), m.folder) == folders.end())
                folders.push_back(m.folder);
        for (const std::string &folder : folders) {
            std::vector<test::Seed> seeds;
            for (const Message &m : messages) {
                if (m.folder != folder)
                    continue;
                const std::string file = made_.path() + m.name + ".eml";
                test::writeFile(file, m.text);
                seeds.push_back({file, m.flags, ""});
            }
            seedFiles(folder, seeds, on);
        }
    }

    // Appends the message files to one folder of the source user.
    void seedFiles(const std::string &folder, const std::vector<test::Seed> &seeds, const DovecotServer &on) {
        std::vector<std::string> argv = {test::python3(), test::sourceDir() + "/tests/support/imap_seed.py", on.host(),
                                         std::to_string(on.port()), on.user(), on.password(),
                                         // imaplib sends names as they stand
                                         "\"" + folder + "\"", fetched.path()};
        for (const test::Seed &s : seeds)
            argv.push_back(s.file + "|" + s.flags + "|" + s.date);
        const test::CommandResult result = test::runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }

    // One run of the job; the folders' results.
    conformance::DataTypeOutcome copy(const std::string &parameters, const DovecotServer &on = *server,
                                      const conformance::LogonText &target = {"target", "target-password",
                                                                              "127.0.0.1;143", "", "IMAP"}) {
        test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(on.port()));
        test::EngineJob job(parameters);
        conformance::DataTypeRun run;
        run.source = kImapRow;
        run.target = kImapTwinRow;
        run.sourceLogon = {on.user(), on.password(), "127.0.0.1;143", "", "IMAP"};
        run.targetLogon = target;
        run.workDir = job.workDir();
        run.maxAttachSize = 100000;
        run.maxDList = 5000;
        conformance::DataTypeOutcome outcome = conformance::runDataType(run);
        if (HasFailure())
            for (const std::string &line : job.logLines())
                std::printf("%s\n", line.c_str());
        return outcome;
    }

    // The comparison script's lines for the source=target pairs.
    std::vector<std::string> check(const std::vector<std::string> &pairs, const DovecotServer &on = *server,
                                   const std::string &targetUser = "target",
                                   const std::string &targetPassword = "target-password") {
        std::vector<std::string> argv = {
            test::python3(), test::sourceDir() + "/connectors/imap/tests/imap_copy_check.py",
            on.host(),       std::to_string(on.port()),
            on.user(),       on.password(),
            targetUser,      targetPassword};
        argv.insert(argv.end(), pairs.begin(), pairs.end());
        const test::CommandResult result = test::runCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        std::vector<std::string> lines;
        std::istringstream out(result.output);
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return lines;
    }

    static DovecotServer *server;
    static DovecotServer *quotaServer;
    const test::TempDir made_, fetched, data;
};

DovecotServer *DovecotImapCopyTest::server = nullptr;
DovecotServer *DovecotImapCopyTest::quotaServer = nullptr;

TEST_F(DovecotImapCopyTest, MailboxArrivesWholeAndARerunWithDedupAddsNothing) {
    QP_REQUIRE_DOVECOT(*server);
    test::ScopedEnv zone("TZ", "Europe/Berlin");
    test::ScopedEnv dataFolder("QP_DATA_DIR", data.path());
    const std::string winter = "Fri, 15 Jan 2021 09:30:00 +0000";
    const std::string summer = "Thu, 15 Jul 2021 23:30:00 -0400";
    // Source names as the server keeps them (modified UTF-7): "R&D",
    // "Entwürfe", "Für & mit", "Projects/2024" (Dovecot's Maildir takes no
    // "." in a name; the writer's renaming of it is checked on its own).
    seed({
        {"INBOX", "inbox-1", "\\Seen", made("inbox-1", "Winter", winter, kPlain)},
        {"INBOX", "inbox-2", "\\Flagged", made("inbox-2", "Summer", summer, kWithAttachment)},
        {"R&-D", "rd-1", "\\Seen \\Flagged", made("rd-1", "Research", winter, kPlain)},
        {"Entw&APw-rfe", "draft-1", "", made("draft-1", "=?utf-8?q?Entw=C3=BCrfe?=", summer, kPlain)},
        {"F&APw-r &- mit", "both-1", "\\Seen", made("both-1", "Both", winter, kWithAttachment)},
        {"Projects/2024", "deep-1", "\\Seen", made("deep-1", "Deep", winter, kPlain)},
        {"Projects/2024", "deep-2", "", made("deep-2", "Deeper", summer, kWithAttachment)},
    });

    const std::string dedup = "/DEDUP^" + data.path() + "md5.dat";
    const conformance::DataTypeOutcome first = copy(dedup);
    ASSERT_EQ(first.sourceLogon, 0);
    ASSERT_EQ(first.targetLogon, 0);
    for (const conformance::FolderOutcome &folder : first.folders) {
        SCOPED_TRACE(folder.path);
        EXPECT_EQ(folder.initWrite, 0);
        for (int reason : conformance::reasonsOf(folder))
            EXPECT_EQ(reason, 0);
    }
    const std::vector<std::string> pairs = {"INBOX=INBOX", "R&-D=R&-D", "Entw&APw-rfe=Entw&APw-rfe",
                                            "F&APw-r &- mit=F&APw-r &- mit", "Projects/2024=Projects/2024"};
    const std::vector<std::string> expected = {
        "folder Entw&APw-rfe 1",
        "folder F&APw-r &- mit 1",
        "folder INBOX 2",
        "folder Projects 0",
        "folder Projects/2024 2",
        "folder R&-D 1",
        "message Entw&APw-rfe <draft-1@example.org> same",
        "message F&APw-r &- mit <both-1@example.org> same",
        "message INBOX <inbox-1@example.org> same",
        "message INBOX <inbox-2@example.org> same",
        "message Projects/2024 <deep-1@example.org> same",
        "message Projects/2024 <deep-2@example.org> same",
        "message R&-D <rd-1@example.org> same",
    };
    EXPECT_EQ(check(pairs), expected);

    const conformance::DataTypeOutcome again = copy(dedup);
    for (const conformance::FolderOutcome &folder : again.folders) {
        SCOPED_TRACE(folder.path);
        for (int reason : conformance::reasonsOf(folder))
            EXPECT_EQ(reason, 1) << "reported as a duplicate";
    }
    EXPECT_EQ(check(pairs), expected);
}

// The value of the unfolded header `name` in a message text ("" without
// one).
std::string headerOf(const std::string &text, const std::string &name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    }
    return "";
}

// The comparison script's verdict for a fixture the parser reads
// differently from Python by design: the kinds of its listed differences
// ("part 2", "parts", "from", "subject"), or "same".
std::string verdictFor(const std::string &file) {
    std::string verdict;
    for (const std::string &difference : toolkit::test::knownDifferences(file)) {
        std::string kind = difference.substr(0, difference.find_first_of(":[("));
        while (!kind.empty() && kind.back() == ' ')
            kind.pop_back();
        if (kind.rfind("recipients", 0) == 0)
            kind = "to";
        verdict += (verdict.empty() ? "" : " ") + kind;
    }
    return verdict.empty() ? "same" : verdict;
}

// How the job's copy differs from its source beyond the parser's reading,
// by file name: the shapes of the message builder and of the item's date.
const std::map<std::string, std::string> kCopyVerdicts = {
    // The attached message, which the parser keeps as an attachment named
    // "Message.eml", goes out as a message/rfc822 part again, so Python
    // reads its parts as in the source.
    {"multipart-message-1.eml", "same"},
    // A message without a Date header is dated when it is read (the
    // server's date is taken under /D326 only).
    {"undated.eml", "date"},
    // Of a text and an HTML alternative the builder writes the HTML body.
    {"bad-charset.eml", "parts"},
    // The HTML body comes first, with its META line, and the related image
    // follows as an attachment named "embedded image.png"; no Date header.
    {"messages_multipart-related-mhtml.txt", "part 1 part 2 date"},
};

// The reader's own test mailbox (shared MIME fixtures and messages whose
// lines look like parts of an IMAP response) copied by a job: each message
// arrives once, with its flags, as Python read its source, but for the
// differences the parser's reading of a fixture is known for and the
// copy's shapes above.
TEST_F(DovecotImapCopyTest, ReaderCorpusArrivesAsPythonReadsItsSource) {
    QP_REQUIRE_FIXTURES();
    DovecotOptions options;
    options.users = {{"target", "target-password", ""}};
    const DovecotServer own(options);
    QP_REQUIRE_DOVECOT(own);
    test::ScopedEnv zone("TZ", "Europe/Berlin");
    test::ScopedEnv dataFolder("QP_DATA_DIR", data.path());
    const std::vector<test::Seed> seeds = test::corpusSeeds(made_.path());
    seedFiles("Corpus", seeds, own);

    const conformance::DataTypeOutcome outcome = copy("", own);
    ASSERT_EQ(outcome.sourceLogon, 0);
    ASSERT_EQ(outcome.targetLogon, 0);
    for (const conformance::FolderOutcome &folder : outcome.folders) {
        SCOPED_TRACE(folder.path);
        EXPECT_EQ(folder.initWrite, 0);
        for (int reason : conformance::reasonsOf(folder))
            EXPECT_EQ(reason, 0);
    }
    std::vector<std::string> expected = {"folder Corpus " + std::to_string(seeds.size()), "folder INBOX 0"};
    for (const test::Seed &seed : seeds) {
        const std::string text = test::readFile(seed.file);
        std::string key = headerOf(text, "Message-ID");
        if (key.empty())
            key = "[" + headerOf(text, "Subject") + "]";
        const auto shaped = kCopyVerdicts.find(std::filesystem::path(seed.file).filename().string());
        expected.push_back("message Corpus " + key + " " +
                           (shaped == kCopyVerdicts.end() ? verdictFor(seed.file) : shaped->second));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(check({"Corpus=Corpus"}, own), expected);
}

// Over quota the server refuses the APPEND after the data: the item is
// reported with reason 6, listed under /D327 and not recorded as migrated,
// so a /D328 run after the quota is raised stores it, and only it.
TEST_F(DovecotImapCopyTest, OverQuotaIsListedAndStoredByTheRetryRun) {
    QP_REQUIRE_DOVECOT(*quotaServer);
    test::ScopedEnv dataFolder("QP_DATA_DIR", data.path());
    const std::string date = "Fri, 15 Jan 2021 09:30:00 +0000";
    seed({{"INBOX", "fits", "", made("fits", "Fits", date, kPlain)},
          {"INBOX", "big", "", made("big", "Big", date, kPlain + std::string(6000, 'b') + "\r\n")}},
         *quotaServer);
    const conformance::LogonText small = {"small", "small-password", "127.0.0.1;143", "", "IMAP"};
    const std::string failed = data.path() + "tester.err";
    const std::string switches = "/DEDUP^" + data.path() + "quota-md5.dat^/D327^" + failed;
    const std::vector<std::string> pairs = {"INBOX=INBOX"};

    const conformance::DataTypeOutcome first = copy(switches, *quotaServer, small);
    ASSERT_EQ(first.folders.size(), 1u);
    EXPECT_EQ(conformance::reasonsOf(first.folders[0]), (std::vector<int>{0, 6}));
    EXPECT_NE(test::readFile(failed).find(";Big"), std::string::npos) << test::readFile(failed);
    EXPECT_EQ(check(pairs, *quotaServer, "small", "small-password"),
              (std::vector<std::string>{"folder INBOX 1", "message INBOX <big@example.org> missing",
                                        "message INBOX <fits@example.org> same"}));

    ASSERT_TRUE(quotaServer->setQuotaRule("small", "*:storage=100K"));
    const conformance::DataTypeOutcome retry = copy(switches + "^/D328", *quotaServer, small);
    ASSERT_EQ(retry.folders.size(), 1u);
    EXPECT_EQ(conformance::reasonsOf(retry.folders[0]), std::vector<int>{0});
    EXPECT_EQ(check(pairs, *quotaServer, "small", "small-password"),
              (std::vector<std::string>{"folder INBOX 2", "message INBOX <big@example.org> same",
                                        "message INBOX <fits@example.org> same"}));
}

} // namespace
} // namespace qp::imap
