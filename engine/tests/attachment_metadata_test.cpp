// The attachment metadata line of an item.
#include "engine/attachments/attachment_metadata.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/tests/attachment_fixture.h"
#include "platform/filetime.h"

namespace qp::engine {
namespace {

using qp::record::setText;
using qp::test::readFile;
using qp::test::writeFile;

// Compares the tab-separated line that describes an item and its attachments, first straight from
// `metadataLine` and then as the preparation writes it to the job's metadata file. Tests fill the
// fixture's record, and `line` turns the optional result into a string. Expected values are
// written out in full, so a change in the order or form of a field shows up here.
class AttachmentMetadataTest : public test::AttachmentTest {
protected:
    // Takes the time as UTC. The third number of the SYSTEMTIME is the day of the week, which the
    // conversion ignores, so the tests leave it at 0.
    static FILETIME at(SYSTEMTIME st) {
        FILETIME ft{};
        EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
        return ft;
    }
    // An item that gets no line shows up as "(none)", which no real line can equal.
    std::string line(int minimumAttachments = 0) {
        return metadataLine(*record_, "Inbox/Projects", work_, minimumAttachments, 1033).value_or("(none)");
    }
};

TEST_F(AttachmentMetadataTest, OneLineOfTwelveFields) {
    ItemFields &f = record_->Fields;
    f.MessageDate = at({2024, 3, 0, 5, 14, 7, 3, 0}); // 09:07:03 in New York
    // The tab, CR and LF each turn into one blank, so the subject can't break the line or its
    // fields: "and\r\nnotes" comes out with two blanks.
    setText(f.Subject, "Plans\tand\r\nnotes");
    setText(f.SenderName, "Ann Lee");
    setText(f.SenderAddress, "ann@example.org");
    setText(f.UID, "uid-1");
    setText(f.ItemFileName, "0001.eml");
    // The types are mixed on purpose: Bob and Di must end up together in the To field although Cy
    // was added between them.
    addRecipient(*record_, RecipTo, "Bob", "bob@example.org");
    addRecipient(*record_, RecipCc, "Cy", "cy@example.org");
    addRecipient(*record_, RecipTo, "Di", "di@example.org");
    addRecipient(*record_, RecipBcc, "Ed", "ed@example.org");

    PartRecord &dated = addPart(PartAttachment, "plan.doc", "doc");
    dated.Created = at({2024, 1, 0, 2, 3, 4, 5, 0});
    dated.Modified = at({2024, 2, 0, 3, 4, 5, 6, 0});
    addPart(PartText, "Comments", "body");
    // A body that starts with this error text marks an attachment that was never fetched. It is
    // listed in the last field as photo.jpg, without the added ".txt" and without a length.
    addPart(PartAttachment, "photo.jpg.txt", "---------------- Attachment Error: not fetched");
    addPart(PartAttachment, "missing.bin", "gone");
    // Index 3 is missing.bin. With its file gone it moves to the last field too, but keeps the
    // length of 4 from its Size.
    std::remove(partFile(*record_, 3).c_str());
    MessageRecord &nested = addNested(*record_);
    addPart(nested, PartAttachment, "inner.xls", "xls!");

    // The message date is shown in local time, 14:07:03 becoming 09:07:03, while the attachment
    // dates are printed as they were given. The text body is not listed, the nested inner.xls
    // stands in the same field as plan.doc, and the empty message identifier reads "(EMPTY)".
    EXPECT_EQ(line(), "2024-03-05 09:07:03\tPlans and  notes\tAnn Lee <ann@example.org>\t"
                      "Bob <bob@example.org>;Di <di@example.org>\tCy <cy@example.org>\tEd <ed@example.org>\t"
                      "Inbox/Projects\t(EMPTY)\tuid-1\t0001.eml\t"
                      "plan.doc;Len=3;Created=01/02/2024 03:04:05;Modified=02/03/2024 04:05:06|inner.xls;Len=4\t"
                      "photo.jpg|missing.bin;Len=4\t\n");
    // The record itself keeps its empty MessageId.
    EXPECT_EQ(qp::record::text(f.MessageId), "");
    setText(f.MessageId, "<id@example.org>");
    EXPECT_NE(line().find("\t<id@example.org>\t"), std::string::npos);
}

// Forty recipients at about 30 characters each come to some 1,200 characters, more than the field
// takes. The list has to stop after a whole entry, with no separator left at its end.
TEST_F(AttachmentMetadataTest, ListsStopBeforeTheirLimits) {
    for (int i = 0; i < 40; ++i)
        addRecipient(*record_, RecipTo, "Recipient " + std::to_string(i), "r" + std::to_string(i) + "@example.org");
    const std::string text = line();
    // Steps over three tabs to the start of the fourth field, the To list.
    const std::size_t from = text.find('\t', text.find('\t', text.find('\t') + 1) + 1) + 1;
    const std::string to = text.substr(from, text.find('\t', from) - from);
    EXPECT_LT(to.size(), 510u);
    EXPECT_GT(to.size(), 450u);
    EXPECT_NE(to.back(), ';');
    EXPECT_EQ(to.rfind("Recipient 0 <r0@example.org>;", 0), 0u);
}

TEST_F(AttachmentMetadataTest, ItemsWithTooFewAttachmentsGetNoLine) {
    addPart(PartAttachment, "one.bin", "1");
    EXPECT_EQ(line(2), "(none)");
    EXPECT_NE(line(1), "(none)");

    // Through the item's preparation, into the job's metadata file.
    currentJob().switches.metadataFile = true;
    // The setting is the smallest number of attachments that earns a line: the item has one at
    // first, so nothing is written, and still the preparation returns 0.
    currentJob().switches.metadataSetting = 2;
    currentJob().globals.metadataPath = dir_.path() + "metadata.csv";
    // The folder path comes with "^" between its levels and is written with "/", as "Top/Sub".
    noteMetadataFolder(currentJob().preparation, "Top^Sub");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(readFile(currentJob().globals.metadataPath), "");
    addPart(PartAttachment, "two.bin", "2");
    EXPECT_EQ(prepare(), 0);
    // Preparing the same item again appends a second line; the file is not started over.
    EXPECT_EQ(prepare(), 0);
    const std::string file = readFile(currentJob().globals.metadataPath);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_NE(file.find("\tTop/Sub\t"), std::string::npos);
}

} // namespace
} // namespace qp::engine
