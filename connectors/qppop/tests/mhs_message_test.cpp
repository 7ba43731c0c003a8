// MHS message files read into the record: the cases of the format as one
// table, then attachment names that point elsewhere, attachment lists
// beyond the record's part limit, and a body written byte by byte.
#include "connectors/qppop/mhs_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qppop {
namespace {

// The record comes from calloc, so unique_ptr needs free instead of delete. This releases the
// record block alone; readMhs calls com_Deallocate_All first for what hangs from it.
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};

// What a read put into the record, in plain values.
struct MhsRead {
    // Starts at -1, as importance does, so that a value which was not filled in differs from the
    // real results 0 and 1 and from the importances 0 to 2.
    int result = -1;
    std::vector<std::string> recipients; // "address|name", each of type To
    std::string senderAddress, senderName, subject;
    int importance = -1;
    std::uint64_t date = 0;
    std::vector<std::string> parts; // "<kind>:<name>:<data>" ("-" for a part without a file)
    // Kept so that a test can build the expected log lines after readMhs has returned and its
    // folder object is gone.
    std::string messagePath, attachmentDirectory;
};

// Reads `text` as an MHS file in `job`; the attachment directory is the
// test folder's "IPARCEL/", which `prepare` may fill.
MhsRead readMhs(const test::EngineJob &job, const std::string &text, int recipientCap = kDefaultRecipientCap,
                const std::function<void(const std::string &)> &prepare = {}) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "IPARCEL");
    // Gets the folder above IPARCEL, so a test can place files both inside and outside the
    // attachment directory. It runs before the read, which looks the attachments up.
    if (prepare)
        prepare(dir.path());
    test::writeFile(dir.path() + "MSG", text);
    // Binary mode keeps CR and LF as written, which the line end cases depend on.
    FileHandle file = openFile(dir.path() + "MSG", "rb");
    std::unique_ptr<MessageRecord, FreeRecord> record(
        static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    com_ResetObject(record.get());
    MhsRead out;
    out.messagePath = dir.path() + "MSG";
    out.attachmentDirectory = dir.path() + "IPARCEL/";
    out.result =
        ReadMhsMessage(file.get(), *record, {job.workDir(), dir.path() + "IPARCEL/", recipientCap, dir.path() + "MSG"});
    const ItemFields &f = record->Fields;
    for (int i = 0; i < f.RecipientCount; ++i) {
        const RecipientRecord &r = *record->Recipients[i];
        EXPECT_EQ(r.Type, RecipTo);
        // Copied into strings because the recipient records do not outlive this function.
        out.recipients.push_back(std::string(record::text(r.Address)) + "|" + std::string(record::text(r.Name)));
    }
    out.senderAddress = record::text(f.SenderAddress);
    out.senderName = record::text(f.SenderName);
    out.subject = record::text(f.Subject);
    out.importance = f.Importance;
    out.date = record::ticks(f.MessageDate);
    for (int i = 0; i < f.PartCount; ++i) {
        const PartRecord &p = *record->Parts[i];
        // Part data lies in a work file named by message number and part index. It has to be read
        // here, before the record is deallocated. A part without a file gives "-", while an empty
        // file gives nothing after the last colon: "1:Message Text:".
        const std::string path = record::partFileName(job.workDir(), f.MessageNumber, i);
        out.parts.push_back(std::to_string(p.Kind) + ":" + std::string(record::text(p.Name)) + ":" +
                            (std::filesystem::exists(path) ? test::readFile(path) : "-"));
    }
    // Runs while the record block still exists; the unique_ptr frees that block on return. From
    // here on only the copies in out may be used.
    com_Deallocate_All(record.get(), job.workDir().c_str());
    return out;
}

using Strings = std::vector<std::string>;

// The check is a function instead of a set of expected values, so each case asserts just the
// fields it is about.
struct MhsCase {
    const char *name;
    std::string text;
    int recipientCap;
    std::function<void(const MhsRead &)> check;
};

// Found by googletest through the argument's namespace; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const MhsCase &c, std::ostream *out) { *out << c.name; }

class MhsMessageTest : public ::testing::TestWithParam<MhsCase> {};

TEST_P(MhsMessageTest, Reads) {
    const MhsCase &c = GetParam();
    // Each case gets a job of its own, so no work files or log lines carry over from the case
    // before.
    test::EngineJob job;
    c.check(readMhs(job, c.text, c.recipientCap));
}

// A file is taken as MHS by its first byte, 03. Without it, or with no byte at all, the read gives
// 1 and fills in no recipients or parts.
const std::string kMark = "\x03\r\n";

// The name of each case becomes part of the test's name through the function at the end, so it
// must be unique in this table and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MhsMessageTest,
    ::testing::Values(
        MhsCase{"FirstByteIsNot03", "To: a@example.org\r\n\r\nbody\r\n", kDefaultRecipientCap,
                [](const MhsRead &r) {
                    EXPECT_EQ(r.result, 1);
                    EXPECT_TRUE(r.recipients.empty());
                    EXPECT_TRUE(r.parts.empty());
                }},
        MhsCase{"EmptyFile", "", kDefaultRecipientCap, [](const MhsRead &r) { EXPECT_EQ(r.result, 1); }},
        MhsCase{
            "ToWithTwoContinuationLines",
            kMark + "To: a@example.org Ann Lee\r\n b@example.org (Bob Roe)\r\n c@example.org\r\n"
                    "Subject: After the list\r\n",
            kDefaultRecipientCap,
            [](const MhsRead &r) {
                EXPECT_EQ(r.result, 0);
                // The name is what follows the address, with or without parentheses; an address
                // alone leaves it empty.
                EXPECT_EQ(r.recipients, (Strings{"a@example.org|Ann Lee", "b@example.org|Bob Roe", "c@example.org|"}));
                EXPECT_EQ(r.subject, "After the list"); // the line that ended the list is read too
            }},
        MhsCase{"FromWithTheNameInParentheses", kMark + "From: ann@example.org (Ann Lee) [work]\r\n",
                kDefaultRecipientCap,
                [](const MhsRead &r) {
                    EXPECT_EQ(r.senderAddress, "ann@example.org");
                    // The name ends at the closing parenthesis, so "[work]" is dropped.
                    EXPECT_EQ(r.senderName, "Ann Lee");
                }},
        MhsCase{"FromWithOneWord", kMark + "FROM: ann@example.org\r\n", kDefaultRecipientCap,
                [](const MhsRead &r) {
                    EXPECT_EQ(r.senderAddress, "ann@example.org");
                    EXPECT_EQ(r.senderName, "");
                    // Without an Importance line the value is 1, between 0 for low and 2 for high.
                    EXPECT_EQ(r.importance, 1);
                }},
        MhsCase{"TwoFilesWithoutNames", kMark + "Attachment: ONE.DAT,TWO.DAT\r\n\r\nbody\r\n", kDefaultRecipientCap,
                [](const MhsRead &r) {
                    EXPECT_EQ(r.result, 0);
                    // One line with a comma is enough for two entries. The body is part 0 although
                    // its text comes after the Attachment line, and entries without a given name
                    // share the placeholder name.
                    EXPECT_EQ(r.parts, (Strings{"1:Message Text:body\r\n", "0:No attachment name found.dat:-",
                                                "0:No attachment name found.dat:-"}));
                }},
        MhsCase{"NoRecipientUnderACapOfZero", kMark + "To: a@example.org\r\n b@example.org\r\n", 0,
                [](const MhsRead &r) { EXPECT_TRUE(r.recipients.empty()); }},
        MhsCase{"RecipientsUpToTheCap", kMark + "To: a@example.org\r\n b@example.org\r\n c@example.org\r\n", 2,
                [](const MhsRead &r) {
                    // The first two are kept in order and the third is dropped without failing the
                    // read. In the case before, a cap of 0 keeps none; it does not mean "no
                    // limit".
                    EXPECT_EQ(r.recipients, (Strings{"a@example.org|", "b@example.org|"}));
                }},
        MhsCase{"NoEmptyLineNoBody", kMark + "Subject: Only headers\r\nImportance: Low\r\n", kDefaultRecipientCap,
                [](const MhsRead &r) {
                    EXPECT_EQ(r.result, 0);
                    // The empty line is what creates the body part. Headers that run to the end of
                    // the file leave no part, whereas an empty line with nothing after it leaves
                    // an empty one.
                    EXPECT_TRUE(r.parts.empty());
                    EXPECT_EQ(r.importance, 0);
                }},
        MhsCase{"HeaderLinesThatBeginWith03ArePassedOver",
                "\x03Subject: hidden\r\n\x03\r\nimportance: high\r\nDate: Tue, 12 Mar 2024 09:30:00 +0000\r\n\r\n"
                "\x03 kept\r\n",
                kDefaultRecipientCap,
                [](const MhsRead &r) {
                    // The line begins with 03, so its Subject is not read even though it is
                    // otherwise well formed. The header goes on after it, and "importance" matches
                    // in lower case.
                    EXPECT_EQ(r.subject, "");
                    EXPECT_EQ(r.importance, 2);
                    // Counted in 100 ns steps from 1601-01-01: Unix time 1710235800 plus
                    // 11644473600 is 13354709400 seconds, times 10,000,000.
                    EXPECT_EQ(r.date, 133547094000000000ull); // 2024-03-12 09:30:00 UTC
                    EXPECT_EQ(r.parts, (Strings{"1:Message Text:\x03 kept\r\n"}));
                }},
        MhsCase{"BodyLineEndsBecomeCrLf", kMark + "\nline one\nline two\r\r\n\nlast", kDefaultRecipientCap,
                [](const MhsRead &r) {
                    // The first "\n" ends the header. In "line two\r\r\n" both CRs go with the
                    // line end and one CR LF is written; the lone "\n" after it stays an empty
                    // line, and "last" gains a line end.
                    EXPECT_EQ(r.parts, (Strings{"1:Message Text:line one\r\nline two\r\n\r\nlast\r\n"}));
                }},
        MhsCase{"LongSubjectIsCutToItsField", kMark + "Subject: " + std::string(600, 's') + "\r\n",
                kDefaultRecipientCap, [](const MhsRead &r) { EXPECT_EQ(r.subject, std::string(511, 's')); }},
        MhsCase{"NamesMatchEntriesByPositionAndALongerListIsCut",
                kMark + "Attachment-name: first.doc,\r\n \"second, final.doc\",\r\n third.doc\r\n"
                        "Attachment: A.DAT,\r\n B.DAT\r\n\r\n",
                kDefaultRecipientCap,
                [](const MhsRead &r) {
                    // Names pair with entries by position: A.DAT takes the first and B.DAT the
                    // second, whose quoted comma does not split it. The third name has no entry
                    // and adds no part.
                    EXPECT_EQ(r.parts, (Strings{"1:Message Text:", "0:first.doc:-", "0:second, final.doc:-"}));
                }},
        MhsCase{"AListThatEndsWithACommaBeforeTheBody", kMark + "Attachment: A.DAT,\r\n\r\nbody\r\n",
                kDefaultRecipientCap,
                [](const MhsRead &r) {
                    // The comma promises another entry, but the empty line must still end the
                    // header. Nothing is added for the missing entry, and the body is not
                    // swallowed as a continuation.
                    EXPECT_EQ(r.parts, (Strings{"1:Message Text:body\r\n", "0:No attachment name found.dat:-"}));
                }}),
    [](const ::testing::TestParamInfo<MhsCase> &info) { return std::string(info.param.name); });

TEST(MhsAttachments, ComeOnlyFromInsideTheAttachmentDirectory) {
    test::EngineJob job;
    const MhsRead r = readMhs(job,
                              kMark + "Attachment: ..\\..\\SECRET,\r\n ../SECRET,\r\n /etc/hostname,\r\n "
                                      "sub\\INSIDE.TXT,\r\n ..,\r\n MISSING.TXT\r\n\r\n",
                              kDefaultRecipientCap, [](const std::string &dir) {
                                  // Lies right beside IPARCEL, where "../SECRET" points, so a
                                  // literal lookup would copy its text and show in the parts.
                                  test::writeFile(dir + "SECRET", "outside the directory");
                                  test::writeFile(dir + "IPARCEL/INSIDE.TXT", "inside");
                              });
    EXPECT_EQ(r.result, 0);
    const std::string unnamed = "0:No attachment name found.dat:";
    // Both kinds of slash separate, and what follows the last one is looked up in IPARCEL:
    // "sub\INSIDE.TXT" finds INSIDE.TXT although no "sub" exists. Entries that find nothing keep
    // their place, so six entries give six parts after the body.
    EXPECT_EQ(r.parts, (Strings{"1:Message Text:", unnamed + "-", unnamed + "-", unnamed + "-", unnamed + "inside",
                                unnamed + "-", unnamed + "-"}));
    // substr takes the text after the last slash of either kind, so "/etc/hostname" is expected as
    // "hostname" under IPARCEL. Only the start of the log line is compared.
    for (const char *name : {"..\\..\\SECRET", "../SECRET", "/etc/hostname"})
        EXPECT_NE(job.logLineStarting("QP Warning: " + r.messagePath + ": attachment file " + r.attachmentDirectory +
                                      std::string(name).substr(std::string(name).find_last_of("/\\") + 1)),
                  "")
            << name;
    // ".." has no file name to reduce to, so it gets a warning of its own instead of a failed
    // lookup.
    EXPECT_TRUE(job.logHas("QP Warning: " + r.messagePath + ": attachment \"..\" names no file inside " +
                           r.attachmentDirectory + "; nothing copied"));
    EXPECT_TRUE(job.logHas("QP Warning: " + r.messagePath + ": attachment file " + r.attachmentDirectory +
                           "MISSING.TXT cannot be read; the attachment is empty"));
}

TEST(MhsAttachments, MissingFilesAndEntriesBeyondThePartLimitAreLogged) {
    test::EngineJob job;
    // Builds one list of 500 entries, each on its own line. The last entry has no comma, so the
    // list ends there and the empty line starts the body.
    std::string list = "Attachment: ";
    for (int i = 0; i < 500; ++i)
        list += "F" + std::to_string(i) + ".DAT" + (i + 1 < 500 ? ",\r\n " : "\r\n");
    const MhsRead r = readMhs(job, kMark + list + "\r\nbody\r\n", kDefaultRecipientCap,
                              [](const std::string &dir) { test::writeFile(dir + "IPARCEL/F0.DAT", "zero"); });
    // An ASSERT, because parts[1] is read next.
    ASSERT_EQ(r.parts.size(), static_cast<std::size_t>(RecordMaxParts));
    // Part 0 is the body, so entry F0 is part 1; it alone has a file.
    EXPECT_EQ(r.parts[1], "0:No attachment name found.dat:zero");
    // The body and 494 attachments fill the record; the other six are
    // left out, and every file that is not there is named.
    EXPECT_TRUE(
        job.logHas("QP Warning: " + r.messagePath + ": 6 attachment(s) left out, the item holds no more parts"));
    // With 494 entries stored, F0 to F493, this is the last one that still got a part; 500 less
    // 494 gives the six in the warning above.
    EXPECT_TRUE(job.logHas("QP Warning: " + r.messagePath + ": attachment file " + r.attachmentDirectory +
                           "F493.DAT cannot be read; the attachment is empty"));
}

} // namespace
} // namespace qp::qppop
