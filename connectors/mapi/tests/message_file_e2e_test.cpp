// The .msg writer on stand-in stores: a writer killed at any moment leaves
// the file whole or absent; the file's class and sector size as olefile and olecfinfo show them
// (/ODF); /D174's exclusions; and failed steps that leave no file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connectors/mapi/message_file_export.h"
#include "connectors/mapi/switches.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

// The files of a folder, sorted.
std::vector<std::string> filesIn(const std::string &folder) {
    // directory_iterator gives entries in no fixed order, so the names are sorted to be
    // comparable.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

qp::test::CommandResult python(const std::vector<std::string> &arguments) {
    std::vector<std::string> command{qp::test::python3()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return qp::test::runCommand(command);
}

// The root's class and the sector size of a written file.
struct FileFacts {
    // Both are the tools' printed text, not parsed values. `sectorSize` stays empty if the label
    // is not in the output, which then fails the comparison in the test.
    std::string clsid;
    std::string sectorSize;
};
FileFacts factsOf(const std::string &path) {
    FileFacts facts;
    auto clsid = python({"-c", "import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).root.clsid)", path});
    EXPECT_EQ(clsid.exitCode, 0) << clsid.errors;
    // Cuts the line end that print adds.
    facts.clsid = clsid.output.substr(0, clsid.output.find('\n'));
    auto info = qp::test::runCommand({"olecfinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.errors;
    const std::size_t at = info.output.find("Sector size");
    if (at != std::string::npos) {
        const std::size_t colon = info.output.find(':', at);
        const std::size_t end = info.output.find('\n', colon);
        // Skips the colon and the blank after it: for ": 512" and a line end, the text starts two
        // past the colon and is 5 - 2 = 3 characters long.
        facts.sectorSize = info.output.substr(colon + 2, end - colon - 2);
    }
    return facts;
}

// A store with one message of `props`, `recipients` recipients and
// `members` (further members of the message's description, each with a
// leading comma).
std::string oneMessageStore(MapiWorld &world, const std::string &props, int recipients = 1,
                            const std::string &members = "") {
    // `props` and `members` are put into the JSON as they are, so the caller must pass valid,
    // escaped members. The comma goes before each recipient but the first; with 0 recipients the
    // list is empty.
    std::string recipientList;
    for (int i = 0; i < recipients; ++i)
        recipientList += std::string(i ? ", " : "") + "{\"props\": {\"0x3001001F\": \"R" + std::to_string(i) +
                         "\", \"0x39FE001F\": \"r" + std::to_string(i) + "@example.com\", \"0x0C150003\": 1}}";
    return world.store("one.mst", "{\"folders\": [{\"path\": \"Inbox\", \"messages\": [{\"props\": {" + props +
                                      "}, \"recipients\": [" + recipientList + "]" + members + "}]}]}");
}

TEST(QpexhMessageFile, ClassAndSectorSizeFollowOdf) {
    MapiWorld world;
    const std::string storePath = oneMessageStore(world, "\"0x0037001F\": \"Sectors\"", 3);
    struct Case {
        const char *parameters;
        std::string sectorSize;
    };
    // Of the values tried only 3 gives the large sectors; 4 gives the same 512 bytes as no switch.
    // The class must be the same in all cases.
    for (const Case &c : {Case{"", "512"}, Case{"/ODF^3", "4096"}, Case{"/ODF^4", "512"}}) {
        SCOPED_TRACE(c.parameters);
        ConnectorRun run(c.parameters);
        // Turns the job's parameters into the state's switches, so it has to run before the writer
        // looks at them.
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        ItemRecord record(run.job.workDir());
        // Matches the three recipients put into the store above.
        record.record->Fields.RecipientCount = 3;
        qp::test::TempDir out;
        const std::string written = out.file("m.msg");
        ASSERT_TRUE(writeMessageFile(run.state, store.message(0).get(), written, *record.record)) << run.logText();
        const FileFacts facts = factsOf(written);
        EXPECT_EQ(facts.clsid, "00020D0B-0000-0000-C000-000000000046");
        EXPECT_EQ(facts.sectorSize, c.sectorSize);
        // The written file is the only one in the folder, so no temporary file is left beside it.
        EXPECT_EQ(filesIn(out.path()), std::vector<std::string>{"m.msg"});
    }
}

// Runs the same message with and without the switch. The write succeeds both times; only the
// warning differs, and the subject has to survive in both files.
TEST(QpexhMessageFile, D174LeavesOutUnnamedProperties) {
    MapiWorld world;
    const std::string storePath = oneMessageStore(world, "\"0x0037001F\": \"Unnamed\"");
    for (bool d174 : {false, true}) {
        SCOPED_TRACE(d174);
        ConnectorRun run(d174 ? "/D174" : "");
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        auto item = store.message(0);
        ASSERT_TRUE(item);
        // Two properties of named-property ids that no name was ever made for.
        mapi::SPropValue unnamed[2]{};
        // The low half of a tag is the value's type and decides which union member is read: 0x001E
        // is an 8-bit string, so lpszA is set, and 0x0003 is a 32-bit integer, so l is set.
        unnamed[0].ulPropTag = 0x8123001E;
        unnamed[0].Value.lpszA = const_cast<char *>("lost");
        unnamed[1].ulPropTag = 0x81240003;
        unnamed[1].Value.l = 7;
        ASSERT_EQ(item->SetProps(2, unnamed, nullptr), com::S_OK);
        ItemRecord record(run.job.workDir());
        qp::test::TempDir out;
        const std::string written = out.file("m.msg");
        EXPECT_TRUE(writeMessageFile(run.state, item.get(), written, *record.record)) << run.logText();
        // Compared with the flag itself: the warning must appear with /D174 and must not appear
        // without it.
        EXPECT_EQ(run.job.logHas("QP Warning: 2 unsupported properties excluded from .msg file"), d174)
            << run.logText();
        auto subject = python({"-c",
                               "import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                               "print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le').rstrip(chr(0)))",
                               written});
        EXPECT_EQ(subject.output, "Unnamed\n") << subject.errors;
    }
}

// Each case breaks another step of the write. The writer must return false, log the step once and
// leave the output folder empty.
TEST(QpexhMessageFile, FailedStepsLeaveNoFile) {
    MapiWorld world;
    const std::string storePath = oneMessageStore(world, "\"0x0037001F\": \"Fails\"");
    struct Case {
        const char *name;
        std::function<std::string()> rules;
        std::string logLine;
        bool inMissingFolder = false;
    };
    // The numbers are the result codes as unsigned decimals: E_FAIL, 0x80004005, is 2147500037,
    // and MAPI_E_STORE_FULL, 0x8004060C, is 2147747340. For the missing folder only the start of
    // the line is compared, so the code there is free.
    const Case cases[] = {
        {"OpenIMsgOnIStg", [] { return std::string("fail OpenIMsgOnIStg E_FAIL always\n"); },
         "QP Warning: OpenIMsgOnIStg: 2147500037"},
        {"SaveChanges", [] { return std::string("fail SaveChanges MAPI_E_STORE_FULL always\n"); },
         "QP Warning: SaveChanges: 2147747340"},
        {"NoFolder", [] { return std::string(); }, "QP Warning: Commit: ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorRun run;
        StoreMessages store(run.state, storePath);
        auto item = store.message(0);
        ItemRecord record(run.job.workDir());
        qp::test::TempDir out;
        const std::string written = c.inMissingFolder ? out.file("missing/m.msg") : out.file("m.msg");
        {
            // Made after the store and the item were opened, so that the failures hit the writer
            // and not the preparation. The scope ends the rules right after the write.
            ControlRules rules(world, c.rules());
            EXPECT_FALSE(writeMessageFile(run.state, item.get(), written, *record.record));
        }
        EXPECT_EQ(run.logLinesStarting(c.logLine).size(), 1u) << run.logText();
        // In the missing folder case this also shows that the writer did not create the folder.
        EXPECT_TRUE(filesIn(out.path()).empty());
    }
}

// One undisturbed write is timed first; then ten writers are killed at moments spread over that
// time. After each kill the file may be missing, but if it exists it must be readable to its end.
TEST(QpexhMessageFile, KilledWriterLeavesTheFileWholeOrAbsent) {
    MapiWorld world;
    // A message with an attachment of 3 MB, so that writing takes a while.
    std::string data;
    // Each "QUJD" is base64 for three bytes. The loop runs 786432 times, which makes 3145728
    // characters of text and 2359296 bytes of attachment.
    for (int i = 0; i < 3 * 1024 * 1024 / 4; ++i)
        data += "QUJD";
    const std::string storePath = oneMessageStore(
        world, "\"0x0037001F\": \"Killed\"", 1,
        ", \"attachments\": [{\"props\": {\"0x37050003\": 1, \"0x3707001F\": \"big.bin\"}, \"data\": \"" + data +
            "\"}]");
    ConnectorRun run;
    StoreMessages store(run.state, storePath);
    auto item = store.message(0);
    ItemRecord record(run.job.workDir());
    qp::test::TempDir out;
    // How long one whole write takes, in a child as the killed ones run.
    const auto writeInChild = [&](const std::string &written) {
        // Empties the output buffers before the fork, so the child does not start with a copy of
        // text that the parent will also print.
        std::fflush(nullptr);
        const pid_t child = fork();
        // _exit ends the child without the parent's destructors, which would otherwise clean up
        // the folders and session the parent still uses.
        if (child == 0)
            _exit(writeMessageFile(run.state, item.get(), written, *record.record) ? 0 : 1);
        return child;
    };
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(writeInChild(out.file("whole.msg")), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(fs::exists(out.file("whole.msg")));
    int whole = 0, absent = 0;
    for (int round = 0; round < 10; ++round) {
        const std::string written = out.file("m" + std::to_string(round) + ".msg");
        const pid_t child = writeInChild(written);
        // Round 0 is killed at once and round 7 after one full measured time; rounds 8 and 9 wait
        // 8/7 and 9/7 of it, so that finished files are likely to be seen too.
        std::this_thread::sleep_for(took * round / 7); // the last ones after the write
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up. A child that has
        // already finished is still there to be signalled until waitpid collects it.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        if (!fs::exists(written)) {
            ++absent;
            continue;
        }
        auto read = python({"-c",
                            "import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                            "print(o.openstream('__substg1.0_0037001F').read().decode('utf-16-le').rstrip(chr(0)), "
                            "len(o.openstream('__attach_version1.0_#00000000/__substg1.0_37010102').read()))",
                            written});
        // Subject and attachment are both read back in full; the expected length is 3145728 / 4 *
        // 3 = 2359296. A file cut short would fail to open or give another number.
        EXPECT_EQ(read.output, "Killed " + std::to_string(3 * 1024 * 1024 / 4 * 3) + "\n") << read.errors;
        ++whole;
    }
    std::printf("killed writers: %d files whole, %d absent\n", whole, absent);
    // How the ten split depends on timing, so only the sum is checked and the split is printed.
    EXPECT_EQ(whole + absent, 10);
}

} // namespace
} // namespace qp::exh::test
