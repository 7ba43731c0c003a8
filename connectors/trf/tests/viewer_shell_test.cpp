// The viewer's file operations: which program tfshow_Shell starts with which
// argument vector (under a recording starter, so nothing runs), and the
// results of tfshow_fcopy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/trf/session.h"
#include "connectors/trf/viewer_shell.h"
#include "platform/process.h"
#include "tests/support/engine_job.h"

namespace qp::trf {
namespace {

// Reaches the code under test through QP_BROWSER; a case that does not expect tfshow expects this
// exact string as the started program.
constexpr const char *kOpener = "/opt/viewer/open-it";

// Records what would start; refuses the viewer program when told to, as
// the system starter does when tfshow is not installed.
class Starter : public platform::RecordingProgramStarter {
public:
    bool refuseViewer = false;
    // A refused start returns before the base class records it, so started() holds only the starts
    // that went through. That is why the ViewerMissing case still sees a single entry, the opener.
    Result<pid_t> startDetached(const std::vector<std::string> &argv) override {
        // Only the last path component is compared, because the viewer's folder is a temporary one
        // with a different name in each run.
        if (refuseViewer && !argv.empty() && std::filesystem::path(argv[0]).filename() == "tfshow")
            return Result<pid_t>::failure("No such file or directory", ENOENT);
        return RecordingProgramStarter::startDetached(argv);
    }
};

struct ShellCase {
    const char *name;
    const char *path;
    // oldShell is copied into the session's switches; viewerMissing makes the starter refuse
    // tfshow.
    bool oldShell, viewerMissing;
    bool viewer; // started tfshow, else the opener
    // The log text expected before the quoted viewer command; nullptr means that no line starting
    // with "QP Warning:" may be logged.
    const char *warning;
};

// Found by gtest through argument-dependent lookup, so a failing case shows its name instead of
// the raw bytes of the struct.
void PrintTo(const ShellCase &c, std::ostream *out) { *out << c.name; }

class ViewerShell : public ::testing::TestWithParam<ShellCase> {
protected:
    // The starter is installed by address, so TearDown has to clear it while the fixture's members
    // still exist; otherwise later code could reach a destroyed object.
    void SetUp() override { platform::setProgramStarter(&starter); }
    void TearDown() override { platform::setProgramStarter(nullptr); }

    qp::test::TempDir programFolder;
    // Initialised from programFolder.path(), so it must stay declared after programFolder.
    qp::test::EngineJob job{"", programFolder.path()};
    qp::test::ScopedEnv browser{"QP_BROWSER", kOpener};
    Starter starter;
    SessionState state;
};

TEST_P(ViewerShell, StartsOneProgramWithThePathAsOneArgument) {
    const ShellCase &c = GetParam();
    state.switches.oldShell = c.oldShell;
    starter.refuseViewer = c.viewerMissing;
    // The result is 0 in every case, also when tfshow is refused and the opener takes over; only
    // the log tells the two apart.
    EXPECT_EQ(tfshowShell(state, c.path), 0);
    // No separator is added, so this relies on TempDir::path() ending in a slash.
    const std::string program = c.viewer ? programFolder.path() + "tfshow" : kOpener;
    // Comparing the whole list checks three things at once: one program was started, it got one
    // argument, and blanks, quotes and shell characters in the path arrived unsplit and unescaped.
    EXPECT_EQ(starter.started(), (std::vector<std::vector<std::string>>{{program, c.path}}));
    // For ViewerMissing the log must hold the warning, then the program folder with "tfshow", then
    // "/data/archive.trf" in double quotes. The quotes belong to the log text only; the argument
    // vector has none.
    if (c.warning)
        EXPECT_TRUE(job.logHas(std::string(c.warning) + programFolder.path() + "tfshow \"" + c.path + "\""));
    else
        EXPECT_EQ(job.logLineStarting("QP Warning:"), "");
}

const ShellCase kShellCases[] = {
    {"TransportFile", "/data/archive.trf", false, false, true, nullptr},
    {"TransportFileAnyCase", "/data/ARCHIVE.Trf", false, false, true, nullptr},
    {"OtherFile", "/data/work/report.pdf", false, false, false, nullptr},
    {"NameOnlyEndsLikeTrf", "/data/archive.trf.pdf", false, false, false, nullptr},
    {"OldShell", "/data/archive.trf", true, false, false, nullptr},
    {"BlanksAndQuotes", "/data/my \"old\" mail's; $(rm -rf x) `y`.trf", false, false, true, nullptr},
    {"BlanksAndQuotesToTheOpener", "/data/a b \"c\" 'd'.pdf", false, false, false, nullptr},
    {"ViewerMissing", "/data/archive.trf", false, true, false, "QP Warning: tfshow_Shell: CreateProcessFailed: "},
};
// The case name becomes part of the gtest name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Paths, ViewerShell, ::testing::ValuesIn(kShellCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ViewerShellWithoutOpener, WarnsAndStartsNothing) {
    qp::test::EngineJob job;
    qp::test::TempDir emptyPath;
    qp::test::ScopedEnv browser("QP_BROWSER", "");
    // PATH names a folder with nothing in it, so a search through PATH finds no opener, whatever
    // the machine has installed.
    qp::test::ScopedEnv path("PATH", emptyPath.path());
    platform::RecordingProgramStarter starter;
    platform::setProgramStarter(&starter);
    SessionState state;
    // Still 0 although nothing starts: the caller gets no failure code, only the warning in the
    // log.
    EXPECT_EQ(tfshowShell(state, "/data/report.pdf"), 0);
    EXPECT_TRUE(job.logHas("QP Warning: tfshow_Shell: FindExecutable failed: 2"));
    // With oldShell set, a .trf path goes to the opener as well and so meets the same missing
    // program.
    state.switches.oldShell = true;
    EXPECT_EQ(tfshowShell(state, "/data/archive.trf"), 0);
    EXPECT_NE(job.logLineStarting("QP Warning: tfshow_Shell: cannot open /data/archive.trf: no program opens files"),
              "");
    EXPECT_TRUE(starter.started().empty());
    // There is no fixture to do this, and the starter is a local that dies at the end of the test.
    // The checks above are EXPECTs, so a failing one still gets here.
    platform::setProgramStarter(nullptr);
}

TEST(ViewerFileCopy, ResultsAndBytes) {
    qp::test::EngineJob job;
    qp::test::TempDir folder;
    std::string data;
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero
    // included; a copy that treats the data as text would not match.
    for (int i = 0; i < 200000; ++i)
        data += static_cast<char>(i * 7 % 256);
    const std::string source = folder.file("source.bin"), copy = folder.file("copy.bin");
    qp::test::writeFile(source, data);
    // The old content is 100,000 bytes longer than the source, so a copy that did not truncate
    // would leave a tail of 'o'.
    qp::test::writeFile(copy, std::string(300000, 'o')); // replaced, not merged

    EXPECT_EQ(tfshowCopy(source, copy), 0);
    EXPECT_EQ(qp::test::readFile(copy), data);
    // -1 stands for trouble with the source, -2 below for trouble with the destination.
    EXPECT_EQ(tfshowCopy(folder.file("missing.bin"), folder.file("new.bin")), -1);
    EXPECT_FALSE(std::filesystem::exists(folder.file("new.bin"))) << "nothing is created without a source";
    EXPECT_EQ(tfshowCopy(folder.path(), folder.file("new.bin")), -1) << "a folder reads as nothing";
    EXPECT_EQ(tfshowCopy(source, folder.file("no such folder/copy.bin")), -2);
    EXPECT_EQ(tfshowCopy(source, folder.path()), -2);
    // Opening the destination with truncation before reading would empty the source here, while
    // the result could still be 0.
    EXPECT_EQ(tfshowCopy(source, source), 0);
    EXPECT_EQ(qp::test::readFile(source), data) << "a copy onto itself keeps the data";
    // On Linux /dev/full opens normally and fails each write with ENOSPC, so the error appears
    // only after both files are open, possibly as late as the flush.
    EXPECT_EQ(tfshowCopy(source, "/dev/full"), -2) << "a write that fails is no copy";
}

} // namespace
} // namespace qp::trf
