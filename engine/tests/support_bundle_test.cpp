// Tests of the support bundle (com_EmailLogFiles): the zip of the job's log
// files, read back with Python's zipfile, and the mailto link it opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "engine/log/support_bundle.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "qp/com_log.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::test::runCommand;
using qp::test::writeFile;
namespace fs = std::filesystem;

// Prints one "name|content" line for each zip member in the order of the archive's directory, so
// one string comparison checks names, contents and order together.
const char *const kListNames = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename + "|" + z.read(i).decode())
)";

class SupportBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setFolders(&folders_);
        platform::setProgramStarter(&starter_);
        platform::setSettings(&settings_);
        // The job is shared by the whole process, so its log state is reset before the folder and
        // name of this test are set, and again in TearDown.
        currentJob().log = LogState();
        currentJob().log.settings.folder = logs_.path();
        currentJob().log.settings.name = "qplog-12.html";
    }
    void TearDown() override {
        currentJob().log = LogState();
        // The platform holds plain pointers to members of this fixture, so they must be taken back
        // before the members are destroyed.
        platform::setFolders(nullptr);
        platform::setProgramStarter(nullptr);
        platform::setSettings(nullptr);
    }
    std::string listZip(const std::string &path) {
        auto r = runCommand({qp::test::python3(), "-c", kListNames, path});
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        return r.output;
    }

    // These folders must stay declared above folders_, whose initializer already calls
    // home_.path(); members are built in the order of their declaration.
    qp::test::TempDir home_, jobs_, logs_;
    platform::FixedFolders folders_{"/nonexistent/", "/nonexistent/", "/tmp/", home_.path()};
    // The links the support mail was opened with: the opener's one argument.
    std::vector<std::string> links() const {
        std::vector<std::string> out;
        for (const auto &argv : starter_.started()) {
            // The opener gets the program and one argument. Were the link split at a blank, the
            // count would differ and this check would fail.
            EXPECT_EQ(argv.size(), 2u);
            EXPECT_EQ(argv[0], kBrowser);
            out.push_back(argv.size() > 1 ? argv[1] : std::string());
        }
        return out;
    }

    static constexpr const char *kBrowser = "/opt/qp-test/browser";
    // Names the program that must open the link; links() compares it with the first argument of
    // each start.
    qp::test::ScopedEnv browser_{"QP_BROWSER", kBrowser};
    platform::RecordingProgramStarter starter_;
    platform::MemorySettings settings_;
};

TEST_F(SupportBundleTest, PacksTheJobFilesAndOpensTheMail) {
    // The blanks in the folder and job names are deliberate: they must survive in the zip's name
    // and be escaped in the link.
    const std::string jobFolder = jobs_.file("jobs dir/");
    fs::create_directories(jobFolder + "job 12");
    const std::string jobFile = jobFolder + "job 12.qpd";
    writeFile(jobFile, "job");
    writeFile(logs_.file("qplog-12.html"), "log");
    // The job's own logs lie in a folder named like the job file without its extension. They keep
    // their names in the zip, while response.htm and tcpdump.in from the folder above get the
    // prefix gui_, so the two response.htm files do not collide.
    writeFile(jobFolder + "job 12/qplog-1.html", "job log");
    writeFile(jobFolder + "job 12/response.htm", "job response");
    writeFile(jobFolder + "response.htm", "gui response");
    writeFile(jobFolder + "tcpdump.in", "dump");
    writeFile(jobFolder + "qplog-1.txt", "not a bundle file");
    // "&" and "?" have a meaning of their own inside a mailto link. They must arrive as %26 and
    // %3F, or the subject would end at the "&".
    settings_.set("CustomerName", "Acme & Co?");

    EXPECT_EQ(com_EmailLogFiles(jobFile.c_str()), 0);

    const std::string zip = home_.path() + "Migration_Logfiles_for_job 12.qpd.zip";
    EXPECT_EQ(listZip(zip), "job 12.qpd|job\n"
                            "qplog-12.html|log\n"
                            "qplog-1.html|job log\n"
                            "response.htm|job response\n"
                            "gui_response.htm|gui response\n"
                            "gui_tcpdump.in|dump\n");
    ASSERT_EQ(links().size(), 1u);
    EXPECT_EQ(links()[0], "mailto:support@quorvane.com?subject=Migration%20log%20files%20from%20Acme%20%26%20Co%3F"
                          "&body=IMPORTANT:%20you%20must%20manually%20attach%20this%20file:%0D%0A%0D%0A" +
                              escapeMailtoText(zip) +
                              "%0D%0A%0D%0AEnter%20any%20further%20information%20below:%0D%0A%0D%0A");
    // The escaped path is also used to build the expected link above, so this checks on its own
    // that the blank of "job 12" is really escaped.
    EXPECT_EQ(escapeMailtoText(zip).find(' '), std::string::npos);
}

TEST_F(SupportBundleTest, CustomerFormAndUnwritableFolder) {
    // The job file is only named and never written: the zip then holds just the two logs found
    // beside it. The leading "QPVelda" is left out of the zip's name and the subject, which both
    // say "acme.qpd".
    const std::string jobFile = jobs_.file("QPVeldaacme.qpd");
    writeFile(jobs_.file("Quorvane_Process_Log.txt"), "process");
    writeFile(jobs_.file("Quorvane_Master_Log.txt"), "master");
    settings_.set("CustomerMailDomain", "acme.example");
    settings_.set("SupportMailAddress", "help@example.org");

    EXPECT_EQ(com_EmailLogFiles(jobFile.c_str()), 0);
    EXPECT_EQ(listZip(home_.path() + "Migration_Logfiles_for_acme.qpd.zip"),
              "Quorvane_Process_Log.txt|process\nQuorvane_Master_Log.txt|master\n");
    ASSERT_EQ(links().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a "begins with" test; the body
    // that follows is left to the test above.
    EXPECT_EQ(links()[0].rfind("mailto:help@example.org?subject="
                               "Quorvane%20Porter%20log%20files%20from%20acme.qpd@acme.example&body=",
                               0),
              0u)
        << links()[0];

    // The folder "missing/" is never created, so the zip cannot be written there. The call still
    // returns 0, and the count of links stays at the one from the first call.
    platform::FixedFolders nowhere{"/nonexistent/", "/nonexistent/", "/tmp/", home_.file("missing/")};
    platform::setFolders(&nowhere);
    EXPECT_EQ(com_EmailLogFiles(jobFile.c_str()), 0);
    EXPECT_EQ(links().size(), 1u) << "no zip, no mail";
    // The local object dies at the end of this test, before TearDown runs, so the platform must
    // not keep pointing at it.
    platform::setFolders(&folders_);
}

} // namespace
} // namespace qp::engine
