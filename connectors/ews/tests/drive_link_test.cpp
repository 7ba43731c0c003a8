// ReplacePartWithDriveLink: the part becomes an ".html" attachment whose
// file holds the link, its name and link escaped for HTML; a name at the
// field's limit keeps its new extension; a part file that cannot be
// replaced stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "connectors/ews/drive_link.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {
namespace {

// Runs ReplacePartWithDriveLink on a message built by hand and compares the part's record and file
// afterwards. SetUp makes a zeroed record, addPart gives it a part together with its file, and
// path() leads both the writing and the reading of that file to one name. TearDown releases the
// parts while job_ still has the work folder, and frees the record itself last.
class DriveLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
        // Must equal the message number path() passes to partFileName, because the file name is
        // made from it.
        record_->Fields.MessageNumber = 2;
    }
    void TearDown() override {
        com_Deallocate_All(record_, job_.workDir().c_str());
        std::free(record_);
    }
    int addPart(const std::string &name, const std::string &bytes) {
        const int index = record_->Fields.PartCount;
        // The new slot is Parts[index] as long as index is the old PartCount, so the count goes up
        // last, once the part is filled.
        EXPECT_EQ(com_AllocPart(record_), 1);
        (void)record::setText(record_->Parts[index]->Name, name);
        record_->Parts[index]->Kind = PartUpload;
        record_->Parts[index]->Size = static_cast<std::uint32_t>(bytes.size());
        qp::test::writeFile(path(index), bytes);
        ++record_->Fields.PartCount;
        return index;
    }
    std::string path(int index) const { return record::partFileName(job_.workDir(), 2, index); }

    qp::test::EngineJob job_;
    EwsState state_;
    MessageRecord *record_ = nullptr;
};

TEST_F(DriveLinkTest, PartBecomesAnHtmlLinkAttachment) {
    // The 5000 old bytes outnumber those of the link text, so a file overwritten without being cut
    // short would fail the comparison.
    const int part = addPart("a <b> & \"c\".pdf", std::string(5000, 'x'));
    ReplacePartWithDriveLink(state_, record_, part, "https://contoso-my.sharepoint.com/x?a=1&b=\"2\"", job_.workDir());
    const std::string expected = "Your attachment has been moved here: <A HREF=\"https://contoso-my.sharepoint.com/"
                                 "x?a=1&amp;b=&quot;2&quot;\">a &lt;b&gt; &amp; &quot;c&quot;.pdf</A>\r\n";
    EXPECT_EQ(qp::test::readFile(path(part)), expected);
    EXPECT_EQ(record_->Parts[part]->Size, expected.size());
    EXPECT_STREQ(record_->Parts[part]->Name, "a <b> & \"c\".pdf.html");
    EXPECT_EQ(record_->Parts[part]->Kind, PartAttachment);
    EXPECT_TRUE(job_.logHas("Attachment a <b> & \"c\".pdf uploaded to OneDrive"));
    EXPECT_FALSE(std::filesystem::exists(path(part) + ".link"));
}

TEST_F(DriveLinkTest, LongNameKeepsTheExtension) {
    const int part = addPart(std::string(600, 'n'), "x");
    ReplacePartWithDriveLink(state_, record_, part, "https://l", job_.workDir());
    const std::string name = record_->Parts[part]->Name;
    // 600 letters plus the five characters of ".html" overfill the field, so letters have to give
    // way; one byte stays for the terminating zero.
    EXPECT_EQ(name.size(), sizeof record_->Parts[part]->Name - 1);
    EXPECT_EQ(name.substr(name.size() - 5), ".html");
}

TEST_F(DriveLinkTest, PartThatCannotBeReplacedStaysAsItWas) {
    const int part = addPart("keep.bin", "original");
    // A folder where the new file would go: it cannot be written.
    std::filesystem::create_directories(path(part) + ".link");
    ReplacePartWithDriveLink(state_, record_, part, "https://l", job_.workDir());
    EXPECT_EQ(qp::test::readFile(path(part)), "original");
    EXPECT_STREQ(record_->Parts[part]->Name, "keep.bin");
    EXPECT_EQ(record_->Parts[part]->Kind, PartUpload);
    // The eight bytes of "original", not the length of a link text.
    EXPECT_EQ(record_->Parts[part]->Size, 8u);
    std::filesystem::remove(path(part) + ".link");
}

} // namespace
} // namespace qp::ews::test
