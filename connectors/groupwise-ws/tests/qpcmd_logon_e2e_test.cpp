// A logon test through qpcmd (/LOGON) from the fake GroupWise server, as a
// user would run it: tag GWS, the server's address as the server name. A
// good password logs on; a wrong one fails with GroupWise's code. Neither
// the job log nor qpcmd's output holds the password, its scrambled form or
// the session string.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace {

// The characters < & > have to be escaped inside an XML request body, so a good logon also shows
// that the password survives that. The same text is seeded in users.json in the test below, and
// the two must be changed together.
const char *const kPassword = "qpcmd-Secret<&>";

struct QpcmdRun {
    qp::test::CommandResult result;
    std::string log;
};

// Both calls use job number 1, and so the same job file and log path. The password goes into all
// four source sections.
QpcmdRun runLogonTest(const qp::test::TempDir &dir, const qp::test::FakeGroupwiseServer &server,
                      const std::string &password) {
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    // Without this, lines from the good run could still be in the log when the wrong password's
    // run is checked for having no "Logged on" line.
    std::filesystem::remove_all(dir.file("job1"));
    qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
    std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n";
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nGWS\n" + server.base() + "\nann\n" + password + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    QpcmdRun run;
    run.result = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/"), "/LOGON"},
        "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    for (const std::string &line : qp::test::readLogLines(dir.file("job1/qplog-1.txt")))
        run.log += line + "\n";
    return run;
}

// encrypt2 works in place, so the text is copied into a zeroed buffer of twice its length plus
// two: 15 characters get 32 bytes. The result is read up to its first NUL and copied into the
// returned string before the buffer goes away.
std::string scrambled(const std::string &text) {
    std::vector<char> buffer(text.size() * 2 + 2, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    (void)encrypt2(1, buffer.data());
    return buffer.data();
}

TEST(GwsQpcmd, LogonTestWithAGoodAndAWrongPassword) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("users.json"),
                        std::string(R"({"users": [{"name": "ann", "password": "qpcmd-Secret<&>",)") +
                            R"( "email": "ann@example.org", "displayName": "Ann Lee"}]})");
    qp::test::FakeGroupwiseServer server(dir.path());
    QP_REQUIRE_PEER(server);

    const QpcmdRun good = runLogonTest(dir, server, kPassword);
    // A good logon test is expected to exit with 2, not 0.
    EXPECT_EQ(good.result.exitCode, 2) << good.result.output << good.result.errors << good.log;
    EXPECT_NE(good.log.find("Logged on to GroupWise version 8.0.2 (8), for user: Ann Lee <ann@example.org>"),
              std::string::npos)
        << good.log;
    // Sessions are taken from the request bodies; a request without the element is skipped.
    // "<session>" is 9 characters long, so the value of "<session>abc</session>" starts at 9 and
    // runs 12 - 0 - 9 = 3 characters.
    std::vector<std::string> sessions;
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation;
        const std::size_t at = request.body.find("<session>");
        if (at != std::string::npos)
            sessions.push_back(request.body.substr(at + 9, request.body.find("</session>") - at - 9));
    }
    // With no session collected, the search for leaked sessions at the end would pass without
    // checking anything.
    ASSERT_FALSE(sessions.empty());
    // This has to come before the second run, which adds its own requests to the same server's
    // list.
    EXPECT_EQ(server.requests().back().operation, "logoutRequest");

    const QpcmdRun wrong = runLogonTest(dir, server, "not-the-password");
    EXPECT_NE(wrong.log.find("QP Error: login error 53273, description: Invalid password"), std::string::npos)
        << wrong.log;
    EXPECT_EQ(wrong.log.find("Logged on to GroupWise"), std::string::npos);

    // Both runs are searched for both passwords, since the two share one work folder and job
    // number.
    for (const QpcmdRun *run : {&good, &wrong}) {
        for (const std::string &text : {run->log, run->result.output, run->result.errors}) {
            for (const std::string &secret :
                 {std::string(kPassword), scrambled(kPassword), std::string("not-the-password")})
                EXPECT_EQ(text.find(secret), std::string::npos) << secret;
            for (const std::string &session : sessions)
                EXPECT_EQ(text.find(session), std::string::npos) << session;
        }
    }
}

} // namespace
