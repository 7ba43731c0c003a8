// PDF consolidation: many PDF attachments become one zip that Python's
// zipfile reads back byte for byte; PDFs that do not fit stay attachments.
#include "engine/attachments/pdf_consolidation.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/tests/attachment_fixture.h"

namespace qp::engine {
namespace {

using qp::record::get;
using qp::test::runCommand;
namespace fs = std::filesystem;

// "name|size|sha256 prefix" of each entry, after checking every CRC.
const char *const kListZip = R"(
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        sys.exit("bad entry")
    for i in z.infolist():
        print("%s|%d|%s" % (i.filename, i.file_size, hashlib.sha256(z.read(i)).hexdigest()[:12]))
)";

// The same for files: "size|sha256 prefix" a line.
const char *const kHashFiles = R"(
import hashlib, sys
for path in sys.argv[1:]:
    data = open(path, "rb").read()
    print("%d|%s" % (len(data), hashlib.sha256(data).hexdigest()[:12]))
)";

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        result.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return result;
}

class PdfConsolidationTest : public test::AttachmentTest {
protected:
    // Adds `count` PDF attachments of `size` bytes each, after a text body.
    void addPdfs(int count, std::size_t size = 1000) {
        addPart(PartText, "Comments", "see attached");
        for (int n = 1; n <= count; ++n)
            addPart(PartAttachment, "scan" + std::to_string(n) + ".PDF", std::string(size, char('a' + n % 26)));
    }
    std::vector<std::string> zipListing(int index) {
        auto listed = runCommand({qp::test::python3(), "-c", kListZip, partFile(*record_, index)});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        return lines(listed.output);
    }
    // The zip entries that parts `first` to `last` make, as zipListing
    // shows them.
    std::vector<std::string> entriesFor(int first, int last) {
        std::vector<std::string> argv = {qp::test::python3(), "-c", kHashFiles};
        for (int i = first; i <= last; ++i)
            argv.push_back(partFile(*record_, i));
        std::vector<std::string> hashes = lines(runCommand(argv).output);
        EXPECT_EQ(hashes.size(), std::size_t(last - first + 1));
        for (std::size_t k = 0; k < hashes.size(); ++k)
            hashes[k] = name(first + int(k)) + "|" + hashes[k];
        return hashes;
    }
};

TEST_F(PdfConsolidationTest, TwentyFivePdfsBecomeOneZip) {
    addPdfs(25);
    std::vector<std::string> expected = entriesFor(1, 25);

    PdfConsolidation result = consolidatePdfs(*record_, work_, "", 0);
    EXPECT_EQ(result.found, 25);
    EXPECT_EQ(result.zipped, 25);
    EXPECT_EQ(name(1), "PDF Files.zip");
    EXPECT_EQ(part(1).Kind, PartAttachment);
    EXPECT_EQ(get(part(1).Size), partData(1).size());
    EXPECT_EQ(zipListing(1), expected);
    for (int i = 2; i <= 25; ++i)
        EXPECT_EQ(part(i).Kind, PartRemoved) << i;
    EXPECT_EQ(part(0).Kind, PartText);
    EXPECT_FALSE(fs::exists(work_ + "pdf_files.zip"));
    EXPECT_TRUE(logged("QP Info: 25 pdf files found, consolidating into a single zip file"));
}

TEST_F(PdfConsolidationTest, FewPdfsOrACloudDriveLeaveThemAlone) {
    struct Case {
        const char *name;
        int count;
        const char *detachFolder;
    };
    for (Case c : {Case{"19 PDFs", 19, ""}, Case{"cloud drive", 25, "RemoteDrive"}, Case{"dynamic", 25, "dynamic"}}) {
        SCOPED_TRACE(c.name);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        addPdfs(c.count);
        EXPECT_EQ(consolidatePdfs(*record_, work_, c.detachFolder, 0).zipped, 0);
        for (int i = 1; i <= c.count; ++i) {
            EXPECT_EQ(part(i).Kind, PartAttachment);
            EXPECT_EQ(name(i), "scan" + std::to_string(i) + ".PDF");
        }
    }
}

// Under a message size limit the PDFs that would pass it stay attachments
// with their data; when none fits, nothing is zipped at all.
TEST_F(PdfConsolidationTest, PdfsBeyondTheMessageSizeLimitStayAttachments) {
    addPdfs(22, 1000); // each counts 800 bytes
    std::vector<std::string> expected = entriesFor(1, 12);
    std::vector<std::string> kept;
    for (int i = 13; i <= 22; ++i)
        kept.push_back(partData(i));

    PdfConsolidation result = consolidatePdfs(*record_, work_, "", 10000); // room for 12
    EXPECT_EQ(result.zipped, 12);
    EXPECT_EQ(zipListing(1), expected);
    for (int i = 2; i <= 12; ++i)
        EXPECT_EQ(part(i).Kind, PartRemoved);
    for (int i = 13; i <= 22; ++i) {
        EXPECT_EQ(part(i).Kind, PartAttachment);
        EXPECT_EQ(partData(i), kept[i - 13]);
    }

    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    addPdfs(20, 1000);
    EXPECT_EQ(consolidatePdfs(*record_, work_, "", 500).zipped, 0);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(part(i).Kind, PartAttachment);
        EXPECT_EQ(name(i), "scan" + std::to_string(i) + ".PDF");
        EXPECT_EQ(partData(i).size(), 1000u);
    }
    EXPECT_FALSE(fs::exists(work_ + "pdf_files.zip"));
}

// Through the item's preparation: the job's message size limit applies.
TEST_F(PdfConsolidationTest, ItemPreparationFoldsPdfs) {
    addPdfs(20);
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(name(1), "PDF Files.zip");
    EXPECT_EQ(zipListing(1).size(), 20u);
}

} // namespace
} // namespace qp::engine
