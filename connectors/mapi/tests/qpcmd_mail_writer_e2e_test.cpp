// qpcmd writes mail into a new PST store of the MAPI stand-in (OUTLOOK as
// the target) from message files (EML) and from a Transport File, and the
// connector's own reader reads the store back into the recording writer
// (TESTREC): subjects, senders, recipients, dates, bodies and attachment
// bytes come back; a /DEDUP rerun writes nothing more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/tests/writer_fixtures.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

std::string attribute(const testconnector::Attributes &attributes, const std::string &name) {
    for (const auto &[key, value] : attributes)
        if (key == name)
            return value;
    return "";
}

const char *const kPlain = "From: Ann Lee <ann@example.org>\r\n"
                           "To: Bob Roe <bob@example.org>, cy@example.org\r\n"
                           "Cc: Dee Fox <dee@example.org>\r\n"
                           "Subject: Quarterly plans\r\n"
                           "Date: Fri, 01 Mar 2024 10:00:00 +0000\r\n"
                           "Message-ID: <plans-1@example.org>\r\n"
                           "MIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                           "\r\n"
                           "--b1\r\n"
                           "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
                           "\r\n"
                           "--b2\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "\r\n"
                           "See the plan.\r\n"
                           "--b2\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "\r\n"
                           "<html><body><p>See the <b>plan</b>.</p></body></html>\r\n"
                           "--b2--\r\n"
                           "--b1\r\n"
                           "Content-Type: application/octet-stream; name=\"plan.txt\"\r\n"
                           "Content-Disposition: attachment; filename=\"plan.txt\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "\r\n"
                           "cGxhbiBkYXRh\r\n"
                           "--b1--\r\n";

const char *const kSecond = "From: cy@example.org\r\n"
                            "To: Ann Lee <ann@example.org>\r\n"
                            "Subject: Re: Quarterly plans\r\n"
                            "Date: Sat, 02 Mar 2024 11:30:00 +0000\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n"
                            "\r\n"
                            "Gr\xC3\xBC\xC3\x9F"
                            "e back.\r\n";

struct Jobs : QpcmdJobs {
    Jobs() : QpcmdJobs(kMailJobs) {
        fs::create_directories(dir.file("src/Inbox"));
        fs::create_directories(dir.file("out"));
        qp::test::writeFile(dir.file("src/Inbox/1.eml"), kPlain);
        qp::test::writeFile(dir.file("src/Inbox/2.eml"), kSecond);
    }
    std::string emlSource() const { return "EML\n" + dir.file("src/") + "\nann\n\n\n0\n"; }
    std::string recorder() const { return "TESTREC\n" + dir.file("out") + "\n\n\n\n0\n"; }
};

void expectPlans(const testconnector::Recording &recording, const std::string &log) {
    std::map<std::string, const testconnector::RecordedItem *> bySubject;
    for (const testconnector::RecordedItem &item : recording.items)
        bySubject[item.field("Subject")] = &item;
    ASSERT_EQ(bySubject.size(), 2u) << log;
    ASSERT_TRUE(bySubject.count("Quarterly plans")) << log;
    const testconnector::RecordedItem &plans = *bySubject.at("Quarterly plans");
    EXPECT_EQ(plans.field("SenderName"), "Ann Lee");
    EXPECT_EQ(plans.field("SenderAddress"), "ann@example.org");
    EXPECT_EQ(plans.field("MessageId"), "<plans-1@example.org>");
    EXPECT_NE(plans.field("MessageDate").find("2024"), std::string::npos) << plans.field("MessageDate");
    std::vector<std::pair<std::string, std::string>> recipients;
    for (const auto &recipient : plans.recipients)
        recipients.emplace_back(attribute(recipient, "address"), attribute(recipient, "type"));
    std::sort(recipients.begin(), recipients.end());
    ASSERT_EQ(recipients.size(), 3u) << log;
    EXPECT_EQ(recipients[0].first, "bob@example.org");
    EXPECT_EQ(recipients[1].first, "cy@example.org");
    EXPECT_EQ(recipients[2].first, "dee@example.org");
    EXPECT_EQ(recipients[0].second, "To");
    EXPECT_EQ(recipients[2].second, "Cc");
    bool attachment = false, html = false;
    for (const auto &part : plans.parts) {
        if (attribute(part, "name") == "plan.txt") {
            attachment = true;
            EXPECT_EQ(attribute(part, "sha1"), "1b38af88b9f630a7644ad95eb1d05d716c79da5a"); // of "plan data"
        }
        html = html || attribute(part, "kind") == "Html";
    }
    EXPECT_TRUE(attachment) << log;
    EXPECT_TRUE(html) << log;
    ASSERT_TRUE(bySubject.count("Re: Quarterly plans"));
    EXPECT_EQ(bySubject.at("Re: Quarterly plans")->field("SenderAddress"), "cy@example.org");
}

TEST(QpexhQpcmdMailWriter, EmlIntoANewPstReadBackByTheReader) {
    Jobs jobs;
    const std::string pst = jobs.world.data.file("written.pst");
    const std::string written = jobs.run(1, "/DEDUP", jobs.emlSource(), jobs.outlook(pst));
    ASSERT_TRUE(fs::exists(pst)) << written;
    const std::string read = jobs.run(2, "", jobs.outlook(pst), jobs.recorder());
    expectPlans(testconnector::readRecording(jobs.dir.file("out/recording.txt")), written + read);

    // A rerun with /DEDUP writes nothing more.
    const std::string again = jobs.run(3, "/DEDUP", jobs.emlSource(), jobs.outlook(pst));
    fs::remove(jobs.dir.file("out/recording.txt"));
    const std::string readAgain = jobs.run(4, "", jobs.outlook(pst), jobs.recorder());
    EXPECT_EQ(testconnector::readRecording(jobs.dir.file("out/recording.txt")).items.size(), 2u) << again;
}

TEST(QpexhQpcmdMailWriter, TransportFileIntoANewPst) {
    Jobs jobs;
    const std::string trf = jobs.dir.file("box.trf");
    const std::string archived = jobs.run(1, "", jobs.emlSource(), "TF\n" + trf + "\nann\ntf-password\n\n0\n");
    ASSERT_TRUE(fs::exists(trf)) << archived;
    const std::string pst = jobs.world.data.file("from-trf.pst");
    const std::string written = jobs.run(2, "", "TF\n" + trf + "\nann\ntf-password\n\n0\n", jobs.outlook(pst));
    const std::string read = jobs.run(3, "", jobs.outlook(pst), jobs.recorder());
    expectPlans(testconnector::readRecording(jobs.dir.file("out/recording.txt")), archived + written + read);
}

// A message with a forwarded message inside goes EML -> OUTLOOK, then
// OUTLOOK -> OUTLOOK between two stores (the second instance loaded from
// qppst.so), and OUTLOOK -> TF -> OUTLOOK into a third: the later stores
// read back like the first, body bytes included (a body written again
// keeps its bytes: no line end is added to a text that has one).
TEST(QpexhQpcmdMailWriter, OutlookToOutlookKeepsItemsAndEmbeddedMessages) {
    Jobs jobs;
    qp::test::writeFile(jobs.dir.file("src/Inbox/3.eml"),
                        "From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Forwarding\r\n"
                        "Date: Sun, 03 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
                        "Content-Type: text/plain\r\n\r\nSee below.\r\n--o\r\n"
                        "Content-Type: message/rfc822\r\n\r\n"
                        "From: cy@example.org\r\nTo: ann@example.org\r\nSubject: The inner one\r\n"
                        "Date: Sat, 02 Mar 2024 08:00:00 +0000\r\n\r\nInner text.\r\n--o--\r\n");
    const std::string first = jobs.world.data.file("first.pst"), second = jobs.world.data.file("second.pst"),
                      third = jobs.world.data.file("third.pst"), trf = jobs.dir.file("between.trf");
    const std::string tf = "TF\n" + trf + "\nann\ntf-password\n\n0\n";
    std::string logs = jobs.run(1, "", jobs.emlSource(), jobs.outlook(first));
    const std::string two = jobs.run(2, "", jobs.outlook(first), jobs.outlook(second));
    EXPECT_NE(two.find("qppst.so"), std::string::npos) << two;
    logs += two + jobs.run(3, "", jobs.outlook(first), tf);
    logs += jobs.run(4, "", tf, jobs.outlook(third));
    std::map<std::string, std::string> recorded[3];
    for (int i = 0; i < 3; ++i) {
        fs::remove(jobs.dir.file("out/recording.txt"));
        const std::string log = jobs.run(5 + i, "",
                                         jobs.outlook(i == 0   ? first
                                                      : i == 1 ? second
                                                               : third),
                                         jobs.recorder());
        for (const testconnector::RecordedItem &item :
             testconnector::readRecording(jobs.dir.file("out/recording.txt")).items) {
            std::string parts;
            for (const auto &part : item.parts)
                parts += attribute(part, "kind") + ":" + attribute(part, "name") + ":" + attribute(part, "sha1") + ";";
            recorded[i][item.field("Subject")] = item.field("SenderAddress") + "|" + item.field("MessageDate") + "|" +
                                                 std::to_string(item.recipients.size()) + "|" + parts;
        }
        ASSERT_EQ(recorded[i].size(), 3u) << logs << log;
    }
    EXPECT_EQ(recorded[1], recorded[0]) << "OUTLOOK -> OUTLOOK";
    EXPECT_EQ(recorded[2], recorded[0]) << "OUTLOOK -> TF -> OUTLOOK";
    EXPECT_NE(recorded[0]["Forwarding"].find("Embedded"), std::string::npos) << recorded[0]["Forwarding"];
}

// Messages of the MIME fixtures go EML -> OUTLOOK -> EML: Python's email
// package reads the same subject, addresses, date and attachment bytes in
// both (a folded subject of encoded words in three charsets, a message that
// is one attachment, a file name in RFC 2231 form included), but for the
// differences listed here.
TEST(QpexhQpcmdMailWriter, MimeFixturesThroughAStoreAndBack) {
    QP_REQUIRE_FIXTURES();
    const std::string fixtures = qp::test::fixturesDir() + "/mime/mime4j-mimetools/";
    const char *const names[] = {"german-qp",    "intl",           "re-fwd",       "russian",
                                 "multi-nested", "empty-preamble", "multi-digest", "attachment-filename-encoding-UTF8"};
    Jobs jobs;
    fs::remove_all(jobs.dir.file("src/Inbox"));
    fs::create_directories(jobs.dir.file("src/Inbox"));
    for (const char *name : names)
        qp::test::writeFile(jobs.dir.file("src/Inbox/" + std::string(name) + ".eml"),
                            qp::test::readFile(fixtures + name + ".msg"));
    const std::string pst = jobs.world.data.file("fixtures.pst");
    const std::string written = jobs.run(1, "", jobs.emlSource(), jobs.outlook(pst));
    fs::create_directories(jobs.dir.file("back"));
    const std::string back = jobs.run(2, "", jobs.outlook(pst), "EML\n" + jobs.dir.file("back/") + "\nann\n\n\n0\n");
    const auto compared = qp::test::runCommand({qp::test::python3(),
                                                qp::test::sourceDir() + "/connectors/mapi/tests/compare_round_trip.py",
                                                jobs.dir.file("src"), jobs.dir.file("back")});
    ASSERT_EQ(compared.exitCode, 0) << compared.errors;
    // The differences accepted, each a property of the source or of the
    // readers' rules rather than of the store:
    // - a message without a Date header gets the job's time from the
    //   message-file reader (its date is "defaulted"), which then travels;
    // - multi-nested holds three text parts without names; the MIME parser
    //   keeps the first as the body and carries each further text part as
    //   an attachment ("Message Text"), so those come back named: its two
    //   attachments come back, with these two more beside them.
    std::istringstream lines(compared.output);
    std::vector<std::string> unlisted;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" date:  | ") != std::string::npos)
            continue;
        const std::string nested = "multi-nested.eml attachments: ";
        if (line.rfind(nested, 0) == 0) {
            const std::size_t bar = line.find(" | ");
            const std::string source = line.substr(nested.size(), bar - nested.size()), output = line.substr(bar);
            std::size_t kept = 0, extra = 0;
            for (std::size_t at = source.find('\''); at != std::string::npos; at = source.find('\'', at + 42)) {
                kept += output.find(source.substr(at, 42)) != std::string::npos ? 1 : 0;
            }
            for (std::size_t at = output.find('\''); at != std::string::npos; at = output.find('\'', at + 42))
                ++extra;
            if (kept == 2 && extra == 4)
                continue;
        }
        unlisted.push_back(line);
    }
    EXPECT_TRUE(unlisted.empty()) << compared.output << written << back;
}

// A 500-item job killed after its 200th item and run again with /DEDUP:
// the store holds every item once, and each whole (the stand-in keeps a
// message only from its SaveChanges on).
TEST(QpexhQpcmdMailWriter, KilledJobRunAgainHoldsEveryItemOnce) {
    constexpr int kItems = 500;
    Jobs jobs;
    fs::remove_all(jobs.dir.file("src/Inbox"));
    fs::create_directories(jobs.dir.file("src/Inbox"));
    for (int i = 0; i < kItems; ++i)
        qp::test::writeFile(jobs.dir.file("src/Inbox/" + std::to_string(1000 + i) + ".eml"),
                            "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: Item " + std::to_string(i) +
                                "\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\nMessage-ID: <item-" + std::to_string(i) +
                                "@example.org>\r\n\r\nBody of item " + std::to_string(i) + "\r\n");
    const std::string pst = jobs.world.data.file("killed.pst");
    const std::string killed = jobs.run(1, "/DEDUP", jobs.emlSource(), jobs.outlook(pst), "after-close:200:md5.dat");
    const std::string again = jobs.run(2, "/DEDUP", jobs.emlSource(), jobs.outlook(pst));
    EXPECT_NE(again.find("Duplicates skipped"), std::string::npos) << again;
    jobs.run(3, "", jobs.outlook(pst), jobs.recorder());
    std::map<std::string, int> subjects;
    for (const testconnector::RecordedItem &item :
         testconnector::readRecording(jobs.dir.file("out/recording.txt")).items) {
        ++subjects[item.field("Subject")];
        EXPECT_NE(item.field("MessageId"), "") << item.field("Subject");
    }
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kItems)) << killed << again;
    for (const auto &[subject, count] : subjects)
        EXPECT_EQ(count, 1) << subject;
}

// The same under continuation PST files: a job that moves to a new file
// every few items, killed after its 25th item and run again with /DEDUP:
// the files together hold every item once.
TEST(QpexhQpcmdMailWriter, KilledJobUnderContinuationPstsHoldsEveryItemOnce) {
    constexpr int kItems = 40;
    Jobs jobs;
    fs::remove_all(jobs.dir.file("src/Inbox"));
    fs::create_directories(jobs.dir.file("src/Inbox"));
    const std::string filler(1500, 'x');
    for (int i = 0; i < kItems; ++i)
        qp::test::writeFile(jobs.dir.file("src/Inbox/" + std::to_string(1000 + i) + ".eml"),
                            "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: Item " + std::to_string(i) +
                                "\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\nMessage-ID: <roll-" + std::to_string(i) +
                                "@example.org>\r\n\r\n" + filler + "\r\n");
    const std::string pst = jobs.world.data.file("roll.pst");
    const std::string killed =
        jobs.run(1, "/DEDUP /MAXPST 8", jobs.emlSource(), jobs.outlook(pst), "after-close:25:md5.dat");
    EXPECT_TRUE(fs::exists(jobs.world.data.file("roll2.pst"))) << killed;
    const std::string again = jobs.run(2, "/DEDUP /MAXPST 8", jobs.emlSource(), jobs.outlook(pst));
    EXPECT_NE(again.find("Duplicates skipped"), std::string::npos) << again;
    std::map<std::string, int> subjects;
    int files = 0;
    for (int n = 1;; ++n) {
        const std::string file = jobs.world.data.file(n == 1 ? "roll.pst" : "roll" + std::to_string(n) + ".pst");
        if (!fs::exists(file))
            break;
        ++files;
        fs::remove(jobs.dir.file("out/recording.txt"));
        // Continuation files open with the roll-over password.
        jobs.run(2 + n, "", n == 1 ? jobs.outlook(file) : "OUTLOOK\n" + file + "\n\nRollOverX\n\n0\n", jobs.recorder());
        for (const testconnector::RecordedItem &item :
             testconnector::readRecording(jobs.dir.file("out/recording.txt")).items)
            ++subjects[item.field("Subject")];
    }
    EXPECT_GE(files, 3) << killed << again;
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kItems)) << killed << again;
    for (const auto &[subject, count] : subjects)
        EXPECT_EQ(count, 1) << subject;
}

} // namespace
} // namespace qp::exh::test
