// The per-item loop: which StatusReason each item gets, when the folder
// stops, and what ConvertFolder reports, with scripted checks and writer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectors/kit/folder_tag.h"
#include "connectors/kit/item_loop.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"

namespace qp::connector {
namespace {

// What one folder run meets: outcomes by item number (the loop's subject).
struct Script {
    std::map<int, int> dates; // dateCheck results (default 1)
    std::set<int> filtered, skipped, duplicates;
    int attachmentFailure = -1; // prepareAttachments gives -1 for this item
    std::map<int, int> writes;  // WriteMsg results (default 0)
    int stopAfterReport = -1;   // the StatusCallback sets *stop after this item's report
};

// WriteMsg and the StatusCallback are plain functions with no context argument, so they reach the
// current case through this pointer. It must be set before the loop runs.
Script *script = nullptr;
std::vector<int> written;          // item numbers WriteMsg saw
std::vector<int> reasons;          // reasons reported, in order
std::vector<std::string> migrated; // items recorded as migrated

// Throws when the subject is not a number, so each item needs its subject set before the loop
// finishes it.
int itemOf(MessageRecord &record) { return std::stoi(std::string(record::text(record.Fields.Subject))); }

// Answers each check from the script; an item the script does not mention passes them all and gets
// written.
class ScriptedChecks : public ItemChecks {
public:
    int dateCheck(MessageRecord &r, int) override {
        // The cases show the meaning of the results: 1 lets the item through, 0 has it reported
        // with reason 2, and 2 ends the folder without reporting the item.
        auto found = script->dates.find(itemOf(r));
        return found == script->dates.end() ? 1 : found->second;
    }
    bool passesFilter(MessageRecord &r, const FolderRun &) override { return !script->filtered.count(itemOf(r)); }
    bool skipsSubject(MessageRecord &r) override { return script->skipped.count(itemOf(r)) > 0; }
    bool isDuplicate(MessageRecord &r, const FolderRun &) override { return script->duplicates.count(itemOf(r)) > 0; }
    void recordMigrated(MessageRecord &r, const FolderRun &run) override {
        migrated.push_back(run.folderName + ":" + std::to_string(itemOf(r)));
    }
    int prepareAttachments(MessageRecord &r, const FolderRun &) override {
        return itemOf(r) == script->attachmentFailure ? -1 : 0;
    }
};

int scriptedWrite(MessageRecord *record, char *, char *, int itemNumber) {
    // A keep-alive record has an empty subject, which itemOf could not read as a number.
    if (record->Fields.ObjectType == ObjectNoop)
        return 0;
    EXPECT_EQ(itemNumber, itemOf(*record));
    written.push_back(itemNumber);
    auto found = script->writes.find(itemNumber);
    return found == script->writes.end() ? 0 : found->second;
}

int recordReason(MessageRecord *record, char *text, int reason, int *, int *, int *stop) {
    EXPECT_STREQ(text, "");
    reasons.push_back(reason);
    // The stop request comes with the report, so the item just reported still counts:
    // RunnerAsksToStop stops at item 1 and expects items 0 and 1 written.
    if (record && itemOf(*record) == script->stopAfterReport)
        *stop = 1;
    return 0;
}

struct Case {
    const char *name;
    Script script;
    int items;
    int itemLimit;
    std::vector<int> reasons;
    std::vector<int> written;
    int result;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ItemLoopTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // These vectors are globals and would otherwise carry one case's items into the next.
        written.clear();
        reasons.clear();
        migrated.clear();
    }
    test::EngineJob job_;
};

TEST_P(ItemLoopTest, ReportsEachItemAndStopsWhereTheContractSays) {
    // A copy, because GetParam() is const and script points to a Script that is not.
    Case c = GetParam();
    script = &c.script;
    auto record = std::make_unique<MessageRecord>();
    // The run gets a pointer into this string, so it has to outlive the loop and stay unchanged.
    std::string work = job_.workDir();
    FolderRun run;
    run.record = record.get();
    run.writeMsg = scriptedWrite;
    run.workDir = work.data();
    run.statusCallback = recordReason;
    run.folderName = "Inbox";
    run.itemLimit = c.itemLimit;
    ScriptedChecks checks;
    ItemLoop loop(run, checks);

    // Each item goes through beginItem, filling the record, then finishItem. Asking stopped()
    // first is what ends a folder early: with 5 items and a limit of 2, only items 0 and 1 are
    // begun.
    for (int i = 0; i < c.items && !loop.stopped(); ++i) {
        loop.beginItem();
        record::setText(record->Fields.Subject, std::to_string(i));
        // Gives every item one attachment with a real file, so the checks after finishItem can see
        // that the part and its file are gone whether the item was written, refused or failed.
        ASSERT_EQ(com_AllocPart(record.get()), 1);
        record->Parts[0]->Kind = PartAttachment;
        record->Fields.PartCount = 1;
        test::writeFile(record::partFileName(work, 0, 0), "data");
        loop.finishItem();
        EXPECT_EQ(record::get(record->Fields.PartCount), 0) << "item " << i << " freed";
        EXPECT_FALSE(std::filesystem::exists(record::partFileName(work, 0, 0))) << "item " << i;
    }
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(written, c.written);
    // Counts the items handed to WriteMsg, including those it failed: EveryItemFails expects 3.
    // With one attachment per item, both counts are the same.
    EXPECT_EQ(loop.itemsOut(), static_cast<int>(c.written.size()));
    EXPECT_EQ(loop.attachmentsOut(), static_cast<int>(c.written.size()));
    EXPECT_EQ(loop.result(), c.result);
    std::size_t successes = 0;
    for (std::size_t i = 0; i < c.reasons.size(); ++i)
        successes += c.reasons[i] == StatusWritten;
    // A failed or refused item must not be recorded as migrated, so only reports of StatusWritten
    // count here.
    EXPECT_EQ(migrated.size(), successes);
    EXPECT_EQ(job_.logHas("QP Info: message skipped due to /SKIPSUBS"), !c.script.skipped.empty());
}

// In ChecksGiveTheirReasons, item 0 fails the date check (2), item 1 the filter (6), item 2 is
// skipped by subject (4), item 3 is a duplicate (1), and only item 4 reaches WriteMsg. The
// writer's 1234 fails one item and the loop goes on, while 1235 at item 2 ends the folder after
// three of ten items with result 99.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemLoopTest,
    ::testing::Values(
        Case{"AllWritten", {}, 3, ItemLimit, {0, 0, 0}, {0, 1, 2}, 0},
        Case{"EveryItemFails", {.writes = {{0, 1234}, {1, 1234}, {2, 1234}}}, 3, ItemLimit, {6, 6, 6}, {0, 1, 2}, 0},
        Case{"ThirdOfTenStopsTheFolder", {.writes = {{2, 1235}}}, 10, ItemLimit, {0, 0, 6}, {0, 1, 2}, 99},
        Case{"ChecksGiveTheirReasons",
             {.dates = {{0, 0}}, .filtered = {1}, .skipped = {2}, .duplicates = {3}},
             5,
             ItemLimit,
             {2, 6, 4, 1, 0},
             {4},
             0},
        Case{"TotalSizeLimitEndsTheFolderQuietly", {.dates = {{1, 2}}}, 4, ItemLimit, {0}, {0}, 0},
        Case{"UnwritableDetachFolderEndsTheFolder", {.attachmentFailure = 1}, 4, ItemLimit, {0, 6}, {0}, 0},
        Case{"RunnerAsksToStop", {.stopAfterReport = 1}, 5, ItemLimit, {0, 0}, {0, 1}, 0},
        Case{"ItemLimit", {}, 5, 2, {0, 0}, {0, 1}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ItemLoopTest, KeepAliveRecordCarriesOnlyItsKind) {
    test::EngineJob job;
    auto record = std::make_unique<MessageRecord>();
    // Static, so the lambda below can use them without a capture and still convert to a plain
    // function pointer. Resetting seen keeps the count right when the test is repeated in one
    // process.
    static int kinds = -1, seen = 0;
    seen = 0;
    FolderRun run;
    run.record = record.get();
    run.writeMsg = [](MessageRecord *r, char *, char *, int) {
        kinds = r->Fields.ObjectType;
        ++seen;
        return 1234;
    };
    ItemChecks checks;
    ItemLoop loop(run, checks);
    record::setText(record->Fields.Subject, "left over");
    // The writer's answer comes back unchanged, and even a failing 1234 neither counts as an item
    // nor stops the loop.
    EXPECT_EQ(loop.keepAlive(), 1234);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(kinds, ObjectNoop);
    EXPECT_EQ(record::text(record->Fields.Subject), "");
    EXPECT_EQ(loop.itemsOut(), 0);
    EXPECT_FALSE(loop.stopped());
}

TEST(FolderTagTest, PathCountAndClass) {
    // The tag holds the path, the item count 12 and the folder class, which is 0 for FolderMail.
    // folderPathOfTag takes the path back out and returns a text without a tag whole.
    EXPECT_EQ(folderTag("Inbox^Projects", 12, FolderMail), "Inbox^Projects {QP:12:FCLASS:0}");
    EXPECT_EQ(folderPathOfTag("Inbox^Projects {QP:12:FCLASS:0}"), "Inbox^Projects");
    EXPECT_EQ(folderPathOfTag("Plain"), "Plain");
}

} // namespace
} // namespace qp::connector
