// Tests of the zip exports against real tools: archives the engine writes
// must pass `unzip -t` and read back in Python's zipfile; archives made by
// `zip` must be listed and read by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/local_time.h"
#include "engine/log/job_log.h"
#include "platform/file_times.h"
#include "platform/timezone.h"
#include "qp/com_zip.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::test::readFile;
using qp::test::runCommand;
using qp::test::writeFile;
namespace fs = std::filesystem;

// 5 March 2024 09:07:03 UTC; a zip date keeps even seconds.
constexpr std::uint64_t kMarch5 = 133541032230000000ULL;

// Lists an archive with Python's zipfile after checking every entry's CRC:
// one line per entry "name|size|method|date|utf8-flag|sha256 of the data".
const char *const kListArchive = R"(
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad entry: " + bad)
    print("comment|" + z.comment.decode())
    for i in z.infolist():
        data = z.open(i).read()
        print("|".join([i.filename, str(i.file_size), str(i.compress_type),
                        "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time,
                        "utf8" if i.flag_bits & 0x800 else "-",
                        hashlib.sha256(data).hexdigest()[:12]]))
)";

// Python prints twelve hex digits and a newline; the cut drops the newline, so the result can be
// set straight against the last column that kListArchive prints.
std::string sha12(const std::string &path) {
    auto r =
        runCommand({qp::test::python3(), "-c",
                    "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest()[:12])", path});
    return r.output.substr(0, 12);
}

// Runs each test against the process-wide job and time zone: SetUp gives the job a fresh log state
// that writes plain text into the test's own temporary folder, and TearDown undoes both, so that
// no test sees what another one left behind.
class ZipExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zip dates carry no zone, so the dates expected below hold only while local time is UTC.
        // The source is installed before the refresh, here as in TearDown.
        platform::setTimeZoneSource(&utc_);
        refreshLocalZone();
        currentJob().log = LogState();
        currentJob().log.settings.folder = dir_.path();
        currentJob().log.settings.html = false;
    }
    void TearDown() override {
        currentJob().log = LogState();
        // The source is a member of the fixture, so the global pointer to it has to be cleared
        // before the fixture is destroyed.
        platform::setTimeZoneSource(nullptr);
        refreshLocalZone();
    }
    // A file with its last-write time set to kMarch5.
    std::string makeFile(const std::string &name, const std::string &contents) {
        std::string path = dir_.file(name);
        writeFile(path, contents);
        // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile
        // in a function that returns a string.
        EXPECT_TRUE(platform::setFileTimes(path, kMarch5).ok());
        return path;
    }
    std::string listWithPython(const std::string &archive) {
        // A damaged entry makes the script exit with a text on the error stream, so a CRC failure
        // shows up in the exit code and r.errors is the message worth printing.
        auto r = runCommand({qp::test::python3(), "-c", kListArchive, archive});
        EXPECT_EQ(r.exitCode, 0) << r.errors;
        return r.output;
    }

    qp::test::TempDir dir_;
    platform::FixedTimeZoneSource utc_{platform::ZoneRules{}};
};

TEST_F(ZipExportsTest, WrittenArchivesPassUnzipAndPython) {
    // Varied but repeatable bytes: the multiplier scatters the index and the shift picks higher
    // bits, so i = 0 gives 0 and i = 1 gives 187. A lost or shifted block changes the digest.
    std::string binary(100000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string text = makeFile("mail log.txt", "line one\r\nline two\r\n");
    const std::string utf8 = makeFile("Grüße.bin", binary);
    const std::string empty = makeFile("empty", "");
    const std::string archive = dir_.file("out put.zip");

    zipFile zip = nullptr;
    ASSERT_EQ(com_zipOpen(archive.c_str(), QP_ZIP_CREATE, &zip), 0);
    ASSERT_NE(zip, nullptr);
    // With an empty third argument the entry takes the file's own name; the fourth is a folder put
    // before it, so the next call stores "job 7/Grüße.bin".
    com_AddFileToZip(zip, text.c_str(), "", "");
    com_AddFileToZip(zip, utf8.c_str(), "", "job 7");
    com_AddFileToZip(zip, text.c_str(), "renamed.txt", "");
    // The same entry name a second time, with other contents. Both entries must survive, and the
    // listing opens them by entry rather than by name, so each shows its own size and digest.
    com_AddFileToZip(zip, empty.c_str(), "renamed.txt", "");
    // A file that does not exist must add no entry and must not spoil the close that follows.
    com_AddFileToZip(zip, dir_.file("missing.txt").c_str(), "", "");
    EXPECT_EQ(com_zipClose(zip, "support bundle"), 0);

    auto test = runCommand({"unzip", "-t", archive});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;

    // The files were stamped 09:07:03; two-second steps keep 3 / 2 = 1 step, which reads back as
    // second 02.
    const std::string date = "2024-03-05 09:07:02";
    // Compared as a whole, so order and number of entries count too. The first text is 20 bytes
    // (two lines of 8 characters plus CR LF), the empty file is still written with method 8, and
    // only the name with non-ASCII letters carries the UTF-8 flag.
    EXPECT_EQ(listWithPython(archive), "comment|support bundle\n"
                                       "mail log.txt|20|8|" +
                                           date + "|-|" + sha12(text) + "\n" + "job 7/Grüße.bin|100000|8|" + date +
                                           "|utf8|" + sha12(utf8) + "\n" + "renamed.txt|20|8|" + date + "|-|" +
                                           sha12(text) + "\n" + "renamed.txt|0|8|" + date + "|-|" + sha12(empty) +
                                           "\n");
    EXPECT_EQ(readFile(jobLogPath(currentJob().log)), "") << "a missing file is passed over silently";

    // Adding to the existing archive keeps what it held.
    ASSERT_EQ(com_zipOpen(archive.c_str(), QP_ZIP_ADD_IN_ZIP, &zip), 0);
    ASSERT_NE(zip, nullptr);
    com_AddFileToZip(zip, text.c_str(), "added.txt", "");
    EXPECT_EQ(com_zipClose(zip, nullptr), 0);
    std::string listing = listWithPython(archive);
    EXPECT_NE(listing.find("job 7/Grüße.bin|100000"), std::string::npos) << listing;
    EXPECT_NE(listing.find("added.txt|20"), std::string::npos) << listing;
}

TEST_F(ZipExportsTest, ArchivesMadeByZipAreListedAndRead) {
    const std::string folder = dir_.file("in/");
    fs::create_directories(folder + "sub dir");
    // 50003 bytes, far more than one read block below, and repetitive enough that zip is sure to
    // deflate it.
    writeFile(folder + "big.txt", std::string(50000, 'q') + "end");
    writeFile(folder + "sub dir/Ärger.txt", "kurz");
    writeFile(folder + "stored", "kept as it is");
    const std::string archive = dir_.file("made.zip");
    // The first "sh" after the script is $0, so folder and archive arrive as $1 and $2. Changing
    // into the folder keeps the entry names relative. The second zip call appends "stored"
    // uncompressed, which makes it the last entry.
    auto made = runCommand({"sh", "-c", "cd \"$1\" && zip -q -r \"$2\" big.txt 'sub dir' && zip -q -0 \"$2\" stored",
                            "sh", folder, archive});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    unzFile unz = nullptr;
    ASSERT_EQ(com_unzOpen(archive.c_str(), &unz), 0);
    ASSERT_NE(unz, nullptr);
    std::vector<std::string> seen;
    // Both calls return 0 while they stand on an entry; any other value ends the walk, and the
    // check after the loop shows that the end of the list gives -100.
    for (int r = com_unzGoToFirstFile(unz); r == 0; r = com_unzGoToNextFile(unz)) {
        ZipEntryInfo info{};
        char name[256];
        ASSERT_EQ(com_unzGetCurrentFileInfo(unz, &info, name, sizeof name, nullptr, 0, nullptr, 0), 0);
        char nameAlone[256];
        ASSERT_EQ(com_unzGetCurrentFileInfo(unz, nullptr, nameAlone, sizeof nameAlone, nullptr, 0, nullptr, 0), 0)
            << "the name without the entry's fields";
        EXPECT_STREQ(nameAlone, name);
        std::string contents;
        ASSERT_EQ(com_unzOpenCurrentFile(unz), 0);
        char block[1000];
        int n;
        // A read gives the number of bytes placed in the block, without a terminator, so exactly n
        // are appended. Zero is the end of the entry and a negative value an error, which the
        // check after the loop tells apart.
        while ((n = com_unzReadCurrentFile(unz, block, sizeof block)) > 0)
            contents.append(block, static_cast<std::size_t>(n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(com_unzCloseCurrentFile(unz), 0);
        EXPECT_EQ(contents.size(), info.uncompressed_size);
        // "sub dir/" is an entry of its own with no data; there is no file to compare it with,
        // only its size.
        if (std::string(name).back() != '/') {
            EXPECT_EQ(contents, readFile(folder + name)) << name;
        }
        seen.push_back(name);
        if (seen.back() == "big.txt") {
            EXPECT_EQ(info.compression_method, 8u);
        } else if (seen.back() == "stored") {
            EXPECT_EQ(info.compression_method, 0u);
        }
    }
    EXPECT_EQ(com_unzGoToNextFile(unz), -100);
    EXPECT_EQ(com_unzClose(unz), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"big.txt", "sub dir/", "sub dir/Ärger.txt", "stored"}));
}

TEST_F(ZipExportsTest, HandlesAndFailures) {
    EXPECT_EQ(com_unzGoToFirstFile(nullptr), -102);
    EXPECT_EQ(com_unzClose(nullptr), 0);
    // Starts from a non-null value so that the null checks prove the failed open cleared the
    // handle. The return value is 0 even then: callers have to test the handle, not the result.
    unzFile unz = reinterpret_cast<unzFile>(1);
    EXPECT_EQ(com_unzOpen(dir_.file("missing.zip").c_str(), &unz), 0);
    EXPECT_EQ(unz, nullptr);
    writeFile(dir_.file("not a zip.zip"), "plain text, no archive");
    EXPECT_EQ(com_unzOpen(dir_.file("not a zip.zip").c_str(), &unz), 0);
    EXPECT_EQ(unz, nullptr);
    zipFile zip = reinterpret_cast<zipFile>(1);
    EXPECT_EQ(com_zipOpen(dir_.file("no folder/x.zip").c_str(), QP_ZIP_CREATE, &zip), 0);
    EXPECT_EQ(zip, nullptr);
    EXPECT_EQ(com_zipUnzip(dir_.file("missing.zip").c_str()), 0);

    // Walking a valid archive writes nothing.
    const std::string archive = dir_.file("walk.zip");
    const std::string file = makeFile("a.txt", "abc");
    ASSERT_EQ(com_zipOpen(archive.c_str(), QP_ZIP_CREATE, &zip), 0);
    com_AddFileToZip(zip, file.c_str(), "", "f");
    ASSERT_EQ(com_zipClose(zip, nullptr), 0);
    // Counted after the source file and the archive exist, so anything unpacked directly into this
    // folder, such as the entry's folder "f", would raise the number.
    auto before = std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator());
    EXPECT_EQ(com_zipUnzip(archive.c_str()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), before);
}

TEST_F(ZipExportsTest, CrcMismatchIsReportedAtClose) {
    const std::string data(300, 'k');
    const std::string folder = dir_.file("crc/");
    fs::create_directories(folder);
    writeFile(folder + "stored.txt", data);
    const std::string archive = dir_.file("crc.zip");
    // Stored without compression, so the 300 bytes stand unchanged in the archive and can be found
    // by a plain search.
    ASSERT_EQ(runCommand({"sh", "-c", "cd \"$1\" && zip -q -0 \"$2\" stored.txt", "sh", folder, archive}).exitCode, 0);
    std::string bytes = readFile(archive);
    std::size_t at = bytes.find(data);
    ASSERT_NE(at, std::string::npos);
    // Changes one byte inside the data and leaves the length and the recorded CRC as they were, so
    // only the CRC comparison can notice it.
    bytes[at + 100] = 'X';
    writeFile(archive, bytes);

    unzFile unz = nullptr;
    ASSERT_EQ(com_unzOpen(archive.c_str(), &unz), 0);
    ASSERT_EQ(com_unzGoToFirstFile(unz), 0);
    ASSERT_EQ(com_unzOpenCurrentFile(unz), 0);
    char block[512];
    // The entry has to be read to its end first: the CRC is compared at close only when all of the
    // data has been read.
    while (com_unzReadCurrentFile(unz, block, sizeof block) > 0) {
    }
    EXPECT_EQ(com_unzCloseCurrentFile(unz), -105);
    com_unzClose(unz);
}

} // namespace
} // namespace qp::engine
