// MHS mail directories read by qppop under /MHS into the recording writer:
// the handwritten directory of tests/data/mhs (recipients, sender,
// subject, date, importance, body and the attachment files of its IPARCEL
// directory), and a directory of bad input: attachment names that point
// outside, a one-line 5 MB body, a file that is no MHS message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> recipientsOf(const testconnector::RecordedItem &item) {
    std::vector<std::string> out;
    for (const auto &r : item.recipients)
        out.push_back(testconnector::attribute(r, "type").value_or("") + " " +
                      testconnector::attribute(r, "address").value_or("") + " " +
                      testconnector::attribute(r, "name").value_or(""));
    return out;
}

// "<kind> <name> <sha1, or missing>" of each part.
std::vector<std::string> partsOf(const testconnector::RecordedItem &item) {
    std::vector<std::string> out;
    // A part marked missing shows that word in place of its hash, so a lost file cannot pass as a
    // part whose hash attribute is merely absent.
    for (const auto &p : item.parts)
        out.push_back(testconnector::attribute(p, "kind").value_or("") + " " +
                      testconnector::attribute(p, "name").value_or("") + " " +
                      (testconnector::attribute(p, "missing") == "1"
                           ? std::string("missing")
                           : testconnector::attribute(p, "sha1").value_or("")));
    return out;
}

TEST(QppopMhs, TheHandwrittenDirectoryIsReadWithItsAttachments) {
    const std::string samples = qp::test::sourceDir() + "/connectors/qppop/tests/data/mhs/";
    QppopJob job("/MHS");
    job.run({"ann", "", samples + "MAIL", "", "EML", 0});
    ASSERT_EQ(job.outcome.sourceLogon, LogonOk);
    ASSERT_EQ(job.outcome.folders.size(), 1u);
    EXPECT_EQ(job.outcome.folders[0].text, "SMTP Inbox {QP:3:FCLASS:0}");
    // The refused file keeps its place in the folder's status list, although only two items reach
    // the writer.
    EXPECT_EQ(conformance::reasonsOf(job.outcome.folders[0]),
              (std::vector<int>{StatusWritten, StatusWritten, StatusNotWritten}));
    EXPECT_TRUE(job.engine.logHas("QP Info: file " + samples + "MAIL/MSG00003 skipped"));

    const auto items = itemsOf(job, "SMTP Inbox");
    // An ASSERT, because the lines below index items and a shorter list would be read out of
    // bounds.
    ASSERT_EQ(items.size(), 2u);
    const auto &figures = *items[0];
    EXPECT_EQ(figures.field("ObjectType"), "");
    EXPECT_EQ(figures.field("Subject"), "Quarterly figures");
    EXPECT_EQ(figures.field("SenderAddress"), "ann@example.org");
    EXPECT_EQ(figures.field("SenderName"), "Ann Lee");
    EXPECT_EQ(figures.field("MessageDate"), "2024-03-12 09:30:00");
    EXPECT_EQ(figures.field("Importance"), "2");
    EXPECT_EQ(recipientsOf(figures),
              (std::vector<std::string>{"To bob@example.org Bob Roe", "To carol@example.org Carol Ray",
                                        "To dave@example.org "}));
    // The body comes first, then the attachments. Their names are the ones shown to the user, such
    // as "Figures, Q1.xls" with its comma, while the hashes come from the stored files, here
    // FIGURES.XLS.
    EXPECT_EQ(
        partsOf(figures),
        (std::vector<std::string>{
            "Text Message Text " +
                sha1Of(job.scratch, "Dear all,\r\n\r\nthe figures for the first quarter are attached.\r\nAnn\r\n"),
            "Attachment Figures, Q1.xls " + testconnector::fileSha1(samples + "IPARCEL/FIGURES.XLS").value(),
            "Attachment notes.txt " + testconnector::fileSha1(samples + "IPARCEL/NOTES.TXT").value()}));

    const auto &reply = *items[1];
    EXPECT_EQ(reply.field("Subject"), "Re: Quarterly figures");
    EXPECT_EQ(reply.field("SenderAddress"), "erin@example.org");
    EXPECT_EQ(reply.field("SenderName"), "");
    EXPECT_EQ(reply.field("MessageDate"), "2024-03-13 13:05:00");
    EXPECT_EQ(reply.field("Importance"), ""); // 0: low
    EXPECT_EQ(recipientsOf(reply), (std::vector<std::string>{"To ann@example.org Ann Lee"}));
    // Byte 03 at the start of a body line is content and must survive, unlike in the header, where
    // such lines are passed over. The last line gets a CR LF of its own.
    EXPECT_EQ(partsOf(reply),
              (std::vector<std::string>{"Text Message Text " +
                                        sha1Of(job.scratch, "Thanks, received.\r\n\x03 A body line may begin with any "
                                                            "byte.\r\nNo line end after the last line.\r\n")}));
}

TEST(QppopMhs, NamesThatPointOutsideCopyNothingAndALongBodyArrivesWhole) {
    QppopJob job("/MHS");
    const std::string root = job.scratch.path() + "mhs/";
    // MAIL and IPARCEL are siblings under root, and the decoys lie one and two levels above
    // IPARCEL. Followed literally from there, "../SECRET" and "../../x" would both reach real
    // files, so a path that was not reduced would show up as a hash instead of "missing".
    fs::create_directories(root + "MAIL");
    fs::create_directories(root + "IPARCEL");
    qp::test::writeFile(job.scratch.path() + "x", "two levels up");
    qp::test::writeFile(root + "SECRET", "one level up");
    // The three entries form one list: a comma ends each entry but the last, and the lines that
    // continue it begin with a space. The third entry is an absolute path.
    qp::test::writeFile(root + "MAIL/A", "\x03\r\nSubject: Outside names\r\nAttachment: ../../x,\r\n ../SECRET,\r\n " +
                                             root + "SECRET\r\n\r\nbody\r\n");
    // 5u << 20 is 5,242,880 bytes without a single line end, so the body cannot be read whole
    // through a line buffer of ordinary size.
    const std::string longLine(5u << 20, 'b');
    qp::test::writeFile(root + "MAIL/B", "\x03\r\nSubject: Long line\r\n\r\n" + longLine);
    qp::test::writeFile(root + "MAIL/C", "Subject: no MHS mark\r\n\r\nbody\r\n");
    qp::test::writeFile(root + "MAIL/D.TXT", "\x03\r\nSubject: has an extension\r\n\r\n");
    job.run({"ann", "", root + "MAIL", "", "EML", 0});
    ASSERT_EQ(job.outcome.folders.size(), 1u);
    EXPECT_EQ(job.outcome.folders[0].text, "SMTP Inbox {QP:3:FCLASS:0}");
    // Four files lie in MAIL but three statuses are expected: C is listed and refused because it
    // does not begin with 03, while D.TXT, which has an extension, is not listed at all.
    EXPECT_EQ(conformance::reasonsOf(job.outcome.folders[0]),
              (std::vector<int>{StatusWritten, StatusWritten, StatusNotWritten}));

    const auto items = itemsOf(job, "SMTP Inbox");
    ASSERT_EQ(items.size(), 2u);
    // Parts without a file reach the writer as removed attachments (the
    // engine's attachment preparation marks them so).
    const std::string unnamed = "Removed No attachment name found.dat missing";
    // Each refused entry still yields a part, so the item shows that three attachments were named
    // even though nothing was copied.
    EXPECT_EQ(partsOf(*items[0]), (std::vector<std::string>{"Text Message Text " + sha1Of(job.scratch, "body\r\n"),
                                                            unnamed, unnamed, unnamed}));
    // The warnings carry the reduced path: "../../x" is looked for as IPARCEL/x, and both SECRET
    // entries as IPARCEL/SECRET. Neither exists there, hence "cannot be read".
    for (const char *name : {"x", "SECRET"})
        EXPECT_NE(job.engine.logLineStarting("QP Warning: " + root + "MAIL/A: attachment file " + root + "IPARCEL/" +
                                             name + " cannot be read"),
                  "")
            << name;
    EXPECT_EQ(items[1]->field("Subject"), "Long line");
    // The hash covers the long line plus the CR LF added after a last line without one, so a body
    // cut or split anywhere gives another value.
    EXPECT_EQ(partsOf(*items[1]),
              (std::vector<std::string>{"Text Message Text " + sha1Of(job.scratch, longLine + "\r\n")}));
    EXPECT_TRUE(job.engine.logHas("QP Info: file " + root + "MAIL/C skipped"));
}

} // namespace
} // namespace qp::qppop::test
