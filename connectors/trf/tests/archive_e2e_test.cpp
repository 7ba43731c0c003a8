// Archives written through the engine: the test reader's items of every
// kind go once to the recording writer and once into a Transport File, and
// what the independent checker reads from the file must be what the writer
// was handed. A small /MAXTRF spreads a folder over split files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "connectors/trf/tests/archive_store.h"
#include "connectors/trf/tests/transport_file_target.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/item_text.h"
#include "tests/connectors/common/recording.h"

namespace qp::conformance {
namespace {

using testconnector::attribute;
using trf::test::SummaryLine;

// A store of the file reader with every kind of item and part.
std::string makeStore(const std::string &scratch) {
    // `scratch` must end in "/", because this path and the ones below are built by plain
    // concatenation.
    std::string store = scratch + "store/";
    std::string inbox = makeStoreFolder(store, "Inbox", "mail");
    // The sizes sit on either side of a chunk boundary: 8000 bytes are expected as one chunk and
    // 8001 as two at the end of the test. The fixed seeds give the same bytes on every run.
    qp::test::writeFile(inbox + "logo.bin", randomBytes(8000, 1));
    qp::test::writeFile(inbox + "big.bin", randomBytes(8001, 2));
    // A part without any bytes must still come through as a part, with its name, length and hash.
    qp::test::writeFile(inbox + "empty.bin", "");
    qp::test::writeFile(inbox + "001.item",
                        "Subject: Quarterly report\n"
                        "SenderAddress: ann@example.org\n"
                        "MessageDate: 2024-03-05 09:07:03\n"
                        "Recipient: type=To; name=Bob Roe; address=bob@example.org\n"
                        "Recipient: type=Cc; name=Cy Doe; address=cy@example.org; status=1\n"
                        "Part: kind=Text; name=Comments; charset=utf-8\nThe figures.\n.\n"
                        "Part: kind=Html; name=HTML Part\n<p>The figures.</p>\n.\n"
                        "Part: kind=Attachment; name=logo.png; cid=logo@example.org; file=logo.bin\n"
                        "Part: kind=Attachment; name=big.bin; file=big.bin\n"
                        "Part: kind=Attachment; name=empty.txt; file=empty.bin\n");
    // Exercises zero recipients, breakouts and parts: the item's counts must then be 0 and no
    // detail line may be needed for it.
    qp::test::writeFile(inbox + "002.item", "Subject: No parts at all\nMessageDate: 2024-03-06 10:00:00\n");
    // This item reaches neither comparison list, so the store's seven items make six recorded
    // ones.
    qp::test::writeFile(inbox + "003.item", "ObjectType: noop\n");
    writeOrganizerFolders(store);
    return store;
}

// Fixes the source side, so two runs over one store differ only in their target and work
// directory; that is what makes their results comparable.
DataTypeRun runInto(int target, const LogonText &targetLogon, const std::string &store, const std::string &work) {
    return archiveRun(kFileReaderRow, {"reader", "secret", store, "", "TEST", 0}, target, targetLogon, work);
}

// Runs the same store twice, first into the recording writer for the expected values, then into
// the archive, and compares the two in one walk. A field is therefore checked against what a
// writer received, not against the text of the store files.
TEST(TransportFileArchive, HoldsWhatTheWriterWasHanded) {
    qp::test::TempDir scratch;
    std::string store = makeStore(scratch.path());

    // Declared outside the block because it outlives the first job: the block ends that EngineJob
    // before the second one is made.
    testconnector::Recording recording;
    {
        qp::test::EngineJob job;
        std::string target = scratch.path() + "recording/";
        std::filesystem::create_directories(target);
        auto outcome =
            runDataType(runInto(kRecordingWriterRow, {"w", "x", target, "", "TEST", 0}, store, job.workDir()));
        ASSERT_EQ(outcome.targetLogon, LogonOk);
        recording = testconnector::readRecording(target + "recording.txt");
    }
    TransportFileTarget archive(scratch.path());
    {
        qp::test::EngineJob job;
        auto outcome = runDataType(runInto(kTransportFileRow, archive.prepare(), store, job.workDir()));
        ASSERT_EQ(outcome.targetLogon, LogonOk);
        // EXPECT rather than ASSERT, so a run with several failing folders names each of them.
        for (const auto &folder : outcome.folders) {
            EXPECT_EQ(folder.initWrite, 0) << folder.path;
            EXPECT_EQ(folder.result, 0) << folder.path;
        }
        for (const auto &line : job.logLines())
            EXPECT_EQ(line.find(archive.password()), std::string::npos) << "the password reached the log: " << line;
    }

    auto checked = trf::test::checkTransportFile(archive.path(), archive.password());
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    // Six is 001 and 002 from the Inbox plus one item each from Contacts, Lists, Calendar and
    // Tasks.
    ASSERT_EQ(recording.items.size(), 6u) << "the keep-alive item is not recorded";

    // Walk the checker's lines in file order beside the recorded items.
    std::string folder;
    int folderClass = -1;
    std::size_t next = 0;
    // Points into recording.items, which must not change during the walk. It is null until the
    // first item line, and the detail branches test for that.
    const testconnector::RecordedItem *item = nullptr;
    std::size_t recipient = 0, breakout = 0, part = 0;
    // The lines are flat: a recipient, breakout or part belongs to the latest item line, and an
    // item to the latest folder line. The variables above carry that context from line to line.
    for (const SummaryLine &line : checked.lines) {
        if (line.kind == "folder") {
            folder = line["name"];
            folderClass = static_cast<int>(line.number("class"));
        } else if (line.kind == "item") {
            // Guards the index below when the file holds more items than were recorded. The
            // opposite case, too few items, shows only after the loop.
            ASSERT_LT(next, recording.items.size());
            item = &recording.items[next++];
            // The three positions count within one item, so they restart here; otherwise the
            // second item's details would be compared with the wrong entries or passed over.
            recipient = breakout = part = 0;
            SCOPED_TRACE(item->field("Subject"));
            EXPECT_EQ(item->folder, folder);
            EXPECT_EQ(line["subject"], item->field("Subject"));
            // Holds because each folder of this store has items of its own class only; a store
            // with mixed folders would need another check.
            EXPECT_EQ(line.number("objectType"), folderClass);
            // The counts are compared here because the detail branches silently pass over lines
            // beyond the recorded entries.
            EXPECT_EQ(line.number("recipientCount"), static_cast<long long>(item->recipients.size()));
            EXPECT_EQ(line.number("breakoutCount"), static_cast<long long>(item->breakouts.size()));
            EXPECT_EQ(line.number("partCount"), static_cast<long long>(item->parts.size()));
        } else if (line.kind == "recipient" && item && recipient < item->recipients.size()) {
            const auto &expected = item->recipients[recipient++];
            EXPECT_EQ(line.number("type"), *testconnector::recipientTypeCode(attribute(expected, "type").value_or("")));
            EXPECT_EQ(line["name"], attribute(expected, "name").value_or(""));
            EXPECT_EQ(line["address"], attribute(expected, "address").value_or(""));
            // An attribute absent from the recording stands for its default, here "0". Both sides
            // are compared as text, so the default must be spelled as the checker prints it.
            EXPECT_EQ(line["status"], attribute(expected, "status").value_or("0"));
        } else if (line.kind == "breakout" && item && breakout < item->breakouts.size()) {
            const auto &expected = item->breakouts[breakout++];
            EXPECT_EQ(line["deleted"], attribute(expected, "deleted").value_or("0"));
            EXPECT_EQ(line["subject"], attribute(expected, "subject").value_or(""));
            EXPECT_EQ(line["location"], attribute(expected, "location").value_or(""));
        } else if (line.kind == "part" && item && part < item->parts.size()) {
            const auto &expected = item->parts[part++];
            SCOPED_TRACE(line["name"]);
            EXPECT_EQ(line["name"], attribute(expected, "name").value_or(""));
            EXPECT_EQ(line.number("kind"), *testconnector::partKindCode(attribute(expected, "kind").value_or("")));
            // Length and SHA-1 together stand in for comparing the content, so neither side has to
            // keep the part's bytes.
            EXPECT_EQ(line["length"], attribute(expected, "size").value_or(""));
            EXPECT_EQ(line["sha1"], attribute(expected, "sha1").value_or(""));
            EXPECT_EQ(line["contentId"], attribute(expected, "cid").value_or(""));
        }
    }
    // Catches items missing at the end of the file, which the loop alone would not notice.
    EXPECT_EQ(next, recording.items.size());
    auto parts = checked.of("part");
    // Chunking is a matter of the file format and has no counterpart in the recording, so it is
    // checked separately as "name:chunks".
    std::vector<std::string> chunks;
    for (const auto &line : parts)
        chunks.push_back(line["name"] + ":" + line["chunks"]);
    EXPECT_NE(std::find(chunks.begin(), chunks.end(), "logo.png:1"), chunks.end());
    EXPECT_NE(std::find(chunks.begin(), chunks.end(), "big.bin:2"), chunks.end());
}

TEST(TransportFileArchive, MaxTrfSpreadsAFolderOverCompleteFiles) {
    qp::test::TempDir scratch;
    const std::string store = makeSplitStore(scratch.path());
    TransportFileTarget archive(scratch.path());
    qp::test::EngineJob job(kSplitSwitch);
    auto outcome = runDataType(runInto(kTransportFileRow, archive.prepare(), store, job.workDir()));
    ASSERT_EQ(outcome.folders.size(), 1u);
    // Splitting must be invisible to the engine: all ten items report as written, including those
    // that opened a new file.
    EXPECT_EQ(reasonsOf(outcome.folders[0]), std::vector<int>(kSplitItems, StatusWritten));

    const std::vector<std::string> files = splitArchiveFiles(scratch.path(), archive.path());
    // Starts at 1 because the first file continues nothing; each later file must be announced by
    // its full path.
    for (std::size_t n = 1; n < files.size(); ++n)
        EXPECT_TRUE(job.logHas("QP Warning: TRF full, continuing in " + files[n]));
    // Each item carries 5,000 random bytes plus its own headers, so a fifth item in one file would
    // start past 20000. At most four fit, and ten items need at least three files.
    ASSERT_GE(files.size(), 3u);
    std::vector<std::string> subjects;
    for (const auto &file : files) {
        SCOPED_TRACE(file);
        auto checked = trf::test::checkTransportFile(file, archive.password());
        ASSERT_EQ(checked.exitCode, 0) << checked.errors;
        // Each file must stand alone, with its own Inbox record; the ASSERT also protects the [0]
        // below.
        ASSERT_EQ(checked.of("folder").size(), 1u);
        EXPECT_EQ(checked.of("folder")[0]["name"], "Inbox");
        auto items = checked.of("item");
        ASSERT_FALSE(items.empty());
        for (std::size_t i = 0; i < items.size(); ++i) {
            subjects.push_back(items[i]["subject"]);
            // The limit bounds where an item starts, not where it ends, so the last item of a file
            // may run past 20000.
            if (i > 0) {
                EXPECT_LE(items[i].number("offset"), 20000) << "only a file's first item may start past /MAXTRF";
            }
        }
    }
    // The subjects were gathered file by file, so equality shows that no item was lost, repeated
    // or reordered at a split.
    EXPECT_EQ(subjects, splitStoreSubjects());
}

} // namespace
} // namespace qp::conformance
