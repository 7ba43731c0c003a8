// The sign-in tool run as a program from a copy of the program folder that
// holds the viewer stand-in, against the fake Google service: the code file
// it leaves, what it leaves alone, and its exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_google_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

constexpr const char *kClientId = "5873402916728-h7wq2mz9rv4cx6bn1ty8lk3dp5sfga0e.apps.googleusercontent.com";
constexpr const char *kClientSecret = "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";

class OauthdeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("bin"));
        std::filesystem::create_directories(dir_.file("data"));
        std::filesystem::create_directories(dir_.file("home"));
        std::filesystem::create_directories(dir_.file("codes"));
        std::filesystem::create_directories(dir_.file("tmp"));
        std::filesystem::copy_file(binDir() + "/oauthdesk", program());
        std::filesystem::create_symlink(viewerStandInScript(), dir_.file("bin/tfshow"));
    }

    std::string program() const { return dir_.file("bin/oauthdesk"); }
    std::string codeFile() const { return dir_.file("codes/key.txt"); }

    bool startGoogle() {
        if (!testCa().ready()) {
            why_ = testCa().why();
            return false;
        }
        const std::string config = std::string(R"({"client_id": ")") + kClientId + R"(", "client_secret": ")" +
                                   kClientSecret + R"(", "profiles": [{"emailAddress": "ann@example.org",
                                   "messagesTotal": 3, "threadsTotal": 3, "historyId": "17"}]})";
        google_ = std::make_unique<FakeGoogleServer>(config, "");
        if (!google_->running()) {
            why_ = google_->why();
            return false;
        }
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\nGoogleAccountsHost = " +
                                                       google_->host() + "\nGoogleGmailHost = " + google_->host() +
                                                       "\nSignInRedirectUrl = " + google_->redirectUrl() + "\n");
        return true;
    }

    std::map<std::string, std::string> environment(const std::string &signInAs) const {
        // A temporary folder of its own: the viewer's code file is made there.
        return {{"QP_DATA_DIR", dir_.file("data")},     {"HOME", dir_.file("home")},
                {"TMPDIR", dir_.file("tmp")},           {"QP_TEST_SIGNIN_AS", signInAs},
                {"QP_TEST_CA_FILE", testCa().caFile()}, {"QP_TEST_SIGNIN_LOG", dir_.file("viewer.log")}};
    }
    // Runs the tool from the folder "cwd" of the test folder.
    CommandResult run(const std::vector<std::string> &arguments, const std::string &signInAs = "") const {
        std::filesystem::create_directories(dir_.file("cwd"));
        std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir_.file("cwd"), program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, "", environment(signInAs));
    }
    std::string registryText() const {
        CommandResult exported = runCommand({binDir() + "/qpreg", "export"}, "", environment(""));
        return exported.output + exported.errors;
    }

    TempDir dir_;
    std::unique_ptr<FakeGoogleServer> google_;
    std::string why_;
};

// "GENERATE-D318": the viewer stand-in signs in; the key lands in the
// code file, private, and nothing is kept in the registry store.
TEST_F(OauthdeskTest, GoogleWithoutBrowserWritesTheKeyAndKeepsNothing) {
    if (!startGoogle())
        GTEST_SKIP() << "peer not available: " << why_;
    writeFile(codeFile(), "old key\n");
    // The viewer's browser setting is in place, as after any earlier run.
    CommandResult seeded = runCommand({binDir() + "/qpreg", "set",
                                       "HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main\\"
                                       "FeatureControl\\FEATURE_BROWSER_EMULATION",
                                       "tfshow", "--number", "11000"},
                                      "", environment(""));
    ASSERT_EQ(seeded.exitCode, 0) << seeded.errors;
    const std::string before = registryText();
    CommandResult result = run({"ann@example.org", codeFile(), "/d318"}, "ann@example.org");
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors << google_->output();
    const std::string key = readFile(codeFile());
    EXPECT_EQ(key.rfind("1//0fake", 0), 0u) << key;
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(key.find('\n'), key.size() - 1) << "the key and one line end";
    struct stat info {};
    ASSERT_EQ(::stat(codeFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(registryText(), before);
    EXPECT_EQ(readFile(dir_.file("viewer.log")).rfind("/browse\n", 0), 0u) << "the stand-in ran";
}

// A refused sign-in is the engine's 4, and the old code file is gone.
TEST_F(OauthdeskTest, FailedSignInLeavesNoCodeFile) {
    if (!startGoogle())
        GTEST_SKIP() << "peer not available: " << why_;
    writeFile(codeFile(), "old key\n");
    CommandResult result = run({"ann@example.org", "/D318", codeFile()}, "cancel");
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_FALSE(std::filesystem::exists(codeFile()));
    // The sign-in's log is kept in the data folder, not where it was started.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("cwd")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("data/logs/oauthdesk.txt")));
}

// Without an address and a code file no sign-in starts: the code file
// named is not touched.
TEST_F(OauthdeskTest, MissingCodeFileExitsWithOne) {
    writeFile(codeFile(), "old key\n");
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{"ann@example.org"}, {"ann@example.org", "/ews"}, {"/ews"}}) {
        CommandResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.size();
        EXPECT_NE(result.errors.find("an address and a code file are needed"), std::string::npos) << result.errors;
    }
    EXPECT_EQ(readFile(codeFile()), "old key\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("viewer.log")));
}

// The exit code is the engine's result; these flows leave no code file:
// Yahoo's page gives no key, and a Microsoft sign-in without a browser
// (/D318) gets no code.
TEST_F(OauthdeskTest, ExitCodeIsTheEnginesResult) {
    const std::string opener = dir_.file("opener.sh");
    writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir_.file("opened.log") + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    struct Row {
        std::vector<std::string> arguments;
        int exitCode;
        bool pageOpened;
    };
    for (const Row &row : {Row{{"kim@yahoo.example", codeFile(), "/Yahoo"}, 0, true},
                           Row{{"ann@contoso.example", codeFile(), "/EWS", "/D318"}, 5, false}}) {
        std::filesystem::remove(dir_.file("opened.log"));
        writeFile(codeFile(), "old key\n");
        std::map<std::string, std::string> env = environment("");
        env["QP_BROWSER"] = opener;
        env["QP_MESSAGEBOX_ANSWER"] = "No";
        std::vector<std::string> argv = {program()};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        CommandResult result = runCommand(argv, "", env);
        EXPECT_EQ(result.exitCode, row.exitCode) << row.arguments[2] << result.errors;
        EXPECT_FALSE(std::filesystem::exists(codeFile())) << row.arguments[2];
        const std::string opened =
            std::filesystem::exists(dir_.file("opened.log")) ? readFile(dir_.file("opened.log")) : "";
        EXPECT_EQ(opened.rfind("https://api.login.yahoo.com/oauth2/request_auth?client_id=", 0) == 0, row.pageOpened)
            << row.arguments[2] << ": " << opened;
    }
}

// Several blanks between the arguments of a shell command line change
// nothing.
TEST_F(OauthdeskTest, SeveralBlanksBetweenArguments) {
    if (!startGoogle())
        GTEST_SKIP() << "peer not available: " << why_;
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "'" + program() + "'   ann@example.org     '" + codeFile() + "'    /D318"};
    CommandResult result = runCommand(argv, "", environment("ann@example.org"));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(readFile(codeFile()).rfind("1//0fake", 0), 0u);
}

} // namespace
} // namespace qp::test
