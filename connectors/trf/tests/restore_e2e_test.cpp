// Archive and restore without loss: the test reader's items of every kind
// go once straight to the recording writer, and once into a Transport File
// and from it, through the Transport File reader, to the recording writer.
// Both recordings must agree field by field and part by part (SHA-1 of the
// part data), but for what the reader changes on purpose: the item's
// ConvertTo, ConvertFrom and MessageNumber are those of the archiving job,
// the ObjectType is the folder's class, and recipient names are cut to 120
// characters and addresses to 250.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "connectors/trf/tests/archive_store.h"
#include "connectors/trf/tests/transport_file_target.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"

namespace qp::conformance {
namespace {

using testconnector::Recording;

// Attachments from 0 bytes to 50 MB, around the 8,000-byte pieces the file
// stores data in.
const std::size_t kAttachmentSizes[] = {0, 1, 7999, 8000, 8001, 65536, 1 << 20, 50u << 20};

// Lays out a store for the file reader: a mail folder with one item full of recipients and parts,
// one item with no parts, and the organizer folders. The restore test counts six items in all and
// finds the full one first in Inbox, so changes here have to be followed there.
std::string makeStore(const std::string &scratch) {
    std::string store = scratch + "store/";
    std::string inbox = makeStoreFolder(store, "Inbox", "mail");
    std::string parts;
    for (std::size_t i = 0; i < std::size(kAttachmentSizes); ++i) {
        std::string file = "data" + std::to_string(i) + ".bin";
        // The index also serves as the seed, so the data differs from file to file by more than
        // its length and a mix-up of two parts shows in the hashes.
        qp::test::writeFile(inbox + file, randomBytes(kAttachmentSizes[i], static_cast<unsigned>(i)));
        parts += "Part: kind=Attachment; name=" + file + "; file=" + file + "\n";
    }
    // The name is 80 characters over the 120 kept on reading. The address is 244 plus 6, exactly
    // the 250 that are kept, and so must come back uncut.
    const std::string longName(200, 'n'), longAddress = std::string(244, 'a') + "@x.org";
    // A text given inside the item ends at a line holding a single dot, while attachments refer to
    // a file beside the item. The file data3.bin is used twice, once as an inline picture with a
    // content id and once as an ordinary attachment, which must remain two parts.
    qp::test::writeFile(inbox + "001.item",
                        "Subject: Quarterly report\nSenderName: Ann Lee\nSenderAddress: ann@example.org\n"
                        "MessageDate: 2024-03-05 09:07:03\nPriority: 1\nCompany: Example\n"
                        "Recipient: type=To; name=Bob Roe; address=bob@example.org\n"
                        "Recipient: type=Cc; name=" +
                            longName + "; address=" + longAddress +
                            "; status=1\n"
                            "Recipient: type=Bcc; name=Cy Doe; address=cy@example.org\n"
                            "Part: kind=Text; name=Comments; charset=utf-8\nThe figures.\n.\n"
                            "Part: kind=Html; name=HTML Part; charset=windows-1252\n<p>The figures.</p>\n.\n"
                            "Part: kind=Headers; name=Internet Headers.txt\nX-Test: 1\n.\n"
                            "Part: kind=Attachment; name=logo.png; cid=logo@example.org; file=data3.bin\n" +
                            parts);
    qp::test::writeFile(inbox + "002.item", "Subject: No parts at all\nMessageDate: 2024-03-06 10:00:00\n");
    writeOrganizerFolders(store);
    return store;
}

// A recording made in a fresh job from `source`.
Recording recordFrom(const qp::test::TempDir &scratch, const std::string &name, int source,
                     const LogonText &sourceLogon, DataTypeOutcome *outcome = nullptr) {
    // The name gives each recording a folder of its own, so several can be made under one scratch
    // folder without overwriting each other's recording.txt.
    std::string target = scratch.path() + name + "/";
    std::filesystem::create_directories(target);
    qp::test::EngineJob job;
    DataTypeOutcome result = runDataType(
        archiveRun(source, sourceLogon, kRecordingWriterRow, {"w", "x", target, "", "TEST", 0}, job.workDir()));
    // These do not stop the function. A failed logon is noted and the recording is still read and
    // returned, so the caller's own checks report as well.
    EXPECT_EQ(result.sourceLogon, LogonOk);
    EXPECT_EQ(result.targetLogon, LogonOk);
    if (outcome)
        *outcome = result;
    return testconnector::readRecording(target + "recording.txt");
}

TEST(TransportFileRestore, ItemsComeBackAsTheyWent) {
    qp::test::TempDir scratch;
    const std::string store = makeStore(scratch.path());
    const LogonText storeLogon{"reader", "secret", store, "", "TEST", 0};

    // The yardstick for the comparison: the same store read by the same reader, with no Transport
    // File in between. A change made by the file reader or the recording writer appears in both
    // recordings and cancels out.
    Recording direct = recordFrom(scratch, "direct", kFileReaderRow, storeLogon);
    TransportFileTarget archive(scratch.path());
    {
        // The block ends the archiving job before the restoring one is started, so the second has
        // to take everything from the file.
        qp::test::EngineJob job;
        auto outcome =
            runDataType(archiveRun(kFileReaderRow, storeLogon, kTransportFileRow, archive.prepare(), job.workDir()));
        ASSERT_EQ(outcome.targetLogon, LogonOk);
    }
    DataTypeOutcome outcome;
    const LogonText archiveLogon{"", archive.password(), archive.path(), "", "TF", 0};
    Recording restored = recordFrom(scratch, "restored", kTransportFileRow, archiveLogon, &outcome);

    // Checks the run itself before its result: each item of a folder is counted and reported as
    // written, its record is freed, and no file is left behind in the work folder.
    for (const auto &folder : outcome.folders) {
        SCOPED_TRACE(folder.path);
        EXPECT_EQ(folder.result, 0);
        EXPECT_EQ(folder.itemsOut, folder.itemCount);
        EXPECT_EQ(reasonsOf(folder), std::vector<int>(static_cast<std::size_t>(folder.itemCount), StatusWritten));
        EXPECT_TRUE(folder.recordsFreed);
        EXPECT_TRUE(folder.leftInWorkFolder.empty());
    }
    // The recordings list folders in their readers' orders: compare by folder.
    auto byFolder = [](const Recording &recording) {
        // The map holds pointers into the recording and no copies, so `direct` and `restored` must
        // outlive the maps and their item lists must not change meanwhile. Within a folder the
        // items keep the order in which they were recorded.
        std::map<std::string, std::vector<const testconnector::RecordedItem *>> items;
        for (const auto &item : recording.items)
            items[item.folder].push_back(&item);
        return items;
    };
    auto expected = byFolder(direct), actual = byFolder(restored);
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto &[folder, items] : expected) {
        SCOPED_TRACE(folder);
        // Looking up a folder that was not restored adds an empty list, so it fails here on the
        // size before any item is accessed.
        ASSERT_EQ(actual[folder].size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto &want = *items[i];
            const auto &got = *actual[folder][i];
            SCOPED_TRACE(want.field("Subject"));
            // The changed fields are removed from copies on both sides. What remains is compared
            // as a whole, so a field that is missing or added after the restore fails as well as
            // one with another value.
            auto fields = want.fields;
            for (const char *changed : {"ConvertTo", "ConvertFrom", "MessageNumber", "ObjectType"})
                fields.erase(changed);
            auto gotFields = got.fields;
            for (const char *changed : {"ConvertTo", "ConvertFrom", "MessageNumber", "ObjectType"})
                gotFields.erase(changed);
            EXPECT_EQ(gotFields, fields);
            ASSERT_EQ(got.recipients.size(), want.recipients.size());
            for (std::size_t r = 0; r < want.recipients.size(); ++r) {
                // Cuts a copy of the expected recipient as the reader does. The 200 character name
                // shrinks to 120, and the 250 character address stays as it is because only longer
                // ones are cut.
                auto wantRecipient = want.recipients[r];
                for (auto &[key, value] : wantRecipient)
                    if (key == "name" && value.size() > 120)
                        value.resize(120);
                    else if (key == "address" && value.size() > 250)
                        value.resize(250);
                EXPECT_EQ(got.recipients[r], wantRecipient) << "recipient " << r;
            }
            EXPECT_EQ(got.breakouts, want.breakouts);
            EXPECT_EQ(got.parts, want.parts);
        }
    }
    // The comparison above would also pass if both recordings had lost the same things. From here
    // on fixed values from makeStore are checked, so that something was really carried over.
    ASSERT_EQ(restored.items.size(), 6u);
    const auto &report = *actual["Inbox"].front();
    ASSERT_EQ(report.recipients.size(), 3u);
    // The second recipient is the Cc one with the long name.
    EXPECT_EQ(testconnector::attribute(report.recipients[1], "name"), std::string(120, 'n'));
    EXPECT_EQ(report.field("Company"), "Example");
    // The sizes that matter made it through, whole.
    std::size_t largest = 0;
    // A part without a size counts as 0. The largest must be the last of the attachment sizes, 50
    // times 1,048,576 or 52,428,800 bytes.
    for (const auto &item : restored.items)
        for (const auto &part : item.parts)
            largest = std::max<std::size_t>(largest, std::stoull(testconnector::attribute(part, "size").value_or("0")));
    EXPECT_EQ(largest, kAttachmentSizes[std::size(kAttachmentSizes) - 1]);
}

// Archives a store with the split switch on and restores each resulting file in a job of its own.
// A file that needed another one for its folder or its items would fail here.
TEST(TransportFileRestore, SplitFilesReadBackEachOnItsOwn) {
    qp::test::TempDir scratch;
    const std::string store = makeSplitStore(scratch.path());
    TransportFileTarget archive(scratch.path());
    {
        qp::test::EngineJob job(kSplitSwitch);
        runDataType(archiveRun(kFileReaderRow, {"reader", "secret", store, "", "TEST", 0}, kTransportFileRow,
                               archive.prepare(), job.workDir()));
    }
    const std::vector<std::string> files = splitArchiveFiles(scratch.path(), archive.path());
    // With fewer files there would be none in the middle, between the first and the last.
    ASSERT_GE(files.size(), 3u);

    std::vector<std::string> subjects;
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        DataTypeOutcome outcome;
        // The file's position goes into the recording's name, which keeps the recordings apart,
        // and the same password opens all of the files.
        Recording restored = recordFrom(scratch, "restored" + std::to_string(f), kTransportFileRow,
                                        {"", archive.password(), files[f], "", "TF", 0}, &outcome);
        ASSERT_EQ(outcome.folders.size(), 1u);
        EXPECT_EQ(outcome.folders[0].path, "Inbox");
        EXPECT_EQ(reasonsOf(outcome.folders[0]),
                  std::vector<int>(static_cast<std::size_t>(outcome.folders[0].itemCount), StatusWritten));
        // A file without items would add nothing to the subjects and so would not be noticed by
        // the comparison at the end.
        ASSERT_FALSE(restored.items.empty());
        for (const auto &item : restored.items) {
            subjects.push_back(item.field("Subject"));
            ASSERT_EQ(item.parts.size(), 1u);
            EXPECT_EQ(testconnector::attribute(item.parts[0], "size"), "5000");
        }
    }
    // The subjects were gathered file by file in the order of the split, so equality shows that no
    // item was lost at a boundary, stored in two files or moved out of its order.
    EXPECT_EQ(subjects, splitStoreSubjects());
}

} // namespace
} // namespace qp::conformance
