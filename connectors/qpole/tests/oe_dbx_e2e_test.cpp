// Whole jobs through qpcmd from an Outlook Express 5 .dbx store (source
// "OE" with /OED, target the recording writer "TESTREC"): the items equal
// the messages that undbx, a third-party extractor, takes out of the same
// file, as Python's email module reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// One line per message file: subject, sender address, date (UTC), and
// "name=sha1" of each part with a file name, joined by ",".
const char *kPythonReading = R"(
import email, email.header, email.utils, hashlib, re, sys, datetime
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        raw = f.read()
    msg = email.message_from_bytes(raw)
    subject = str(email.header.make_header(email.header.decode_header(msg.get('subject', ''))))
    sender = email.utils.parseaddr(msg.get('from', ''))[1]
    date = ''
    if msg.get('date'):
        d = email.utils.parsedate_to_datetime(msg['date']).astimezone(datetime.timezone.utc)
        date = d.strftime('%Y-%m-%d %H:%M:%S')
    parts = []
    stack = [(msg, None)]
    while stack:
        p, boundary = stack.pop(0)
        if p.get_content_type() == 'message/rfc822' and p is not msg:
            # An attached message is kept as its part's bytes, named
            # Message.eml: the bytes between the part's header and the line
            # end before the next delimiter.
            at = raw.find(b'message/rfc822')
            start = raw.find(b'\r\n\r\n', at) + 4
            end = raw.find(b'\r\n--' + boundary.encode(), start)
            parts.append('Message.eml=' + hashlib.sha1(raw[start:end]).hexdigest())
            continue
        if p.is_multipart():
            stack = [(c, p.get_boundary()) for c in p.get_payload()] + stack
            continue
        if p.get_filename():
            parts.append(p.get_filename() + '=' + hashlib.sha1(p.get_payload(decode=True) or b'').hexdigest())
    print('\t'.join([subject, sender, date, ','.join(sorted(parts))]))
)";

// Builds the same tab-separated line for a recorded item that kPythonReading prints for a message
// file: subject, sender, date, then the attachments as "name=sha1". The tests compare the two as
// plain strings, so a change to the columns or separators on one side needs the same change on the
// other.
std::string recordedLine(const qp::testconnector::RecordedItem &item) {
    std::vector<std::string> parts;
    for (const auto &part : item.parts) {
        const std::string kind = qp::testconnector::attribute(part, "kind").value_or("");
        const std::string sha1 = qp::testconnector::attribute(part, "sha1").value_or("");
        // Text and HTML bodies are left out, as the script lists only parts that carry a file
        // name. An item without attachments ends in an empty fourth column, with its tab still
        // there.
        if (kind == "Attachment")
            parts.push_back(qp::testconnector::attribute(part, "name").value_or("") + "=" + sha1);
    }
    // The script sorts its parts too, so the order of attachments within a message is not
    // compared. Sorting by bytes agrees with Python's sorting by code point for UTF-8 names.
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const std::string &part : parts)
        joined += (joined.empty() ? "" : ",") + part;
    return item.field("Subject") + "\t" + item.field("SenderAddress") + "\t" + item.field("MessageDate") + "\t" +
           joined;
}

// The line end after the last line adds no empty entry: "a\nb\n" gives two lines and an empty text
// none. The number of entries can therefore be compared with the number of messages.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Source and target have blocks of the same shape, connector name first and path second, and the
// position of each line counts. Empty `switches` still leave their line under [SwitchData]. The
// callers pass both paths with a trailing slash.
std::string jobFile(const std::string &switches, const std::string &source, const std::string &target) {
    return "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOE\n" + source +
           "\nann\npw\n\n0\n[EmailTo]\nTESTREC\n" + target +
           "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
}

// Runs the job as number `number`; with `crashAt`, qpcmd is killed at that
// crash point (tests/resume/crash_points.cpp).
qp::test::CommandResult runJob(qp::test::TempDir &dir, const std::string &jobText, int number = 5,
                               const char *crashAt = nullptr) {
    // The number names the job file and goes to /JOBNO as well, so two runs in one `dir` keep
    // separate job files while sharing the data, home and work directories.
    const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
    qp::test::writeFile(job, jobText);
    // The time zone is fixed because recorded dates are compared as text with the script's, which
    // are converted to UTC. The machine's own zone must not matter.
    std::map<std::string, std::string> env{
        {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC"}};
    if (crashAt) {
        // Both variables are set just for a run that is to be killed; other runs start without the
        // preloaded library.
        env["QP_CRASH_AT"] = crashAt;
        env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
        // AddressSanitizer stops a program at start when another library is loaded ahead of its
        // runtime, as a preloaded one is. The added option turns that check off and keeps options
        // already set: "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
        const char *asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    }
    return qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "", env);
}

TEST(QpcmdOeDbx, ItemsAsUndbxAndPythonsEmailReadThem) {
    QP_REQUIRE_FIXTURES();
    if (!fs::exists("/usr/bin/undbx"))
        GTEST_SKIP() << "undbx is not installed (scripts/setup installs it)";
    qp::test::TempDir dir;
    fs::create_directories(dir.file("store"));
    fs::create_directories(dir.file("target"));
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("undbx"));
    const std::string fixture = qp::test::fixturesDir() + "/oe-dbx/test_OutlookDBX.dbx";
    // The job gets a directory holding a copy of this one store, while undbx later reads the
    // fixture itself.
    fs::copy_file(fixture, dir.file("store/test_OutlookDBX.dbx"));

    const qp::test::CommandResult run = runJob(dir, jobFile("/OED", dir.file("store/"), dir.file("target/")));
    // A finished job is expected to answer 2 here, not 0. Stopping at any other code keeps the
    // output of qpcmd in the report instead of a confusing difference between recordings.
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;
    const qp::testconnector::Recording recording = qp::testconnector::readRecording(dir.file("target/recording.txt"));
    std::vector<std::string> ours;
    for (const auto &item : recording.items) {
        // The folder takes its name from the store file, without the extension.
        EXPECT_EQ(item.folder, "test_OutlookDBX");
        ours.push_back(recordedLine(item));
    }

    const qp::test::CommandResult extracted = qp::test::runCommand({"/usr/bin/undbx", fixture, dir.file("undbx")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
    std::vector<std::string> command = {qp::test::python3(), "-c", kPythonReading};
    for (const auto &entry : fs::recursive_directory_iterator(dir.file("undbx")))
        if (entry.is_regular_file() && entry.path().extension() == ".eml")
            command.push_back(entry.path().string());
    // Three entries come before the paths: the interpreter, "-c" and the script. Checking for 28
    // files here tells a short extraction by undbx apart from a wrong reading by qpcmd.
    ASSERT_EQ(command.size(), 3u + 28u);
    const qp::test::CommandResult python = qp::test::runCommand(command);
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    std::vector<std::string> theirs = linesOf(python.output);

    ASSERT_EQ(ours.size(), 28u);
    // Directory iteration has no fixed order, so both sides are sorted and the order of items is
    // not tested. Repeated lines stay in, so a message given twice on one side still shows.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

// A store made by the project's generator (blocks at odd offsets, messages
// of one to about ten blocks, an index tree of two levels): undbx, which
// walks the index tree, and qpcmd, which scans the blocks, give the same
// messages.
TEST(QpcmdOeDbx, GeneratedStoreReadsAsUndbxReadsIt) {
    if (!fs::exists("/usr/bin/undbx"))
        GTEST_SKIP() << "undbx is not installed (scripts/setup installs it)";
    qp::test::TempDir dir;
    for (const char *folder : {"store", "target", "work", "undbx"})
        fs::create_directories(dir.file(folder));
    const std::string store = dir.file("store/Generated.dbx");
    // The 120 given to the generator is the number of items expected at the end.
    const qp::test::CommandResult made =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/qpole/tests/make_oe_files.py",
                              "dbx-bulk", store, "120", "7"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    const qp::test::CommandResult run = runJob(dir, jobFile("/OED", dir.file("store/"), dir.file("target/")));
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;
    std::vector<std::string> ours;
    for (const auto &item : qp::testconnector::readRecording(dir.file("target/recording.txt")).items)
        ours.push_back(recordedLine(item));

    const qp::test::CommandResult extracted = qp::test::runCommand({"/usr/bin/undbx", store, dir.file("undbx")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
    std::vector<std::string> command = {qp::test::python3(), "-c", kPythonReading};
    for (const auto &entry : fs::recursive_directory_iterator(dir.file("undbx")))
        if (entry.is_regular_file() && entry.path().extension() == ".eml")
            command.push_back(entry.path().string());
    const qp::test::CommandResult python = qp::test::runCommand(command);
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    std::vector<std::string> theirs = linesOf(python.output);

    // Equality alone would also hold if both readers missed the same message, or found none; the
    // fixed count rules that out.
    ASSERT_EQ(ours.size(), 120u);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

// The same messages put into the store library stand-in (`oestore import`,
// every other one unread) and read without /OED: the same items, with
// their unread states.
TEST(QpcmdOeStore, StandInGivesTheSameItemsWithTheirUnreadStates) {
    QP_REQUIRE_FIXTURES();
    if (!fs::exists("/usr/bin/undbx"))
        GTEST_SKIP() << "undbx is not installed (scripts/setup installs it)";
    qp::test::TempDir dir;
    fs::create_directories(dir.file("target"));
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("tree/Inbox"));
    const std::string fixture = qp::test::fixturesDir() + "/oe-dbx/test_OutlookDBX.dbx";
    const qp::test::CommandResult extracted = qp::test::runCommand({"/usr/bin/undbx", fixture, dir.file("undbx")});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir.file("undbx")))
        if (entry.is_regular_file() && entry.path().extension() == ".eml")
            files.push_back(entry.path());
    // The index in `files` decides three things below: the name in the tree, the unread state and
    // the line of the script's output. It needs a fixed order, which directory iteration does not
    // give.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 28u);
    // Short names, so that the import's order is the order of `files`.
    std::string unreadList;
    std::vector<std::string> command = {qp::test::python3(), "-c", kPythonReading};
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[32];
        // Leading zeros make the order by name equal the order by number: "002.eml" comes before
        // "010.eml", whereas "10.eml" would come before "2.eml".
        std::snprintf(name, sizeof name, "%03zu.eml", i);
        fs::copy_file(files[i], dir.file("tree/Inbox/") + name);
        // Odd indexes are unread: 001, 003 and so on up to 027, which is 14 of the 28. The
        // expected states further down use the same rule and must change with it.
        if (i % 2 == 1)
            unreadList += std::string(name) + "\n";
        // The script reads the extracted file, not the copy, but in the same order, so its line i
        // belongs to the message imported under number i.
        command.push_back(files[i].string());
    }
    qp::test::writeFile(dir.file("tree/Inbox/unread.txt"), unreadList);
    // These must be the values runJob sets. The data directory is what connects the import with
    // the job; the "store/" path named in the job is not filled in this test.
    const std::map<std::string, std::string> env = {
        {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC"}};
    const qp::test::CommandResult imported =
        qp::test::runCommand({qp::test::binDir() + "/oestore", "import", dir.file("tree")}, "", env);
    ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;

    const qp::test::CommandResult run = runJob(dir, jobFile("", dir.file("store/"), dir.file("target/")));
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;
    const qp::testconnector::Recording recording = qp::testconnector::readRecording(dir.file("target/recording.txt"));
    std::vector<std::string> ours;
    for (const auto &item : recording.items) {
        EXPECT_EQ(item.folder, "Inbox");
        // Anything but "1" counts as read, an empty field included.
        ours.push_back(recordedLine(item) + "\t" + (item.field("MsgUnRead") == "1" ? "unread" : "read"));
    }
    const qp::test::CommandResult python = qp::test::runCommand(command);
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    std::vector<std::string> theirs = linesOf(python.output);
    // Neither side is sorted in this test, so states are added by position; a missing or extra
    // line would shift every state after it.
    ASSERT_EQ(theirs.size(), 28u);
    for (std::size_t i = 0; i < theirs.size(); ++i)
        theirs[i] += i % 2 == 1 ? "\tunread" : "\tread";
    // The store hands the messages out in the order they were imported.
    EXPECT_EQ(ours, theirs);
}

// A job killed in the middle of the folder (after the tenth item was
// recorded as migrated) and run again under /DEDUP: every message reaches
// the writer once over the two runs.
TEST(QpcmdOeDbx, KilledJobRerunUnderDedupWritesEachMessageOnce) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    fs::create_directories(dir.file("store"));
    fs::create_directories(dir.file("target"));
    fs::create_directories(dir.file("work"));
    fs::copy_file(qp::test::fixturesDir() + "/oe-dbx/test_OutlookDBX.dbx", dir.file("store/test_OutlookDBX.dbx"));
    const std::string job = jobFile("/OED /DEDUP", dir.file("store/"), dir.file("target/"));
    const qp::test::CommandResult killed = runJob(dir, job, 1, "after-close:10:md5.dat");
    // A job that ran to its end would answer 2, and the rest of the test would then prove nothing
    // about a rerun.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << killed.output << killed.errors;
    std::vector<std::string> subjects;
    // Adds the lines of the recording now in the target directory, so it has to be called once
    // after each run. The entries are whole lines from recordedLine, not subjects alone.
    const auto keep = [&] {
        const auto recording = qp::testconnector::readRecording(dir.file("target/recording.txt"));
        for (const auto &item : recording.items)
            subjects.push_back(recordedLine(item));
    };
    keep();
    const std::size_t first = subjects.size();
    // Ten items were recorded as migrated before the kill, so at least ten must have reached the
    // writer. Fewer than 28 shows that the job really stopped partway.
    EXPECT_GE(first, 10u);
    EXPECT_LT(first, 28u);
    // Moved aside so that the second call of `keep` reads the rerun's items alone and counts none
    // of the first run's again.
    fs::rename(dir.file("target/recording.txt"), dir.file("target/killed.txt"));
    const qp::test::CommandResult again = runJob(dir, job, 2);
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors;
    keep();
    // With 10 items before the kill, for example, the rerun must add exactly 18.
    ASSERT_EQ(subjects.size(), 28u) << first << " items before the kill";
    std::sort(subjects.begin(), subjects.end());
    // The total alone would miss one message lost and another written twice. After sorting, equal
    // lines are neighbours, so finding no such pair shows that each message came once.
    EXPECT_EQ(std::adjacent_find(subjects.begin(), subjects.end()), subjects.end());
}

} // namespace
