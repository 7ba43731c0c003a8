// The mbox folder writer: folder file paths, separator lines, messages
// appended and read back by Python's mailbox module, items that cannot be
// written (no folder file, a file size limit) cut off the file again.
#include "connectors/qpnet/mbox_folder_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "connectors/qpnet/net_state.h"
#include "platform/clock.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/rfc822_parser.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// The name becomes the end of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits or underscores.
struct PathCase {
    const char *name;
    const char *folder;
    const char *extension;
    const char *path; // under the root
};

class MboxFolderPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(MboxFolderPath, FromFolderName) {
    const PathCase &c = GetParam();
    EXPECT_EQ(mboxFolderFilePath("/out/", c.folder, c.extension), std::string("/out/") + c.path);
}

// "^" separates folder levels, and each level above the last becomes a directory ending in ".sbd".
// A full stop at the start of a level is dropped, one further in becomes "_": "..^x/y" therefore
// gives "_.sbd/x_y". An extension gives the same path with or without its own full stop.
INSTANTIATE_TEST_SUITE_P(Names, MboxFolderPath,
                         ::testing::Values(PathCase{"Levels", "Inbox^Work^2024", "", "Inbox.sbd/Work.sbd/2024"},
                                           PathCase{"BadCharacters", "a.b: c", "", "a_b_ c"},
                                           PathCase{"LeadingFullStop", ".hidden", "", "hidden"},
                                           PathCase{"LeadingCaret", "^Inbox", "", "Inbox"},
                                           PathCase{"Extension", "Inbox", "mbox", "Inbox.mbox"},
                                           PathCase{"ExtensionWithDot", "Inbox", ".mbox", "Inbox.mbox"},
                                           PathCase{"ParentLevel", "..^x/y", "", "_.sbd/x_y"},
                                           PathCase{"Cyrillic", "Входящие^Работа", "", "Входящие.sbd/Работа"},
                                           PathCase{"AllReplaced", "*/:<>?\\|\"", "", "________"}),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// 2024-03-01 09:05:07 UTC in FILETIME ticks.
constexpr std::uint64_t kMarch2024 = 133537575070000000ull;

TEST(MboxSeparatorLine, SenderAndUtcDate) {
    EXPECT_EQ(mboxSeparatorLine("From ", "ann@example.org", kMarch2024),
              "From <ann@example.org> Fri Mar 01 09:05:07 2024\r\n");
    // Control characters and colons would break the line or the reader's rule.
    EXPECT_EQ(mboxSeparatorLine("From ", "a\r\nb:c\td@x", kMarch2024), "From <abcd@x> Fri Mar 01 09:05:07 2024\r\n");
}

TEST(MboxSeparatorLine, NoDateGivesTheCurrentTime) {
    platform::ManualClock clock;
    // A date of 0 stands for no date, so the line must show the time of this clock. The real clock
    // is put back before the local one goes out of scope.
    clock.setTicks(kMarch2024);
    platform::setClock(&clock);
    const std::string line = mboxSeparatorLine("From ", "", 0);
    platform::setClock(nullptr);
    EXPECT_EQ(line, "From <> Fri Mar 01 09:05:07 2024\r\n");
}

// An engine job, a writer state rooted in a scratch folder, and records
// parsed from message texts.
class MboxWriter : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = job_.systemDir() + "out/";
        fs::create_directories(root_);
        state_.logon.outputRoot = root_;
        state_.workDir = job_.workDir();
        // Zero-filled, because parse releases the record's contents before the first message has
        // been read into it.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    }
    // Closes the folder file, then releases what the parser attached to the record. The record's
    // own memory is freed later by record_.
    void TearDown() override {
        closeMailWrite(state_);
        com_Deallocate_All(record_.get(), job_.workDir().c_str());
    }

    // Parses `text` into the record and writes it.
    int write(const std::string &text) {
        parse(text);
        return writeMailItem(state_, *record_, "", job_.workDir());
    }
    void parse(const std::string &text) {
        const std::string path = job_.systemDir() + "in.eml";
        test::writeFile(path, text);
        // The record is used for message after message, so the contents of the last one are
        // released before the reset.
        com_Deallocate_All(record_.get(), job_.workDir().c_str());
        com_ResetObject(record_.get());
        std::FILE *file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        toolkit::Parse_RFC822_Msg(file, record_.get(), job_.workDir().c_str(), "", 1);
        std::fclose(file);
    }

    // Subjects and first body lines of the mbox file as Python's mailbox reads them.
    std::string pythonReads(const std::string &path) {
        // For a multipart message the first part is read. The separator is cut at its first space,
        // which leaves the address in angle brackets without the date.
        static const char *kScript = "import mailbox,sys\n"
                                     "for m in mailbox.mbox(sys.argv[1]):\n"
                                     "    b=m.get_payload(decode=True) if not m.is_multipart() else "
                                     "m.get_payload(0).get_payload(decode=True)\n"
                                     "    print(m['subject'],'|',m.get_from().split(' ')[0],'|',"
                                     "b.decode().splitlines()[0])\n";
        const test::CommandResult run = test::runCommand({test::python3(), "-c", kScript, path});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return run.output;
    }

    // The Date header names the same moment as kMarch2024, so separator lines show "Fri Mar 01
    // 09:05:07 2024".
    static std::string message(const std::string &subject, const std::string &body) {
        return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject +
               "\r\nDate: Fri, 01 Mar 2024 09:05:07 +0000\r\n\r\n" + body + "\r\n";
    }

    test::EngineJob job_;
    NetState state_;
    std::string root_;
    // The record comes from calloc, so it must go back through free, not delete.
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
};

// Each run opens and closes the folder anew, and the second must add to the file, not replace it.
// The parent levels get an empty folder file next to their ".sbd" directory.
TEST_F(MboxWriter, ParentLevelsAndTwoRunsAppend) {
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(initMailWrite(state_, "Inbox^Work^2024"), 0);
        EXPECT_EQ(write(message("run " + std::to_string(run), "From here on\r\nline two")), WriteMsgWritten);
        closeMailWrite(state_);
    }
    EXPECT_TRUE(fs::is_regular_file(root_ + "Inbox"));
    EXPECT_TRUE(fs::is_regular_file(root_ + "Inbox.sbd/Work"));
    EXPECT_EQ(fs::file_size(root_ + "Inbox"), 0u);
    EXPECT_TRUE(fs::is_directory(root_ + "Inbox.sbd/Work.sbd"));
    const std::string file = root_ + "Inbox.sbd/Work.sbd/2024";
    EXPECT_EQ(pythonReads(file),
              "run 0 | <ann@example.org> | >From here on\nrun 1 | <ann@example.org> | >From here on\n");
    // rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(test::readFile(file).rfind("From <ann@example.org> Fri Mar 01 09:05:07 2024\r\n", 0), 0u);
}

// A raw copy of the source (/D81) gets the same escape as built bodies, so
// a body line cannot start a false message.
TEST_F(MboxWriter, RawCopyBodyLinesEscaped) {
    // A reference into the toolkit settings: set for the first message only and restored before
    // the second, so one file holds a raw copy followed by a built message.
    int &rawCopy = state_.toolkit.settings.RawMessageCopy;
    const int saved = rawCopy;
    rawCopy = 1;
    ASSERT_EQ(initMailWrite(state_, "Raw"), 0);
    const int result = write(message("raw", "From the start\r\nfrom here"));
    rawCopy = saved;
    EXPECT_EQ(result, WriteMsgWritten);
    EXPECT_EQ(write(message("built", "From x")), WriteMsgWritten);
    closeMailWrite(state_);
    const std::string text = test::readFile(root_ + "Raw");
    // The raw copy carries no header of the builder's; the built message does.
    EXPECT_EQ(text.find(MigratedMarkerHeader), text.rfind(MigratedMarkerHeader)) << text;
    // The lower-case "from here" gets the ">" as well.
    EXPECT_GT(text.find(MigratedMarkerHeader), text.find(">From the start\r\n>from here")) << text;
    EXPECT_EQ(pythonReads(root_ + "Raw"),
              "raw | <ann@example.org> | >From the start\nbuilt | <ann@example.org> | >From x\n");
}

TEST_F(MboxWriter, UnreadableFolderFileFailsItsItems) {
    // A directory in the place of the folder file makes fopen fail with 21, EISDIR on Linux. The
    // failed start returns 1, and items written afterwards report failure.
    fs::create_directories(root_ + "Taken");
    EXPECT_EQ(initMailWrite(state_, "Taken"), 1);
    EXPECT_TRUE(job_.logLineStarting("QP Warning: error 21 on fopen of " + root_ + "Taken").size() > 0);
    EXPECT_EQ(write(message("lost", "x")), WriteMsgItemFailed);
}

TEST_F(MboxWriter, VaultModeWritesNothing) {
    state_.VaultMode = true;
    // Start and write both report success, yet the output root stays empty: not even the parent's
    // folder file or ".sbd" directory is made.
    EXPECT_EQ(initMailWrite(state_, "Inbox^Sub"), 0);
    EXPECT_EQ(write(message("vault", "x")), WriteMsgWritten);
    EXPECT_TRUE(fs::is_empty(root_));
}

// A write past the process's file size limit fails the item alone: the file
// is cut back to where it began and the next item is written.
TEST_F(MboxWriter, FailedWriteLeavesNoPartialMessage) {
    ASSERT_EQ(initMailWrite(state_, "Inbox"), 0);
    ASSERT_EQ(write(message("first", "small")), WriteMsgWritten);
    const std::string file = root_ + "Inbox";
    const auto before = fs::file_size(file);
    const std::string big(20000, 'x');
    // Output still in stdio buffers would be copied into the child by fork and could be written
    // twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write past the limit
        // return an error that the writer can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Leaves 4096 bytes beyond the first message: too few for the body of 20000, but enough
        // for the small second message once the file is cut back.
        rlimit limit{static_cast<rlim_t>(before + 4096), static_cast<rlim_t>(before + 4096)};
        // Parsed before the limit is set, because the limit holds for every file the process
        // writes, and the input file with this body would exceed it too.
        parse(message("too big", big));
        setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit code, one bit per check: 6, for example, means that
        // the file was not cut back (2) and the second message was not written (4).
        int code = 0;
        if (writeMailItem(state_, *record_, "", job_.workDir()) != WriteMsgItemFailed)
            code |= 1;
        if (fs::file_size(file) != before)
            code |= 2;
        if (write(message("second", "small")) != WriteMsgWritten)
            code |= 4;
        // Must come before _exit, which does not flush stdio buffers. _exit also skips the
        // fixture's teardown, which is left to the parent.
        closeMailWrite(state_);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pythonReads(file), "first | <ann@example.org> | small\nsecond | <ann@example.org> | small\n");
}

} // namespace
} // namespace qp::qpnet
