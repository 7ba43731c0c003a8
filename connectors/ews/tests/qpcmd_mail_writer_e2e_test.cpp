// Whole jobs through qpcmd from a message-file tree (EML) to the fake EWS
// server (EWSS): every message is stored with one CreateItem, a real EWS
// client (python3-exchangelib) reads each stored item's MIME back and
// Python's email finds subject, addresses, date and decoded parts equal to
// the original; the item properties ride along; refusals of the server
// give the results the reader acts on.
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

// The fake server is constructed with this account, the job file names it in [EmailTo] and the
// Python client logs on with it, so all three have to agree.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Eml-To-Ews-9";

// Messages the test writes itself, beside the shared ones.
const std::map<std::string, std::string> &generatedMessages() {
    // Built once on first use, so the returned reference stays valid for the whole run. The UTF-8
    // literals are split after \x9F because a hex escape takes in every hex digit that follows,
    // and the next letter, e, is one: joined up, the escape would no longer be a single byte.
    static const std::map<std::string, std::string> messages = {
        {"plain.eml", "From: Bob Example <bob@example.org>\r\nTo: ann@contoso.example\r\n"
                      "Cc: Carl <carl@example.net>, dora@example.com\r\nSubject: Plain text, two lines\r\n"
                      "Message-ID: <plain@example.org>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                      "First line.\r\nSecond line ]]> with a CDATA end.\r\n"},
        {"alternative.eml",
         "From: =?UTF-8?Q?Ren=C3=A9e_M=C3=BCller?= <renee@example.de>\r\nTo: ann@contoso.example\r\n"
         "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCTIOaXpeacrA==?=\r\n"
         "Message-ID: <alternative@example.de>\r\nDate: Tue, 16 Jul 2024 08:30:15 +0200\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC\r\n--b1\r\n"
         "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "<html><body><p>Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC</p></body></html>\r\n"
         "--b1--\r\n"},
        {"attachment.eml", "From: eve@example.org\r\nTo: ann@contoso.example\r\nSubject: With a file\r\n"
                           "Message-ID: <attachment@example.org>\r\nDate: Sun, 31 Dec 2023 23:59:59 -0500\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\n"
                           "Content-Type: text/plain; charset=us-ascii\r\n\r\nSee the file.\r\n--m1\r\n"
                           "Content-Type: application/octet-stream; name=\"bytes.bin\"\r\n"
                           "Content-Disposition: attachment; filename=\"bytes.bin\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n"
                           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\r\n"
                           "MzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2Rl\r\n"
                           "ZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeY\r\n"
                           "mZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrL\r\n"
                           "zM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+\r\n"
                           "/w==\r\n--m1--\r\n"},
    };
    return messages;
}

// Shared messages of the fixtures, read as they are.
const std::vector<std::string> kSharedMessages = {"comm-central/multipart-message-1.eml",
                                                  "comm-central/11-plaintext-greek.eml",
                                                  "comm-central/base64-with-whitespace.eml"};

class EmlToEwsMail : public ::testing::Test {
protected:
    // Has to come before the other helpers: addMessage writes into the folders made here, and run,
    // createItemBodies and readBack use the server. `config` is the server's JSON, in which a test
    // can script refusals under "answers". On false the caller prints server_->why().
    bool start(const std::string &config = R"({"auth": ["NTLM"]})") {
        for (const char *folder : {"src/Archive", "originals", "seed", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        // The folder of this file is the one run() passes as QP_DATA_DIR. It names the same CA
        // file that readBack() hands to the Python client, so both clients check the server's
        // certificate against one CA.
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kUser, kPassword, config);
        return server_->running();
    }
    // The copy under src is the job's input and the one under originals is what the client script
    // compares with, so the comparison does not lean on the tree the job has worked on.
    void addMessage(const std::string &name, const std::string &text) {
        writeFile(dir_.file("src/Archive/" + name), text);
        writeFile(dir_.file("originals/" + name), text);
    }
    void addGeneratedMessages() {
        for (const auto &[name, text] : generatedMessages())
            addMessage(name, text);
    }
    // Needs a running server, as the port goes into the job file. The source root is src/, so its
    // subfolder becomes the folder Archive on the server, which is the name readBack() asks for.
    // The exit code is handed back unchecked; the tests judge by the requests, the log and the
    // stored items.
    CommandResult run(const std::string &switches = "/LTEXT") {
        // The fields of a section carry no names, so the empty lines have to stay: without one of
        // them, the lines after it would move up a place.
        const std::string job =
            "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir_.file("src/") +
            "\nann\n\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(server_->port()) + "\n" + kUser + "\n" +
            kPassword + "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir_.file("job9.qpd"), job);
        // HOME and the data folder point into the temporary folder, which keeps settings of the
        // account running the tests out of the job.
        const std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        // log() looks for job9/qplog-9.txt, so a change of the job number here has to be made
        // there too.
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file("job9.qpd"), "/JOBNO", "9", "/D", dir_.file("work/"), "/USER", "ann"},
            "", env);
    }
    // Counts sends, not stored items: a refused message and each of its retries have an entry of
    // their own, in the order in which the server got them.
    std::vector<std::string> createItemBodies() const {
        std::vector<std::string> bodies;
        for (const auto &request : server_->requests())
            if (request.operation == "CreateItem")
                bodies.push_back(request.body);
        return bodies;
    }
    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file("job9/qplog-9.txt")))
            text += line + "\n";
        return text;
    }
    // Talks to the server that is still running, so it sees what the job really stored. The script
    // prints "items: N" for the folder. The originals include messages the server refused, so
    // tests with a refused item look at that count and not at the exit code.
    CommandResult readBack() const {
        return runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_mime_check.py", "--url",
                           server_->url(), "--ca", testCa().caFile(), "--user", kUser, "--password", kPassword,
                           "--servers", serversFolder(), "--folder", "Archive", "--originals", dir_.file("originals")});
    }
    // Covers every request the server has recorded up to the call. After readBack() that takes in
    // the Python client's requests as well as those of the job.
    void expectSchemaValid() const {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }

    // Declared before server_ so that it is destroyed after it: the server's seed folder lies in
    // here and has to outlast the server.
    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
};

TEST_F(EmlToEwsMail, StoresEveryMessageOnceAndAClientReadsItsMimeBackEqual) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    addGeneratedMessages();
    // Only the file name is kept, so comm-central/multipart-message-1.eml lands in Archive as
    // multipart-message-1.eml. Names must therefore differ across the shared and the generated
    // messages, or one would overwrite another and the count below would be too high.
    for (const std::string &shared : kSharedMessages)
        addMessage(std::filesystem::path(shared).filename().string(), readFile(fixturesDir() + "/mime/" + shared));
    const std::size_t count = generatedMessages().size() + kSharedMessages.size();

    const CommandResult job = run();
    const std::string jobLog = log();
    const std::vector<std::string> bodies = createItemBodies();
    // Three generated and three shared messages make six. An exact match shows that none was left
    // out and none was sent twice.
    ASSERT_EQ(bodies.size(), count) << job.output << jobLog;
    for (const std::string &body : bodies) {
        // SaveOnly stores the message without sending it. With a sending disposition the server
        // would mail the old messages to their recipients again.
        EXPECT_NE(body.find("MessageDisposition=\"SaveOnly\""), std::string::npos);
        EXPECT_NE(body.find("<t:MimeContent CharacterSet=\"UTF-8\">"), std::string::npos);
        // This property travels as a field of its own beside the MIME content, so it is looked for
        // in the request itself.
        EXPECT_NE(body.find("PropertyTag=\"0x3004\""), std::string::npos);
    }
    EXPECT_EQ(jobLog.find("QP Error"), std::string::npos) << jobLog;
    expectSchemaValid();

    const CommandResult check = readBack();
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_NE(check.output.find("items: " + std::to_string(count)), std::string::npos) << check.output;
}

TEST_F(EmlToEwsMail, ServerRefusalsGiveTheirResults) {
    QP_REQUIRE_FIXTURES();
    // A full mailbox stops the folder at once: the first message is
    // refused, and no second CreateItem follows.
    ASSERT_TRUE(
        start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "codes": ["ErrorQuotaExceeded"]}]})"))
        << server_->why();
    addGeneratedMessages();
    (void)run();
    const std::string jobLog = log();
    // Three messages are waiting, so a retry of the refused one or a go at the next would already
    // make two.
    EXPECT_EQ(createItemBodies().size(), 1u) << jobLog;
    EXPECT_NE(jobLog.find("ErrorQuotaExceeded"), std::string::npos) << jobLog;
    expectSchemaValid();
}

TEST_F(EmlToEwsMail, AnItemRefusedUntilTheRetriesEndFailsAloneAndTheRestAreStored) {
    QP_REQUIRE_FIXTURES();
    // The first message is refused on its first send and its three
    // retries; the others go through.
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "times": 4,
                           "codes": ["ErrorItemSave"]}]})"))
        << server_->why();
    addGeneratedMessages();
    (void)run();
    const std::string jobLog = log();
    // Four sends of the refused message and one for each of the other two: 4 + 3 - 1 = 6.
    EXPECT_EQ(createItemBodies().size(), 4u + generatedMessages().size() - 1) << jobLog;
    EXPECT_NE(jobLog.find("QP Warning: unable to send message, response is: ErrorItemSave"), std::string::npos)
        << jobLog;
    // The refused message must be missing and the other two present, so the client has to find 3 -
    // 1 = 2 items.
    const CommandResult check = readBack();
    EXPECT_NE(check.output.find("items: " + std::to_string(generatedMessages().size() - 1)), std::string::npos)
        << check.output << check.errors;
    expectSchemaValid();
}

TEST_F(EmlToEwsMail, ServerErrorsUntilTheRetriesEndFailTheItem) {
    QP_REQUIRE_FIXTURES();
    // 500 on every post of the first message: the transport's five posts
    // for each of the writer's four sends; then the others go through.
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "times": 20, "status": 500,
                           "fault": "Busy for a moment", "faultcode": "a:ErrorInternalServerError"}]})"))
        << server_->why();
    addGeneratedMessages();
    (void)run();
    const std::string jobLog = log();
    // Five posts for each of four sends are 20, and the two other messages add one each, which
    // makes 22.
    EXPECT_EQ(createItemBodies().size(), 20u + generatedMessages().size() - 1) << jobLog;
    // The warning gives the HTTP status here, where a refusal inside a normal response is reported
    // by its response code, as in the test above. The folder goes on after these failures.
    EXPECT_NE(jobLog.find("QP Warning: unable to send message, gHTTPResponse=500"), std::string::npos) << jobLog;
    const CommandResult check = readBack();
    EXPECT_NE(check.output.find("items: " + std::to_string(generatedMessages().size() - 1)), std::string::npos)
        << check.output << check.errors;
}

// The 40 scripted answers are more than the job could use up even without the limit, since four
// messages with four sends each make 16. The end at 12 is thus the writer's own doing.
TEST_F(EmlToEwsMail, TwelveInternalServerErrorsInARowStopTheFolder) {
    QP_REQUIRE_FIXTURES();
    // Four answers per item: the third item's fourth is the twelfth in a
    // row, and nothing more is sent.
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "times": 40,
                           "codes": ["ErrorInternalServerError"]}]})"))
        << server_->why();
    addGeneratedMessages();
    // The fourth message is what makes the stop visible: with three messages, three times four
    // sends would give 12 even if the writer had no limit. Its name is chosen to sort after the
    // others.
    addMessage("zz-last.eml", "From: z@example.org\r\nSubject: last\r\nMessage-ID: <last@example.org>\r\n"
                              "Date: Fri, 01 Mar 2024 10:00:00 +0000\r\n\r\nlast\r\n");
    (void)run();
    const std::string jobLog = log();
    EXPECT_EQ(createItemBodies().size(), 12u) << jobLog;
    EXPECT_NE(jobLog.find("QP Error: too many internal server errors, aborting migration"), std::string::npos)
        << jobLog;
}

TEST_F(EmlToEwsMail, AConnectionDroppedBeforeTheStoreIsSentAgainAndStoredOnce) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(R"({"auth": ["NTLM"], "answers": [{"operation": "CreateItem", "drop": true}]})"))
        << server_->why();
    addGeneratedMessages();
    (void)run();
    const std::string jobLog = log();
    // The dropped request is posted again (on a new connection, after its
    // logon challenge).
    EXPECT_GE(createItemBodies().size(), generatedMessages().size() + 1) << jobLog;
    // The number of requests cannot show whether the dropped one was stored. The client's count
    // can: a message stored by both posts would make four items in place of three.
    const CommandResult check = readBack();
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors << jobLog;
    EXPECT_NE(check.output.find("items: " + std::to_string(generatedMessages().size())), std::string::npos)
        << check.output;
}

} // namespace
} // namespace qp::test
