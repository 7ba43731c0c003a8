// Whole jobs through qpcmd into an mbox folder tree: the MIME fixtures read
// as message files ("EML") and written by this connector ("NETSCAPE").
// Python's mailbox module finds every message, and each parses (Python's
// email) to its source's subject, sender and date (a message without a date
// is given one by the builder). The connector's own reader reads the tree
// back to the same items.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// Prints "subject|sender|date" per message, sorted: for the .eml files of
// argv[1], then for the messages of the mbox files under argv[2].
constexpr const char *kCompare = R"(
import email, email.utils, mailbox, os, sys
def line(m):
    addr = email.utils.parseaddr(str(m.get('from', '')))[1]
    d = m.get('date')
    t = email.utils.parsedate_tz(str(d)) if d else None
    when = email.utils.mktime_tz(t) if t else ''
    subj = str(email.header.make_header(email.header.decode_header(str(m.get('subject', '')))))
    return '%s|%s|%s' % (' '.join(subj.split()), addr, when)
src = sorted(line(email.message_from_binary_file(open(os.path.join(sys.argv[1], f), 'rb')))
             for f in os.listdir(sys.argv[1]))
out = []
for top, dirs, files in os.walk(sys.argv[2]):
    for f in files:
        out += [line(m) for m in mailbox.mbox(os.path.join(top, f))]
# A message without a date gets one from the writer: its date is not compared.
undated = {l.rsplit('|', 1)[0] for l in src if l.endswith('|')}
out = [l.rsplit('|', 1)[0] + '|' if l.rsplit('|', 1)[0] in undated else l for l in out]
print('\n'.join(src))
print('--')
print('\n'.join(sorted(out)))
)";

TEST(QpcmdNetscapeTarget, MimeFixturesAsPythonReadsThem) {
    QP_REQUIRE_FIXTURES();
    test::TempDir dir;
    const std::string source = dir.file("src/"), target = dir.file("target/");
    fs::create_directories(source);
    fs::create_directories(target);
    fs::create_directories(dir.file("work"));
    int copied = 0;
    for (const auto &entry : fs::recursive_directory_iterator(test::fixturesDir() + "/mime"))
        if (entry.is_regular_file() && entry.path().extension() == ".eml") {
            fs::copy_file(entry.path(), source + std::to_string(copied) + ".eml");
            ++copied;
        }
    ASSERT_GT(copied, 10);
    test::writeFile(dir.file("job5.qpd"), "[SwitchData]\n\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + source +
                                              "\nann\n\n\n0\n[EmailTo]\nNETSCAPE\n" + target +
                                              "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n");
    const test::CommandResult run = test::runCommand(
        {test::binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;

    const test::CommandResult python = test::runCommand({"/usr/bin/python3", "-c", kCompare, source, target});
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    const std::size_t split = python.output.find("--\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(python.output.substr(split + 3), python.output.substr(0, split)) << python.output;

    // This connector's reader reads the tree back to the same items.
    fs::create_directories(dir.file("back"));
    test::writeFile(dir.file("job6.qpd"), "[SwitchData]\n\n[Migrating]\n1 0 0 0\n[EmailFrom]\nMBOX\n" + target +
                                              "\nann\npw\n\n0\n[EmailTo]\nTESTREC\n" + dir.file("back/") +
                                              "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n");
    const test::CommandResult back = test::runCommand(
        {test::binDir() + "/qpcmd", "/F", dir.file("job6.qpd"), "/JOBNO", "6", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(back.exitCode, 2) << back.output << back.errors;
    std::vector<std::string> readBack, expected;
    for (const auto &item : testconnector::readRecording(dir.file("back/recording.txt")).items) {
        std::string subject;
        std::istringstream words(item.field("Subject"));
        for (std::string word; words >> word;)
            subject += (subject.empty() ? "" : " ") + word;
        readBack.push_back(subject + "|" + item.field("SenderAddress"));
    }
    std::istringstream lines(python.output.substr(0, split));
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line.substr(0, line.rfind('|')));
    std::sort(readBack.begin(), readBack.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(readBack, expected);
}

} // namespace
} // namespace qp::qpnet
