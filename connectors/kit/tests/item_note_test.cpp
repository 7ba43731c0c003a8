// The writers' note of the item in flight: what a killed run leaves is read
// by the next, each item offered once, a folder's items forgotten when it
// closes, and a note that is not whole read as none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/kit/item_note.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::connector {
namespace {

const NotedItem kInbox{"0:Inbox", "00112233445566778899aabbccddeeff", "4096 /data/mail.trf"};
const NotedItem kOdd{"a\tb\\c\r\nd", "ffeeddccbbaa99887766554433221100", "/x/y\tz.EML"};

TEST(ItemNoteTest, TextReadsBackOnlyWhenWhole) {
    const std::string text = itemNoteText({kInbox, kOdd});
    ASSERT_EQ(parseItemNote(text), (std::vector<NotedItem>{kInbox, kOdd}));
    EXPECT_EQ(parseItemNote(itemNoteText({})), std::vector<NotedItem>{});
    // A shorter note written over a longer one: what follows its end is not read.
    EXPECT_EQ(parseItemNote(itemNoteText({kInbox}) + text.substr(10)), std::vector<NotedItem>{kInbox});
    struct Broken {
        const char *why;
        std::string text;
    };
    const Broken broken[] = {
        {"cut before its end line", text.substr(0, text.find("end "))},
        {"cut inside its end line", text.substr(0, text.size() - 3)},
        {"a line changed", "1" + text.substr(1)},
        {"half of a newer note over an older", itemNoteText({kOdd}).substr(0, 20) + text.substr(20)},
        {"empty", ""},
    };
    for (const Broken &b : broken)
        EXPECT_EQ(parseItemNote(b.text), std::nullopt) << b.why;
}

// The notes go into the job's log folder, its system folder here.
class ItemNoteFiles : public ::testing::Test {
protected:
    test::EngineJob job;
    std::string folder = job.systemDir();
};

TEST_F(ItemNoteFiles, KilledRunsItemIsOfferedOnceInItsFolder) {
    const std::string work = "/nonexistent/work/"; // the log folder is there
    {
        ItemNote killed("item.tmp");
        ASSERT_TRUE(killed.noteInFlight(work, kOdd));
        ASSERT_TRUE(killed.noteInFlight(work, kInbox)); // kOdd was recorded: replaced
        // killed here: the note stays
    }
    ASSERT_TRUE(std::filesystem::exists(folder + "item.tmp"));

    ItemNote rerun("item.tmp");
    EXPECT_EQ(rerun.takeLeft(work, "0:Inbox", kOdd.digest), std::nullopt);
    EXPECT_EQ(rerun.takeLeft(work, "1:Inbox", kInbox.digest), std::nullopt) << "another folder";
    EXPECT_EQ(rerun.takeLeft(work, "0:Inbox", ""), std::nullopt) << "no digest";
    // A new item first: the killed run's item stays in the note beside it.
    const NotedItem fresh{"0:Inbox", std::string(32, '1'), "9000 /data/mail.trf"};
    ASSERT_TRUE(rerun.noteInFlight(work, fresh));
    EXPECT_EQ(ItemNote("item.tmp").takeLeft(work, "0:Inbox", kInbox.digest), kInbox);
    EXPECT_EQ(rerun.takeLeft(work, "0:Inbox", kInbox.digest), kInbox);
    EXPECT_EQ(rerun.takeLeft(work, "0:Inbox", kInbox.digest), std::nullopt) << "offered once";

    rerun.folderClosed("0:Inbox");
    EXPECT_FALSE(std::filesystem::exists(folder + "item.tmp"));
}

TEST_F(ItemNoteFiles, ClosingAFolderKeepsTheOthersItems) {
    {
        ItemNote killed("item.tmp");
        ASSERT_TRUE(killed.noteInFlight(job.workDir(), kOdd));
    }
    ItemNote rerun("item.tmp");
    ASSERT_TRUE(rerun.noteInFlight(job.workDir(), kInbox));
    rerun.folderClosed("0:Inbox");
    EXPECT_EQ(ItemNote("item.tmp").takeLeft(job.workDir(), kOdd.folder, kOdd.digest), kOdd);
    rerun.folderClosed(kOdd.folder);
    EXPECT_FALSE(std::filesystem::exists(folder + "item.tmp"));
}

TEST(ItemNoteTest, DigestOfARecordWithoutOneIsEmpty) {
    MessageRecord record{};
    EXPECT_EQ(noteDigest(record), "");
    record.Fields.ItemDigest[0] = 0xab;
    record.Fields.ItemDigest[15] = 0x01;
    EXPECT_EQ(noteDigest(record), "ab" + std::string(28, '0') + "01");
}

} // namespace
} // namespace qp::connector
