// The mail reader on stores imported from every fixture PST and OST file
// (mapisim import-pst, qpcmd with OUTLOOK on a mapisim profile): into the
// recording writer, each item's sender, date, flags, message id,
// categories, recipients and attachments (names and SHA-1) equal what
// QPOST's reader ("OST") records for the file itself, but for the kinds of
// difference compare_pst_mail.py leaves aside and a short list kept here;
// into message files, readpst's items are among ours (readpst_eml_check.py),
// and a Transport File between changes nothing Python's email reads.
// submessage.pst's embedded message and multiple_to_cc.pst's recipients
// arrive whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace {

using qp::test::runCommand;

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

const char *const kTransportFilePassword = "round-trip-password";

// One fixture file: its imported store under a profile, and qpcmd jobs
// from it (OUTLOOK) or from the file itself (OST).
class FixtureRun {
public:
    explicit FixtureRun(const std::string &file) : file_(file) {
        env_ = {{"QP_DATA_DIR", dir_.path()}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}};
        const std::string store = dir_.file("imported.mst");
        const auto imported = runCommand({qp::test::binDir() + "/mapisim", "import-pst", store, file}, "", env_);
        EXPECT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
        const auto added =
            runCommand({qp::test::binDir() + "/mapisim", "profile", "add", "Imported", "--store", store}, "", env_);
        EXPECT_EQ(added.exitCode, 0) << added.errors;
    }

    // Runs a mail job from `tag` ("OUTLOOK" or "OST") into `target`
    // ("TESTREC" or "EML"); the folder the target wrote into.
    std::string job(const std::string &name, const std::string &tag, const std::string &target) {
        const std::string out = dir_.file(name + "-out/"), work = dir_.file(name + "-work/");
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(work);
        const std::string source = tag == "OUTLOOK" ? "Imported" : file_;
        const std::string user = target == "EML" ? "sample" : "";
        qp::test::writeFile(work + "job1.qpd", "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + tag +
                                                   "\n" + source + "\n\n\n\n0\n[EmailTo]\n" + target + "\n" + out +
                                                   "\n" + user +
                                                   "\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                   "[TranslationTable]\n");
        const auto run =
            runCommand({qp::test::binDir() + "/qpcmd", "/F", work + "job1.qpd", "/JOBNO", "1", "/D", work}, "", env_);
        EXPECT_EQ(run.exitCode, 2) << name << "\n" << run.output << run.errors;
        return out;
    }

    // OUTLOOK into a Transport File, then that file into message files;
    // the folder of the message files.
    std::string throughTransportFile() {
        const std::string trf = dir_.file("round.trf"), work = dir_.file("round-work/"), out = dir_.file("round-out/");
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(out);
        const std::string tf = "TF\n" + trf + "\nsample\n" + kTransportFilePassword + "\n\n0\n";
        const std::string tail = "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        qp::test::writeFile(work + "job2.qpd", "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOUTLOOK\n"
                                               "Imported\n\n\n\n0\n[EmailTo]\n" +
                                                   tf + tail);
        qp::test::writeFile(work + "job3.qpd", "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + tf +
                                                   "[EmailTo]\nEML\n" + out + "\nsample\n\n\n0\n" + tail);
        for (const char *number : {"2", "3"}) {
            const auto run = runCommand(
                {qp::test::binDir() + "/qpcmd", "/F", work + "job" + number + ".qpd", "/JOBNO", number, "/D", work}, "",
                env_);
            EXPECT_EQ(run.exitCode, 2) << "job " << number << "\n" << run.output << run.errors;
        }
        return out;
    }

    // compare_pst_mail.py's or readpst_eml_check.py's difference lines
    // (its first line, the counts, left out); nothing when its peer is missing.
    std::vector<std::string> check(const std::vector<std::string> &arguments, std::string *counts = nullptr) {
        std::vector<std::string> command = {qp::test::python3()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto result = runCommand(command);
        if (result.exitCode == 2) {
            skipped = result.errors;
            return {};
        }
        EXPECT_LE(result.exitCode, 1) << result.output << result.errors;
        std::vector<std::string> lines = linesOf(result.output);
        if (!lines.empty()) {
            if (counts)
                *counts = lines.front();
            lines.erase(lines.begin());
        }
        return lines;
    }

    std::string scratch(const std::string &name) {
        std::filesystem::create_directories(dir_.file(name));
        return dir_.file(name);
    }

    std::string skipped;

private:
    std::string file_;
    qp::test::TempDir dir_;
    std::map<std::string, std::string> env_;
};

std::string script(const std::string &relative) { return qp::test::sourceDir() + "/" + relative; }

// What Python's email reads of every message file under a folder, one
// sorted line each: folder, subject, sender, recipients, date, the text
// and HTML bodies' digests and each attachment's name and digest.
std::string messageFilesSummary(const std::string &folder) {
    const char *reader = R"(
import email, email.policy, hashlib, os, sys
def digest(part):
    if part is None:
        return "-"
    data = part.get_payload(decode=True) or b""
    return hashlib.sha1(data.replace(b"\r\n", b"\n").rstrip(b"\n")).hexdigest()[:12]
lines = []
for top, _, names in os.walk(sys.argv[1]):
    for name in names:
        with open(os.path.join(top, name), "rb") as source:
            message = email.message_from_binary_file(source, policy=email.policy.default)
        files = sorted("%s:%s" % (part.get_filename(), digest(part)) for part in message.iter_attachments())
        lines.append("|".join([os.path.relpath(top, sys.argv[1]), str(message["Subject"]), str(message["From"]),
                               str(message["To"]), str(message["Cc"]), str(message["Date"]),
                               digest(message.get_body(("plain",))), digest(message.get_body(("html",)))] + files))
print("\n".join(sorted(lines)))
)";
    const auto summary = runCommand({qp::test::python3(), "-c", reader, folder});
    EXPECT_EQ(summary.exitCode, 0) << summary.errors;
    return summary.output;
}

// Differences that remain and are known, by the start of their line:
// a delivery report, whose recipients this reader does not read, and OLE
// objects that the two readers name apart ("Picture (...)" here,
// "Object.bin" in QPOST); readpst keeps OLE objects raw, leaves out this
// reader's meeting-request notice and names a sender "mailer-daemon".
const std::map<std::string, std::vector<std::string>> kKnownRecordingDifferences = {
    {"SampleOstFile.ost",
     {"item ('Inbox', 'Undeliverable: 05 - test email - single meeting request', '2011-05-11 11:19:46'): recipients",
      "item ('Sent Items', 'RTF newsletter copy', '2011-09-20 10:29:00'): attachments"}}};
const std::map<std::string, std::vector<std::string>> kKnownReadpstDifferences = {
    {"SampleOstFile.ost",
     {"Inbox: readpst item not among ours: ('05 - test email - single meeting request',",
      "Inbox: readpst item not among ours: ('RTF newsletter copy',",
      "Sent Items: readpst item not among ours: ('RTF newsletter copy', ('mailer-daemon',)"}}};

void expectKnown(const std::vector<std::string> &lines, const std::vector<std::string> &known) {
    std::vector<std::string> starts;
    for (const std::string &line : lines) {
        const auto found = std::find_if(known.begin(), known.end(),
                                        [&](const std::string &start) { return line.rfind(start, 0) == 0; });
        EXPECT_NE(found, known.end()) << "unexpected: " << line;
        if (found != known.end())
            starts.push_back(*found);
    }
    std::sort(starts.begin(), starts.end());
    std::vector<std::string> wanted = known;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(starts, wanted) << "a known difference is gone: shorten the list";
}

TEST(QpexhFixturePsts, MailReaderAgreesWithQpostAndReadpst) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(qp::test::fixturesDir() + "/pst"))
        if (entry.is_regular_file() && (entry.path().extension() == ".pst" || entry.path().extension() == ".ost"))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u);
    for (const std::string &file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        SCOPED_TRACE(name);
        FixtureRun run(file);
        const std::string outlook = run.job("outlook", "OUTLOOK", "TESTREC");
        const std::string ost = run.job("ost", "OST", "TESTREC");
        std::string counts;
        const auto differences = run.check({script("connectors/mapi/tests/compare_pst_mail.py"), "recordings",
                                            outlook + "recording.txt", ost + "recording.txt"},
                                           &counts);
        const auto known = kKnownRecordingDifferences.find(name);
        expectKnown(differences,
                    known == kKnownRecordingDifferences.end() ? std::vector<std::string>{} : known->second);
        EXPECT_EQ(counts.rfind("items ", 0), 0u) << counts;
        const std::string eml = run.job("eml", "OUTLOOK", "EML");
        const auto readpst =
            run.check({script("connectors/pst/tests/readpst_eml_check.py"), file, eml, run.scratch("readpst")});
        if (!run.skipped.empty())
            GTEST_SKIP() << run.skipped;
        const auto knownReadpst = kKnownReadpstDifferences.find(name);
        expectKnown(readpst,
                    knownReadpst == kKnownReadpstDifferences.end() ? std::vector<std::string>{} : knownReadpst->second);
    }
}

// Every fixture file into message files straight, and through a Transport
// File and out of it again: Python's email reads the same messages.
TEST(QpexhFixturePsts, TransportFileRoundTripEqualsDirectMessageFiles) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(qp::test::fixturesDir() + "/pst"))
        if (entry.is_regular_file() && (entry.path().extension() == ".pst" || entry.path().extension() == ".ost"))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u);
    for (const std::string &file : files) {
        SCOPED_TRACE(std::filesystem::path(file).filename().string());
        FixtureRun run(file);
        const std::string direct = messageFilesSummary(run.job("eml", "OUTLOOK", "EML"));
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(messageFilesSummary(run.throughTransportFile()), direct);
    }
}

// submessage.pst: the embedded message reaches a message file with the
// subject, sender name, recipients and body that QPOST gives it.
TEST(QpexhFixturePsts, SubmessageEmbeddedMessageAsQpostGivesIt) {
    QP_REQUIRE_FIXTURES();
    FixtureRun run(qp::test::fixturesDir() + "/pst/submessage.pst");
    const std::string outlook = run.job("outlook", "OUTLOOK", "EML"), ost = run.job("ost", "OST", "EML");
    std::string counts;
    const auto differences =
        run.check({script("connectors/mapi/tests/compare_pst_mail.py"), "embedded", outlook, ost}, &counts);
    EXPECT_EQ(differences, std::vector<std::string>{});
    EXPECT_EQ(counts, "embedded 1");
    const std::string recorded = run.job("recorded", "OUTLOOK", "TESTREC");
    const auto recording = qp::testconnector::readRecording(recorded + "recording.txt");
    ASSERT_EQ(recording.items.size(), 1u);
    int embedded = 0;
    for (const auto &part : recording.items[0].parts)
        for (const auto &[key, value] : part)
            embedded += key == "kind" && value == "Embedded";
    EXPECT_EQ(embedded, 1);
}

// multiple_to_cc.pst: every recipient with its type, name and address, as
// pffexport lists them.
TEST(QpexhFixturePsts, MultipleToCcRecipientsArriveWhole) {
    QP_REQUIRE_FIXTURES();
    FixtureRun run(qp::test::fixturesDir() + "/pst/multiple_to_cc.pst");
    const std::string recorded = run.job("recorded", "OUTLOOK", "TESTREC");
    const auto recording = qp::testconnector::readRecording(recorded + "recording.txt");
    ASSERT_EQ(recording.items.size(), 1u);
    std::vector<std::string> recipients;
    for (const auto &attributes : recording.items[0].recipients) {
        std::string line;
        for (const auto &[key, value] : attributes)
            line += key + "=" + value + ";";
        recipients.push_back(line);
    }
    EXPECT_EQ(recipients, (std::vector<std::string>{
                              "type=To;name=John Doe;address=pst-test-1@aranetic.com;status=0;",
                              "type=To;name=Jane Doe;address=pst-test-2@aranetic.com;status=0;",
                              "type=Cc;name=pst-test-3@aranetic.com;address=pst-test-3@aranetic.com;status=0;",
                              "type=Cc;name=pst-test-4@aranetic.com;address=pst-test-4@aranetic.com;status=0;",
                          }));
}

} // namespace
