// Tests of the message record: its limits, reset, freeing with part files,
// nested records, the flat part list, part totals and attachment search.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "base/text_buffer.h"
#include "engine/job/engine_job.h"
#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_record.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::record::get;
using qp::record::partFileName;
using qp::record::setText;
using qp::test::readFile;
using qp::test::writeFile;

// A folder counts as existing too, and the test that puts a folder in a part file's place relies
// on that.
bool exists(const std::string &path) { return std::filesystem::exists(path); }

// The unique_ptr owns the record alone. The parts, recipients, breakouts and nested records
// hanging on it are raw pointers in its tables, so a test must free them with the record's own
// functions before the pointer goes out of scope.
std::unique_ptr<MessageRecord> newRecord() {
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    return record;
}

class MessageRecordTest : public test::EngineTest {
protected:
    // The base fixture is set up first and torn down last, so the record state is cleared while
    // the base fixture is still in place on both sides.
    void SetUp() override {
        test::EngineTest::SetUp();
        resetRecordState();
    }
    void TearDown() override {
        resetRecordState();
        test::EngineTest::TearDown();
    }
    // This state belongs to the current job and not to a record, so it would leak from one test
    // into the next. It is cleared on both sides of a test: a leftover nestedCount would shift the
    // numbers of nested records, and a leftover note would change which part files are removed.
    static void resetRecordState() {
        clearParts(currentJob().records.partList);
        currentJob().records.nestedCount = 0;
        // -1 means allocations are not made to fail; 0 makes the very next one fail, as the
        // out-of-memory test does.
        currentJob().records.allocationsBeforeFailure = -1;
        currentJob().records.removedPartFiles.clear();
    }

    // Adds a part the way a reader does: allocate, fill, write its part
    // file (none for an embedded message), then count it.
    PartRecord &addPart(MessageRecord &record, int kind, const std::string &name, const std::string &data = "") {
        // EXPECT and not ASSERT, because a gtest ASSERT returns from the function without a value
        // and this one must return a reference.
        EXPECT_EQ(com_AllocPart(&record), 1);
        // The allocator fills the slot of the current count and leaves the count alone, so the
        // count still names the new part here.
        int index = record.Fields.PartCount;
        PartRecord &part = *record.Parts[index];
        part.Kind = kind;
        setText(part.Name, name);
        part.Size = static_cast<std::uint32_t>(data.size());
        if (kind != PartEmbedded)
            writeFile(partFileName(dir_.path(), record.Fields.MessageNumber, index), data);
        // The count goes up last. Until then the part is not counted: another allocation would
        // take the same slot, and freeing would pass it by.
        record.Fields.PartCount = index + 1;
        return part;
    }
    // Adds an embedded-message part and hangs a nested record on it.
    MessageRecord &addNested(MessageRecord &record) {
        // Read before addPart raises the count, because com_AllocSubMsg needs the embedded part's
        // own slot. With two parts present the index is 2, while the count is 3 by the time the
        // nested record is allocated.
        int index = record.Fields.PartCount;
        addPart(record, PartEmbedded, "message.eml");
        EXPECT_EQ(com_AllocSubMsg(&record, index), 1);
        return *record.Parts[index]->SubMessage;
    }
};

// ---- Limits of the allocators ----

struct LimitCase {
    const char *name;
    // Allocates one entry in the slot of the record's count and gives 1 on success, 0 when
    // refused.
    std::function<int(MessageRecord *)> allocate;
    std::function<void(ItemFields &, int)> setCount;
    // Goes into the job's switches before the first allocation. 0 stands for no cap, and the cap
    // concerns recipients only.
    int maxDList;
    int accepted; // allocations that succeed from an empty record
    // Lets gtest print the case by its name when a test fails; without it gtest would dump the raw
    // bytes of the struct.
    friend void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }
};

// The fixture of the plain tests combined with the parameter interface, so the limit cases get the
// same clean job state and temporary folder.
class AllocationLimitTest : public MessageRecordTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(AllocationLimitTest, AcceptsUpToTheLimitAndRefusesTheNext) {
    const LimitCase &c = GetParam();
    currentJob().switches.maxDList = c.maxDList;
    auto record = newRecord();
    // The loop plays the reader's part, since the allocators do not count. With a cap of 10 the
    // allocations at counts 0 to 10 succeed, which makes 11, and the one tried at count 11 is
    // refused.
    for (int i = 0; i < c.accepted; ++i) {
        ASSERT_EQ(c.allocate(record.get()), 1) << "allocation " << i + 1;
        c.setCount(record->Fields, i + 1);
    }
    // Refused: the record is unchanged, whatever the caller does next.
    std::vector<unsigned char> before(sizeof(MessageRecord));
    // A byte copy of the whole record covers the counts and the pointer tables alike, so a refused
    // call that wrote to a neighbouring slot would show up as well.
    std::memcpy(before.data(), record.get(), before.size());
    EXPECT_EQ(c.allocate(record.get()), 0);
    EXPECT_EQ(std::memcmp(before.data(), record.get(), before.size()), 0);

    // Nothing frees forward entries; the test gives them back itself.
    for (int i = 0; i < record->Fields.ForwardCount; ++i)
        delete record->Forwards[i];
    // These parts were never given files. Freeing has to cope with part files that do not exist.
    com_Deallocate_All(record.get(), dir_.path().c_str());
}

// Each setter touches one count, so a case can raise exactly the count its allocator reads. They
// capture nothing, which lets them turn into plain function pointers further down.
auto setParts = [](ItemFields &f, int n) { f.PartCount = n; };
auto setRecipients = [](ItemFields &f, int n) { f.RecipientCount = n; };
auto setBreakouts = [](ItemFields &f, int n) { f.BreakoutCount = n; };
auto setForwards = [](ItemFields &f, int n) { f.ForwardCount = n; };

// The name of a case becomes part of the test's name, so it must be unique and free of blanks and
// punctuation. The second parts case repeats the first with a recipient cap of 10 and expects the
// same 495.
INSTANTIATE_TEST_SUITE_P(Limits, AllocationLimitTest,
                         ::testing::Values(LimitCase{"Parts", com_AllocPart, setParts, 0, 495},
                                           LimitCase{"PartsIgnoreTheRecipientCap", com_AllocPart, setParts, 10, 495},
                                           LimitCase{"Breakouts", com_AllocBreakout, setBreakouts, 0, 512},
                                           LimitCase{"Recipients", com_AllocRecip, setRecipients, 0, 5000},
                                           // The cap n lets n + 1 recipients in.
                                           LimitCase{"RecipientsCappedAt10", com_AllocRecip, setRecipients, 10, 11},
                                           LimitCase{"RecipientsCappedAt1", com_AllocRecip, setRecipients, 1, 2},
                                           LimitCase{"RecipientCapAboveTheRange", com_AllocRecip, setRecipients, 9000,
                                                     5000},
                                           // A negative cap is a huge unsigned number: no cap in effect.
                                           LimitCase{"RecipientCapNegative", com_AllocRecip, setRecipients, -1, 5000},
                                           // Forwards stop at their own 200 slots.
                                           LimitCase{"Forwards", com_AllocForward, setForwards, 0, 200}),
                         [](const auto &info) { return std::string(info.param.name); });

// The slot and the count are separate steps: the allocator fills Parts[0] with a part of zero
// bytes, and PartCount stays 0 until the caller raises it.
TEST_F(MessageRecordTest, AllocatorsFillTheSlotOfTheCountAndNeverChangeIt) {
    auto record = newRecord();
    ASSERT_EQ(com_AllocPart(record.get()), 1);
    EXPECT_EQ(get(record->Fields.PartCount), 0);
    ASSERT_NE(record->Parts[0], nullptr);
    EXPECT_EQ(record->Parts[1], nullptr);
    PartRecord zero{};
    EXPECT_EQ(std::memcmp(record->Parts[0], &zero, sizeof zero), 0);
    // Counted by hand so that the final com_Deallocate_All finds this part and frees it.
    record->Fields.PartCount = 1;

    // A negative count is refused rather than used as a slot.
    for (auto set : {+setParts, +setRecipients, +setBreakouts, +setForwards}) {
        // A fresh record for each setter, so one table at a time has the bad count. The unary plus
        // turns the lambdas, each of its own type, into function pointers of one type, which the
        // braced list needs.
        auto other = newRecord();
        set(other->Fields, -1);
        // Each call gives 1 or 0, so a sum of 3 means that exactly one table refused and the bad
        // count did not hold up the other three.
        EXPECT_EQ(com_AllocPart(other.get()) + com_AllocRecip(other.get()) + com_AllocBreakout(other.get()) +
                      com_AllocForward(other.get()),
                  3);
        set(other->Fields, 0);
        // The reset left unused slots null and deleting null does nothing, so the loop can run
        // over the whole table, also in the round where no forward was allocated.
        for (int i = 0; i < RecordForwardSlots; ++i)
            delete other->Forwards[i];
        // Freeing goes by the counts, and the allocators did not raise them. They are rebuilt from
        // the slots: in the setParts round Parts[0] is null and the part count stays 0, while
        // recipients and breakouts become 1.
        other->Fields.PartCount = other->Parts[0] ? 1 : 0;
        other->Fields.RecipientCount = other->Recipients[0] ? 1 : 0;
        other->Fields.BreakoutCount = other->Breakouts[0] ? 1 : 0;
        com_Deallocate_All(other.get(), dir_.path().c_str());
    }
    com_Deallocate_All(record.get(), dir_.path().c_str());
}

TEST_F(MessageRecordTest, OutOfMemoryLeavesAnEmptySlotAndLogsOnlyForNestedRecords) {
    // The expected log line below is plain text ending in CRLF, so the HTML form of the log is
    // switched off.
    currentJob().log.settings.html = false;
    auto record = newRecord();
    // Made while allocations still work. It gives com_AllocSubMsg a real embedded part at slot 0,
    // so that its failure below comes from memory and not from the slot.
    addPart(*record, PartEmbedded, "inner.eml");

    // The setting stays in force, so all four allocators called below fail and not just the first.
    currentJob().records.allocationsBeforeFailure = 0;
    EXPECT_EQ(com_AllocPart(record.get()), 0);
    EXPECT_EQ(record->Parts[1], nullptr);
    EXPECT_EQ(com_AllocRecip(record.get()), 0);
    EXPECT_EQ(com_AllocBreakout(record.get()), 0);
    EXPECT_EQ(com_AllocSubMsg(record.get(), 0), 0);
    EXPECT_EQ(record->Parts[0]->SubMessage, nullptr);
    // A failed attempt uses up no number, so the next nested record that succeeds gets the number
    // this one would have had.
    EXPECT_EQ(currentJob().records.nestedCount, 0);

    std::string log = logText();
    EXPECT_NE(log.find(": debug: cannot allocate SubMsg\r\n"), std::string::npos) << log;
    // A single line feed in the log shows that the failed part, recipient and breakout allocations
    // wrote nothing.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // A slot that holds no part takes no nested record.
    currentJob().records.allocationsBeforeFailure = -1;
    // Allocations work again, so these refusals come from the slot check alone: slot 1 is still
    // null after the failed allocation, -1 lies before the table and RecordPartSlots is one past
    // its end.
    EXPECT_EQ(com_AllocSubMsg(record.get(), 1), 0);
    EXPECT_EQ(com_AllocSubMsg(record.get(), -1), 0);
    EXPECT_EQ(com_AllocSubMsg(record.get(), RecordPartSlots), 0);
    com_Deallocate_All(record.get(), dir_.path().c_str());
}

// ---- Reset ----

TEST_F(MessageRecordTest, ResetKeepsGroupFolderAndSystemNumbersAndZeroesTheRest) {
    // Values unlike zero, so that the comparison shows whether the reset copies them from the
    // job's globals into the record.
    currentJob().globals.convertFrom = 22;
    currentJob().globals.convertTo = 36;
    MessageRecord &target = currentJob().records.record;
    for (MessageRecord *record : {&target, static_cast<MessageRecord *>(nullptr)}) {
        // Every byte becomes non-zero, so a byte the reset forgets shows up in the comparison.
        // GroupFolder is written afterwards because it has to be a valid text that survives.
        std::memset(static_cast<void *>(&target), 0xA5, sizeof target);
        setText(target.Fields.GroupFolder, "root");

        // Value-initialised to zero, then given just the fields a reset sets or keeps. The bytes
        // of the whole record are compared, so a new field with a default other than zero must be
        // added here too.
        MessageRecord expected{};
        setText(expected.Fields.GroupFolder, "root");
        expected.Fields.ConvertFrom = 22;
        expected.Fields.ConvertTo = 36;
        expected.Fields.Priority = 1;
        expected.Fields.Importance = 1;
        expected.Fields.BusyStatus = 2;
        expected.Fields.FolderItemCount = -1;

        // Pointer table garbage is not freed: a reset only clears.
        EXPECT_EQ(com_ResetObject(record), 0);
        EXPECT_EQ(std::memcmp(&expected, &target, sizeof target), 0)
            << (record ? "the job's record by pointer" : "NULL means the job's record");
    }
    // The job's record outlives this test. The reset keeps GroupFolder by design, so that field
    // has to be emptied by hand afterwards.
    com_ResetObject(nullptr);
    setText(currentJob().records.record.Fields.GroupFolder, "");
}

// ---- Freeing ----

TEST_F(MessageRecordTest, DeallocateRemovesPartAndBreakoutFilesAndKeepsForwards) {
    auto record = newRecord();
    // The part's slot gives the file name, so these three parts have PRT00000.TMP to PRT00002.TMP.
    // All three kinds have a file that must go.
    addPart(*record, PartText, "Comments", "body");
    addPart(*record, PartAttachment, "a.pdf", "%PDF");
    addPart(*record, PartHtml, "HTML Part", "<p>");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(com_AllocRecip(record.get()), 1);
        record->Fields.RecipientCount = i + 1;
    }
    ASSERT_EQ(com_AllocBreakout(record.get()), 1);
    BreakoutRecord &changed = *record->Breakouts[0];
    // Breakout files are found by the full paths stored in the record, unlike part files, whose
    // names are built from the message number and the slot.
    setText(changed.BodyFile, dir_.file("body0.txt"));
    setText(changed.SecondFile, dir_.file("second0.bin"));
    // Counted before the next allocation, which would otherwise fill slot 0 again.
    record->Fields.BreakoutCount = 1;
    ASSERT_EQ(com_AllocBreakout(record.get()), 1);
    record->Fields.BreakoutCount = 2; // the second has no files
    writeFile(dir_.file("body0.txt"), "b");
    writeFile(dir_.file("second0.bin"), "s");
    writeFile(dir_.file("keep.txt"), "not the record's");
    ASSERT_EQ(com_AllocForward(record.get()), 1);
    record->Fields.ForwardCount = 1;
    // Kept because com_Deallocate leaves forward entries to the caller; the test compares the slot
    // with this pointer and deletes the entry at the end.
    ForwardRecord *forward = record->Forwards[0];

    EXPECT_EQ(com_Deallocate(record.get(), dir_.path().c_str()), 0);

    EXPECT_EQ(get(record->Fields.PartCount), 0);
    EXPECT_EQ(get(record->Fields.RecipientCount), 0);
    EXPECT_EQ(get(record->Fields.BreakoutCount), 0);
    EXPECT_EQ(get(record->Fields.ForwardCount), 1);
    EXPECT_EQ(record->Forwards[0], forward);
    for (const char *name : {"PRT00000.TMP", "PRT00001.TMP", "PRT00002.TMP", "body0.txt", "second0.bin"})
        EXPECT_FALSE(exists(dir_.file(name))) << name;
    EXPECT_TRUE(exists(dir_.file("keep.txt")));
    // Files already gone and a second call are no trouble.
    EXPECT_EQ(com_Deallocate(record.get(), dir_.path().c_str()), 0);
    delete forward;
}

TEST_F(MessageRecordTest, PartFilesAWriterRemovedAreNotedUntilTheItemIsFreed) {
    const auto &notes = currentJob().records.removedPartFiles;
    // Copied into a set so that the checks compare the noted paths without depending on the order
    // in which the files were removed.
    auto noted = [&notes] { return std::set<std::string>(notes.begin(), notes.end()); };
    auto record = newRecord();
    addPart(*record, PartText, "Comments", "body");
    addPart(*record, PartAttachment, "a.pdf", "%PDF");
    // The nested record takes slot 2 of the outer one and message number 1, so the part added to
    // it next is written to PRT00100.TMP.
    MessageRecord &nested = addNested(*record);
    addPart(nested, PartText, "Comments", "inner body");
    // An embedded part writes no file, so one is put at its name by hand. It is deleted below with
    // the others, yet it must not be noted, because freeing would not look for it.
    writeFile(dir_.file("PRT00002.TMP"), "a stray file at the embedded part's slot");

    EXPECT_EQ(com_RemovePartFiles(&nested, dir_.path().c_str()), 0);
    EXPECT_EQ(com_RemovePartFiles(record.get(), dir_.path().c_str()), 0);
    for (const char *name : {"PRT00000.TMP", "PRT00001.TMP", "PRT00002.TMP", "PRT00100.TMP"})
        EXPECT_FALSE(exists(dir_.file(name))) << name;
    // Only the files that freeing would remove; an embedded part has none.
    EXPECT_EQ(noted(),
              (std::set<std::string>{dir_.file("PRT00000.TMP"), dir_.file("PRT00001.TMP"), dir_.file("PRT00100.TMP")}));
    // Freeing the item ends its notes. A note that stayed would make a later item's file of the
    // same path look already removed.
    com_Deallocate_All(record.get(), dir_.path().c_str());
    EXPECT_TRUE(notes.empty());

    // Notes of another folder end with their item: the next item's files of
    // the same names are removed when it is freed.
    qp::test::TempDir other;
    // The record is empty again after freeing, so this part takes slot 0 and its file in dir_ has
    // the same name as the first item's.
    addPart(*record, PartText, "Comments", "second item");
    // No such file was written to the other folder, yet its path is noted: a file that is already
    // gone counts as removed.
    EXPECT_EQ(com_RemovePartFiles(record.get(), other.path().c_str()), 0);
    EXPECT_EQ(noted(), (std::set<std::string>{other.file("PRT00000.TMP")}));
    // The note names the path in the other folder and must not keep the file of the same name in
    // dir_ from being deleted.
    com_Deallocate_All(record.get(), dir_.path().c_str());
    EXPECT_FALSE(exists(dir_.file("PRT00000.TMP")));
    EXPECT_TRUE(notes.empty());
    addPart(*record, PartText, "Comments", "third item");
    // addPart writes to dir_, so the copy in the other folder is made by hand. It sits at the path
    // noted for the second item and would survive the freeing below if that note were still there.
    writeFile(other.file("PRT00000.TMP"), "third item");
    com_Deallocate_All(record.get(), other.path().c_str());
    EXPECT_FALSE(exists(other.file("PRT00000.TMP")));
}

TEST_F(MessageRecordTest, APartFileAWriterCouldNotRemoveIsRemovedWithTheRecord) {
    auto record = newRecord();
    addPart(*record, PartAttachment, "a.bin", "data");
    addPart(*record, PartText, "Comments", "body");
    // A part file that a removal cannot take away yet: a folder that holds a file.
    const std::string stuck = dir_.file("PRT00001.TMP");
    // addPart has already written a plain file here; it has to go before a folder can take its
    // name.
    std::filesystem::remove(stuck);
    std::filesystem::create_directory(stuck);
    writeFile(stuck + "/inside", "x");

    // The result is 0 even though one removal fails, so the caller does not learn from it that a
    // file was left.
    EXPECT_EQ(com_RemovePartFiles(record.get(), dir_.path().c_str()), 0);
    EXPECT_FALSE(exists(dir_.file("PRT00000.TMP")));
    EXPECT_TRUE(exists(stuck));
    // A note would tell the later freeing that the file is gone. Since the removal failed there
    // must be none, and freeing tries again.
    EXPECT_EQ(currentJob().records.removedPartFiles.count(stuck), 0u);

    // Emptying the folder makes it removable, so the second attempt, made while freeing, succeeds.
    std::filesystem::remove(stuck + "/inside");
    com_Deallocate_All(record.get(), dir_.path().c_str());
    EXPECT_FALSE(exists(stuck));
}

TEST_F(MessageRecordTest, CountsBeyondTheirRangeNeverReachOtherSlots) {
    auto record = newRecord();
    // One real part at slot 0, to show that a count that is far too large still lets the parts
    // that exist be freed.
    addPart(*record, PartAttachment, "a", "x");
    record->Fields.PartCount = 100000; // as a broken file might say
    record->Fields.RecipientCount = -7;
    // The breakout table takes 512 entries, so a loop that trusted 600 would read past its end.
    record->Fields.BreakoutCount = 600;
    com_Deallocate_All(record.get(), dir_.path().c_str());
    EXPECT_FALSE(exists(dir_.file("PRT00000.TMP")));
    EXPECT_EQ(get(record->Fields.PartCount), 0);
}

// ---- Nested records ----

TEST_F(MessageRecordTest, NestedRecordsAreNumberedAcrossDepthsAndFreedWithTheItem) {
    currentJob().globals.convertFrom = 5;
    currentJob().globals.convertTo = 6;
    // The job's own record, the one that a null pointer stands for in com_ResetObject on the next
    // line.
    MessageRecord &top = currentJob().records.record;
    com_ResetObject(nullptr);
    setText(top.Fields.GroupFolder, "root");
    addPart(top, PartText, "Comments", "top body");
    MessageRecord &first = addNested(top);
    MessageRecord &second = addNested(top);
    addPart(first, PartAttachment, "one.txt", "1");
    addPart(second, PartText, "Comments", "2");
    // The third nested record sits one level deeper, inside the second. Numbers follow the order
    // of allocation through the whole item and not the depth, which keeps part file names unique
    // in the one folder they share.
    MessageRecord &third = addNested(second);
    addPart(third, PartAttachment, "a.txt", "3a");
    addPart(third, PartAttachment, "b.txt", "3b");

    EXPECT_EQ(get(first.Fields.MessageNumber), 1);
    EXPECT_EQ(get(second.Fields.MessageNumber), 2);
    EXPECT_EQ(get(third.Fields.MessageNumber), 3);
    // A nested record carries its number and the values of a reset
    // (Importance normal, not 0 = low), nothing else: no system numbers,
    // no GroupFolder.
    MessageRecord bare{};
    bare.Fields.MessageNumber = 3;
    bare.Fields.Priority = 1;
    bare.Fields.Importance = 1;
    bare.Fields.BusyStatus = 2;
    bare.Fields.FolderItemCount = -1;
    // The count was raised by the two addPart calls and not by the reset, so it is taken over
    // before the fields are compared.
    bare.Fields.PartCount = third.Fields.PartCount;
    EXPECT_EQ(std::memcmp(&bare.Fields, &third.Fields, sizeof bare.Fields), 0);

    // Three digits of message number, then two of slot: part 1 of message 3 is PRT00301.TMP. Slots
    // 1 and 2 of the top record and slot 1 of the second nested record hold embedded parts, so no
    // file is listed for them.
    const std::vector<std::string> files = {"PRT00000.TMP", "PRT00100.TMP", "PRT00200.TMP", "PRT00300.TMP",
                                            "PRT00301.TMP"};
    for (const auto &name : files)
        EXPECT_TRUE(exists(dir_.file(name))) << name;
    EXPECT_EQ(readFile(dir_.file("PRT00301.TMP")), "3b");

    // The record alone: nested records and their files stay.
    com_Deallocate(&second, dir_.path().c_str());
    EXPECT_FALSE(exists(dir_.file("PRT00200.TMP")));
    EXPECT_TRUE(exists(dir_.file("PRT00300.TMP")));
    EXPECT_TRUE(exists(dir_.file("PRT00301.TMP")));
    EXPECT_EQ(get(third.Fields.PartCount), 2);
    // `second` lost its parts, so the item no longer reaches `third`; free
    // that subtree as com_Deallocate_All would.
    com_Deallocate_All(&third, dir_.path().c_str());
    // com_Deallocate_All frees what hangs on a record but not the record itself, so a nested
    // record freed by hand needs its own delete.
    delete &third;

    EXPECT_EQ(com_Deallocate_All(nullptr, dir_.path().c_str()), 0);
    com_Deallocate_All(&top, dir_.path().c_str());
    EXPECT_EQ(currentJob().records.nestedCount, 0);
    for (const auto &name : files)
        EXPECT_FALSE(exists(dir_.file(name))) << name;
    EXPECT_EQ(get(top.Fields.PartCount), 0);
    // Freeing keeps what a reset keeps: the group folder and the system numbers remain for the
    // next item.
    EXPECT_EQ(qp::record::text(top.Fields.GroupFolder), "root");
    EXPECT_EQ(get(top.Fields.ConvertFrom), 5);
    EXPECT_EQ(top.Parts[1], nullptr);

    // The next item numbers its nested records from 1 again.
    MessageRecord &again = addNested(top);
    EXPECT_EQ(get(again.Fields.MessageNumber), 1);
    com_Deallocate_All(&top, dir_.path().c_str());
    // GroupFolder outlasts every kind of clearing, and the job's record is shared, so it is
    // emptied here.
    setText(top.Fields.GroupFolder, "");
}

// Part file names follow printf's "%sPRT%03d%02d.TMP"; Python's % operator
// is the oracle.
TEST(PartFileNameTest, MatchesPrintfFormatting) {
    // The widths are minimums, so longer numbers run on: slot 100 of message 0 gives PRT000100.TMP
    // and message 1000 gives PRT100000.TMP. The minus sign counts towards the width, so -1 and -2
    // give PRT-01-2.TMP.
    const std::vector<std::pair<int, int>> cases = {{0, 3},     {2, 12},   {0, 100},   {11, 3},  {1, 23},
                                                    {999, 494}, {1000, 0}, {12345, 7}, {-1, -2}, {0, 0}};
    // All the cases go into one script, so Python starts once and prints one line for each pair,
    // in the same order as the loop below.
    std::string script = "for m, i in [";
    for (auto [m, i] : cases)
        script += "(" + std::to_string(m) + "," + std::to_string(i) + "),";
    script += "]: print('%sPRT%03d%02d.TMP' % ('/w/', m, i))";
    auto result = qp::test::runCommand({qp::test::python3(), "-c", script});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::string expected;
    for (auto [m, i] : cases)
        expected += partFileName("/w/", m, i) + "\n";
    EXPECT_EQ(result.output, expected);
}

// ---- Flat part list and totals ----

TEST(RecordTextTest, FillsZeroesAndCutsWholeCharacters) {
    char field[5];
    // Filled with a visible byte so that anything setText leaves untouched shows up in the check
    // of all five bytes.
    std::memset(field, 'X', sizeof field);
    // The result tells whether the whole text fitted. Five bytes hold four bytes of text and the
    // terminator.
    EXPECT_TRUE(setText(field, "abc"));
    EXPECT_EQ(std::string(field, sizeof field), std::string("abc\0\0", 5));
    // "é" does not fit in the last byte: it is left out whole.
    EXPECT_FALSE(setText(field, "abc\xC3\xA9"));
    EXPECT_STREQ(field, "abc");
    // A view with no data behind it (a default string_view) empties the field.
    EXPECT_TRUE(setText(field, std::string_view()));
    EXPECT_STREQ(field, "");
}

TEST_F(MessageRecordTest, FlatListInlinesNestedPartsInDocumentOrder) {
    auto record = newRecord();
    PartRecord &body = addPart(*record, PartText, "Comments", "text");
    setText(body.Charset, "utf-8");
    MessageRecord &nested = addNested(*record);
    // The name and the content id are longer than the list returns: 500 characters of the name
    // come back and 255 of the id.
    PartRecord &inner = addPart(nested, PartAttachment, std::string(600, 'n'), "12345");
    setText(inner.ContentId, std::string(1000, 'c'));
    // The two times differ in their low half, so a swap of created and modified would be noticed.
    inner.Created = qp::record::fileTime(0x01D0000012345678ULL);
    inner.Modified = qp::record::fileTime(0x01D0000087654321ULL);
    addPart(nested, PartAttachment, "second.bin", "22");
    addPart(*record, PartAttachment, "last.doc", "333");
    const std::string work = dir_.path();

    // Five parts give four entries, because the embedded part is replaced by the parts of its
    // nested record. The path keeps the slot within the part's own record: last.doc is fourth in
    // the list but lies in PRT00002.TMP.
    ASSERT_EQ(com_MDATLinear(record.get(), work.c_str(), 0), 4);
    struct Row {
        std::string name, path;
        int kind, size;
    };
    const std::vector<Row> expected = {
        {"Comments", work + "PRT00000.TMP", PartText, 4},
        {std::string(500, 'n'), work + "PRT00100.TMP", PartAttachment, 5},
        {"second.bin", work + "PRT00101.TMP", PartAttachment, 2},
        {"last.doc", work + "PRT00002.TMP", PartAttachment, 3},
    };
    for (int i = 0; i < 4; ++i) {
        char name[512], path[256], charset[32], contentId[256];
        int kind = -1, size = -1;
        FILETIME created{}, modified{};
        EXPECT_EQ(com_NextPart(i, name, path, &kind, &size, charset, contentId, &created, &modified), 0);
        EXPECT_EQ(name, expected[i].name) << i;
        EXPECT_EQ(path, expected[i].path) << i;
        EXPECT_EQ(kind, expected[i].kind) << i;
        EXPECT_EQ(size, expected[i].size) << i;
        EXPECT_STREQ(charset, i == 0 ? "utf-8" : "") << i;
        if (i == 1) {
            EXPECT_EQ(std::string(contentId), std::string(255, 'c'));
            EXPECT_EQ(qp::record::ticks(created), 0x01D0000012345678ULL);
            EXPECT_EQ(qp::record::ticks(modified), 0x01D0000087654321ULL);
        }
    }
    // Times are optional; an index outside the list gives empty values.
    char name[512] = "x", path[256] = "x", charset[32] = "x", contentId[256] = "x";
    int kind = -1, size = -1;
    EXPECT_EQ(com_NextPart(3, name, path, &kind, &size, charset, contentId, nullptr, nullptr), 0);
    EXPECT_EQ(com_NextPart(4, name, path, &kind, &size, charset, contentId, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(kind, 0);

    // Building again without emptying doubles the list; flag 1 empties it.
    EXPECT_EQ(com_MDATLinear(record.get(), work.c_str(), 0), 8);
    // With flag 1 the call only empties the list and gives 0; building takes another call with
    // flag 0.
    EXPECT_EQ(com_MDATLinear(record.get(), work.c_str(), 1), 0);
    EXPECT_EQ(currentJob().records.partList.entries.size(), 0u);
    EXPECT_EQ(com_MDATLinear(record.get(), work.c_str(), 0), 4);
    // The record and the folder may be null when the list is only being emptied.
    com_MDATLinear(nullptr, nullptr, 1);
    com_Deallocate_All(record.get(), work.c_str());
}

TEST_F(MessageRecordTest, FlatListStopsAt500Entries) {
    auto record = newRecord();
    for (int i = 0; i < 494; ++i)
        addPart(*record, PartAttachment, "a" + std::to_string(i));
    // The embedded part takes the last of the 495 part slots. The list gets the 494 attachments
    // and has room for 6 of the 10 nested ones, so it ends with n5.
    MessageRecord &nested = addNested(*record);
    for (int i = 0; i < 10; ++i)
        addPart(nested, PartAttachment, "n" + std::to_string(i));
    EXPECT_EQ(com_MDATLinear(record.get(), dir_.path().c_str(), 0), 500);
    EXPECT_EQ(qp::record::text(currentJob().records.partList.entries.back().Name), "n5");
    // A second build on a full list adds nothing and still gives 500.
    EXPECT_EQ(com_MDATLinear(record.get(), dir_.path().c_str(), 0), 500);
    com_MDATLinear(nullptr, nullptr, 1);
    com_Deallocate_All(record.get(), dir_.path().c_str());
}

TEST_F(MessageRecordTest, TotalsCoverNestedRecordsAndAddToTheCallersValues) {
    auto record = newRecord();
    addPart(*record, PartText, "Comments", "12345"); // bytes, no attachment
    addPart(*record, PartAttachment, "a", "1234567890");
    MessageRecord &nested = addNested(*record);
    addPart(nested, PartAttachment, "b", "123");
    addPart(nested, PartRemoved, "c", "12");
    MessageRecord &deeper = addNested(nested);
    addPart(deeper, PartAttachment, "d", "1");
    // Slot 2 is the embedded part. Its content is already counted through the nested record, so
    // adding this size would count it twice.
    record->Parts[2]->Size = 999; // an embedded part's own size is not counted

    struct Case {
        const char *name;
        int size, count, expectedSize, expectedCount;
    };
    // The sizes are 5 + 10 + 3 + 2 + 1 = 21, with text and removed parts included, while only the
    // attachments a, b and d count as 3. In the last case INT_MAX - 5 + 21 would overflow, so the
    // size stops at INT_MAX.
    const Case cases[] = {
        {"from zero", 0, 0, 21, 3},
        {"accumulates", 100, 2, 121, 5},
        {"stops at INT_MAX", INT_MAX - 5, 0, INT_MAX, 3},
    };
    for (const Case &c : cases) {
        // Fresh copies, because the call adds to whatever the caller passes in.
        int size = c.size, count = c.count;
        EXPECT_EQ(com_CalcMdatSize(record.get(), &size, &count), 0);
        EXPECT_EQ(size, c.expectedSize) << c.name;
        EXPECT_EQ(count, c.expectedCount) << c.name;
    }
    com_Deallocate_All(record.get(), dir_.path().c_str());
}

// ---- Attachment search ----

TEST_F(MessageRecordTest, FindAttachmentLooksInThePlaceAndInListedFolders) {
    const std::string root = dir_.path();
    std::filesystem::create_directories(root + "one");
    std::filesystem::create_directories(root + "two");
    std::filesystem::create_directories(root + "three/report.pdf"); // a folder is no file
    writeFile(root + "here.txt", "h");
    // The name report.pdf exists as a file here and as a folder in three, which is listed earlier,
    // so the search has to pass over the folder and go on.
    writeFile(root + "two/report.pdf", "2");
    writeFile(root + "one/other.pdf", "1");
    writeFile(root + "one/x.doc", "1");
    writeFile(root + "two/x.doc", "2");
    // This list has CRLF line ends, an empty line and a folder that does not exist; the search has
    // to step over them. The other list has bare line feeds and folders with a slash at the end.
    writeFile(root + "Folders.INI", root + "missing\r\n\r\n" + root + "three\r\n" + root + "two\r\n");
    writeFile(root + "order.ini", root + "one/\n" + root + "two\n");

    struct Case {
        const char *name;
        std::string place, path;
        int result;
        std::string after;
    };
    // Only the last piece of the path is looked for in another folder: /gone/report.pdf becomes
    // report.pdf in the folder two. A failed search leaves the path as it was.
    const std::vector<Case> cases = {
        {"path as it is", "", root + "here.txt", 1, root + "here.txt"},
        {"missing, no place", "", "/gone/report.pdf", 0, "/gone/report.pdf"},
        {"in the place", root + "two", "/gone/report.pdf", 1, root + "two/report.pdf"},
        {"in the place with slash", root + "two/", "report.pdf", 1, root + "two/report.pdf"},
        {"not in the place", root + "one", "/gone/report.pdf", 0, "/gone/report.pdf"},
        {"list in capitals, file order", root + "Folders.INI", "/gone/report.pdf", 1, root + "two/report.pdf"},
        {"first listed folder wins", root + "order.ini", "/elsewhere/x.doc", 1, root + "one/x.doc"},
        {"unreadable list", root + "absent.ini", "/gone/report.pdf", 0, "/gone/report.pdf"},
    };
    for (const Case &c : cases) {
        // Both input and output: a hit in another folder is written over the path that was passed
        // in, so the buffer needs room for a longer path.
        char path[1024];
        ASSERT_TRUE(qp::copyToBuffer(path, c.path));
        EXPECT_EQ(com_FindAttachment(c.place.c_str(), path), c.result) << c.name;
        EXPECT_EQ(std::string(path), c.after) << c.name;
    }
}

} // namespace
} // namespace qp::engine
