// Written compound files read back by peers nobody here wrote (Python's
// olefile, libgsf's `gsf list` and `gsf cat`), transactions that leave the
// file alone, and a writer killed while it commits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp::com;
using qp::test::CommandResult;
using qp::test::runCommand;

std::string cfbtool() { return qp::test::binDir() + "/cfbtool"; }

// The tools under comparison may list entries in different orders, so listings are compared as
// sorted lines. Duplicates are kept, which means an entry listed twice still makes the comparison
// fail.
std::vector<std::string> sortedLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the Python script that reads `file` through olefile. The exit code and error text go back
// unchecked, so each caller decides whether a failure matters.
CommandResult oracle(const std::string &command, const std::string &file) {
    return runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/compound_file/tests/olefile_oracle.py",
                       command, file});
}

// Takes the low byte of each mt19937 number. The standard fixes that sequence, so the same size
// and seed give the same bytes on every run.
std::string patterned(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// sha1sum prints 40 hex digits and then a file marker. Only the digits are kept, so the result can
// be compared with the hash column of a listing.
std::string sha1(const std::string &bytes) { return runCommand({"sha1sum"}, bytes).output.substr(0, 40); }

// `command -v` is built into the shell, hence the detour through sh.
bool gsfPresent() { return runCommand({"sh", "-c", "command -v gsf"}).exitCode == 0; }

TEST(CfbWritingTest, PeersReadEveryStreamSizeAndNestingInBothSectorSizes) {
    // /dev/null merely gives the script something to open. Only "No module", Python's message for
    // a failed import, counts as absence here, so other complaints about that input do not skip
    // the test.
    if (!gsfPresent() || oracle("sector", "/dev/null").errors.find("No module") != std::string::npos)
        GTEST_SKIP() << "gsf or python3-olefile is absent";
    qp::test::TempDir folder;
    // The sizes 4095, 4096 and 4097 straddle the format's cutoff: streams shorter than 4096 bytes
    // live in the mini stream, the others in sectors of their own. The big stream takes 5860
    // sectors of 512 bytes, whose chain needs 46 allocation-table sectors at 128 entries each.
    const std::vector<std::pair<std::string, std::size_t>> streams = {
        {"empty", 0}, {"one", 1}, {"A/below", 4095}, {"A/B/cutoff", 4096}, {"A/B/C/above", 4097}, {"big", 3000000}};
    // The two empty strings are slots for the subcommand and the sector size, filled in for each
    // pass of the loop over sector sizes.
    std::vector<std::string> args = {
        cfbtool(), "", "--sector", "", "--class", "{11223344-5566-7788-99AA-BBCCDDEEFF00}", "--storage", "A/B/C"};
    // One `--storage A/B/C` must create its parents too, and `many` comes into being only through
    // the paths of its streams. All four show the null class, because `--class` applies to the
    // root.
    std::vector<std::string> expected = {"A\tstorage\t0\t{00000000-0000-0000-0000-000000000000}",
                                         "A/B\tstorage\t0\t{00000000-0000-0000-0000-000000000000}",
                                         "A/B/C\tstorage\t0\t{00000000-0000-0000-0000-000000000000}",
                                         "many\tstorage\t0\t{00000000-0000-0000-0000-000000000000}"};
    unsigned seed = 1;
    for (const auto &[path, size] : streams) {
        // Each stream gets its own seed, so contents swapped between two streams would show up as
        // wrong hashes.
        std::string data = patterned(size, seed++);
        // The seed has already moved on here, so the first stream's data lies in "data2". The
        // names only have to differ from each other.
        std::string dataFile = folder.file("data" + std::to_string(seed));
        qp::test::writeFile(dataFile, data);
        args.insert(args.end(), {"--stream", path + "=" + dataFile});
        expected.push_back(path + "\tstream\t" + std::to_string(size) + "\t" + sha1(data));
    }
    // 300 entries in one storage.
    for (int i = 0; i < 300; ++i) {
        // The texts are 7 to 9 bytes long, so what grows here is the directory: at 128 bytes an
        // entry, 300 entries fill 75 sectors of 512 bytes, and the directory has to chain across
        // them.
        std::string data = "entry " + std::to_string(i);
        std::string dataFile = folder.file("entry" + std::to_string(i));
        qp::test::writeFile(dataFile, data);
        args.insert(args.end(), {"--stream", "many/e" + std::to_string(i) + "=" + dataFile});
        expected.push_back("many/e" + std::to_string(i) + "\tstream\t" + std::to_string(data.size()) + "\t" +
                           sha1(data));
    }
    // Must use the same plain string order as sortedLines, since the two vectors are compared
    // element by element.
    std::sort(expected.begin(), expected.end());
    for (std::string sector : {"512", "4096"}) {
        SCOPED_TRACE(sector);
        std::string file = folder.file("written-" + sector + ".cfb");
        args[1] = "create";
        // Inserting the file at index 2 moves "--sector" to 3 and its value to 4, which is why the
        // next two assignments use those indexes. The erase after the run restores the layout for
        // the second pass.
        args.insert(args.begin() + 2, file);
        args[3] = "--sector";
        args[4] = sector;
        CommandResult made = runCommand(args);
        args.erase(args.begin() + 2);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        CommandResult peer = oracle("list", file);
        ASSERT_EQ(peer.exitCode, 0) << peer.errors;
        EXPECT_EQ(sortedLines(peer.output), expected);
        EXPECT_EQ(oracle("sector", file).output, sector + " {11223344-5566-7788-99AA-BBCCDDEEFF00}\n");
        // The tool's own reader is held to the same list as olefile, so a mistake shared by its
        // writer and reader cannot pass as agreement.
        EXPECT_EQ(sortedLines(runCommand({cfbtool(), "list", file}).output), expected);
        CommandResult listed = runCommand({"gsf", "list", file});
        ASSERT_EQ(listed.exitCode, 0) << listed.errors;
        for (const auto &[path, size] : streams) {
            // The space before the size and the newline after the path anchor the match: " 1 one"
            // cannot be found inside a line whose size merely ends in 1.
            EXPECT_NE(listed.output.find(" " + std::to_string(size) + " " + path + "\n"), std::string::npos) << path;
            CommandResult cat = runCommand({"gsf", "cat", file, path});
            ASSERT_EQ(cat.exitCode, 0) << cat.errors;
            EXPECT_EQ(cat.output.size(), size);
            // Rebuilds the listing line with the hash of the bytes gsf returned. Finding it among
            // the expected lines proves the contents, not just the length.
            EXPECT_EQ(std::find(expected.begin(), expected.end(),
                                path + "\tstream\t" + std::to_string(size) + "\t" + sha1(cat.output)) != expected.end(),
                      true)
                << path;
        }
    }
}

// ASSERT_ macros need a function returning void, so a failed open is recorded with EXPECT_EQ and
// the test goes on with whatever pointer was received.
ComPtr<IStorage> open(const std::string &path, DWORD mode) {
    ComPtr<IStorage> root;
    std::u16string name = Utf8ToWide(path);
    EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, mode, nullptr, 0, reinterpret_cast<IStorage **>(root.receive())),
              S_OK)
        << compoundFileError();
    return root;
}

// STGM_CREATE lets a test write the same name twice, the later stream replacing the earlier one.
// The stream is released on return, before the caller commits or drops the storage. A failed
// ASSERT_ leaves only this helper, not the calling test.
void writeStream(IStorage *storage, const char16_t *name, const std::string &bytes) {
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                    reinterpret_cast<IStream **>(stream.receive())),
              S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(written, bytes.size());
}

TEST(CfbWritingTest, TransactionsLeaveTheFileAloneUntilCommitAndRewriteListsTheSame) {
    qp::test::TempDir folder;
    std::string path = folder.file("doc.cfb");
    std::u16string name = Utf8ToWide(path);
    const DWORD transacted = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
    {
        // The inner block makes every pointer release its object before the file is read back
        // below.
        ComPtr<IStorage> root;
        ASSERT_EQ(
            StgCreateDocfile(name.c_str(), transacted | STGM_CREATE, 0, reinterpret_cast<IStorage **>(root.receive())),
            S_OK);
        writeStream(root.get(), u"first", patterned(5000, 7));
        ComPtr<IStorage> inner;
        ASSERT_EQ(root->CreateStorage(u"inner", transacted, 0, 0, reinterpret_cast<IStorage **>(inner.receive())),
                  S_OK);
        // Gives `inner` a class other than the null one; a storage's line in the listing carries
        // the class in its fourth column.
        ASSERT_EQ(WriteClassStg(inner.get(), CLSID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}), S_OK);
        writeStream(inner.get(), u"second", "small");
        EXPECT_FALSE(std::filesystem::exists(path)); // nothing before Commit
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK) << compoundFileError();
    }
    // Two baselines are kept: the exact bytes, for cases where the file must not be touched, and
    // the listing, for cases where a commit may lay the same contents out anew.
    const std::string committed = qp::test::readFile(path);
    const std::string listing = runCommand({cfbtool(), "list", path}).output;
    ASSERT_FALSE(listing.empty());

    // Changed, then released without Commit; changed, then reverted.
    {
        ComPtr<IStorage> root = open(path, transacted);
        writeStream(root.get(), u"first", "changed");
    }
    EXPECT_EQ(qp::test::readFile(path), committed);
    {
        ComPtr<IStorage> root = open(path, transacted);
        writeStream(root.get(), u"third", "added");
        // Revert discards "third", so the Commit that follows has nothing of it left to write.
        ASSERT_EQ(root->Revert(), S_OK);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(runCommand({cfbtool(), "list", path}).output, listing);

    // Read and written again (nothing changed by hand): lists the same.
    {
        ComPtr<IStorage> root = open(path, transacted);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK) << compoundFileError();
    }
    EXPECT_EQ(runCommand({cfbtool(), "list", path}).output, listing);

    // A direct storage is written when its root goes.
    {
        // Without STGM_TRANSACTED the storage is in direct mode, and no Commit is called. The 5
        // bytes of "added" give the size looked for below.
        ComPtr<IStorage> root = open(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        writeStream(root.get(), u"third", "added");
    }
    EXPECT_NE(runCommand({cfbtool(), "list", path}).output.find("third\tstream\t5\t"), std::string::npos);
    EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message();
}

TEST(CfbWritingTest, AWriterKilledDuringCommitLeavesTheOldOrTheNewFileWhole) {
    qp::test::TempDir folder;
    std::string target = folder.file("target.cfb");
    std::string oldData = folder.file("old"), newData = folder.file("new");
    // The two sizes differ, so a listing alone tells the old contents from the new, and megabytes
    // of data give the kill a chance to land while the writer is busy.
    qp::test::writeFile(oldData, patterned(2000000, 1));
    qp::test::writeFile(newData, patterned(3000000, 2));
    ASSERT_EQ(runCommand({cfbtool(), "create", target, "--stream", "s=" + oldData}).exitCode, 0);
    const std::string oldListing = runCommand({cfbtool(), "list", target}).output;
    std::string newListing;
    int killedEarly = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // Reached only in the child. If execl fails, _exit ends the child at once, without running
        // the test program's exit handlers or flushing its copied output buffers a second time.
        if (child == 0) {
            std::string program = cfbtool(), stream = "s=" + newData;
            execl(program.c_str(), program.c_str(), "create", target.c_str(), "--stream", stream.c_str(), nullptr);
            _exit(127);
        }
        // The delays run from 0 to 44 ms in steps of 4, so the kill falls at different stages of
        // the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 4));
        // A child that has already finished stays a zombie until waitpid, so its number cannot
        // have been reused and the signal does no harm.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // True only when the signal ended the child. One that finished first exited normally and
        // is not counted.
        if (WIFSIGNALED(status))
            ++killedEarly;
        // The list must succeed after every kill, whichever contents the target holds.
        CommandResult listed = runCommand({cfbtool(), "list", target});
        ASSERT_EQ(listed.exitCode, 0) << listed.errors;
        // The target is never set back to the old data inside the loop, so once a write gets
        // through, later attempts start from the new file. The first new listing seen becomes the
        // reference for those attempts.
        if (listed.output != oldListing) {
            if (newListing.empty())
                newListing = runCommand({cfbtool(), "list", target}).output;
            EXPECT_EQ(listed.output, newListing);
            EXPECT_NE(listed.output.find("\t3000000\t"), std::string::npos);
        }
    }
    // If every child had finished before its signal, the loop would have shown nothing about
    // interrupted writes.
    EXPECT_GT(killedEarly, 0);
    // Leftover temporary files do not hinder the next write.
    ASSERT_EQ(runCommand({cfbtool(), "create", target, "--stream", "s=" + oldData}).exitCode, 0);
    EXPECT_EQ(runCommand({cfbtool(), "list", target}).output, oldListing);
}

} // namespace
