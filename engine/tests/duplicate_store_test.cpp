// Duplicate detection: item digests by their letters, the store file across
// jobs and from older runs, the hash index against a scan of the table,
// the modes and switches of com_MsgIsDuplicate, and the digest exports
// checked against Python's hashlib.
#include "engine/checks/duplicate_store.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/checks/item_digest.h"
#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/tests/python_oracle.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"

namespace qp::engine {
namespace {

using qp::record::setText;
using qp::test::readFile;
using qp::test::writeFile;

// The tests work on the state of currentJob(): its one record, its switches and its duplicate
// store. Part files and the store file lie in the test's own folder, so what one test records
// can't be found by another.
class DuplicateStoreTest : public test::EngineTest {
public:
    // The base class goes first, since the rest changes the job it prepares. The store and the
    // record are then emptied, so each test starts with nothing loaded and reads the store file at
    // its first lookup.
    void SetUp() override {
        test::EngineTest::SetUp();
        currentJob().log.settings.html = false;
        currentJob().duplicates = DuplicateStore{};
        deallocateAll(currentJob().records, record(), work(), currentJob().globals);
        currentJob().switches.dedup = true;
        currentJob().switches.dedupPath = storePath();
        currentJob().globals.userName = "ann";
    }
    // Runs in the reverse order of SetUp: the record and the store are emptied before the base
    // class takes down its part.
    void TearDown() override {
        deallocateAll(currentJob().records, record(), work(), currentJob().globals);
        currentJob().duplicates = DuplicateStore{};
        test::EngineTest::TearDown();
    }
    // Static, so that the row lambdas without a capture can reach the record.
    static MessageRecord &record() { return currentJob().records.record; }
    // The path ends with a separator; file names are appended to it directly.
    std::string work() const { return dir_.path(); }
    std::string storePath() const { return dir_.path() + "md5.dat"; }

    // Adds a part at index PartCount and writes its data to the file where the digest code looks
    // for it. The count goes up last, because the index is taken from it. Size isn't set, which
    // leaves the measuring to the digest code. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void addPart(int kind, const std::string &name, const std::string &data) {
        MessageRecord &r = record();
        ASSERT_TRUE(allocPart(currentJob().records, r));
        const int index = r.Fields.PartCount;
        r.Parts[index]->Kind = kind;
        setText(r.Parts[index]->Name, name);
        writeFile(qp::record::partFileName(work(), r.Fields.MessageNumber, index), data);
        r.Fields.PartCount = index + 1;
    }
    // Fills the slot at RecipientCount and then raises the count, so recipients stay in the order
    // of the calls.
    void addRecipient(const std::string &name, const std::string &address) {
        MessageRecord &r = record();
        ASSERT_TRUE(allocRecip(currentJob().records, r, 0));
        setText(r.Recipients[r.Fields.RecipientCount]->Name, name);
        setText(r.Recipients[r.Fields.RecipientCount]->Address, address);
        r.Fields.RecipientCount = r.Fields.RecipientCount + 1;
    }
    // A mail item in the engine's record; `serial` makes items differ.
    void mail(int serial = 0) {
        // Emptying the record first lets a test call mail() again and get a whole new item instead
        // of more parts and recipients on the old one.
        deallocateAll(currentJob().records, record(), work(), currentJob().globals);
        ItemFields &f = record().Fields;
        setText(f.SenderName, "Ann Lee");
        setText(f.SenderAddress, "ann@example.org");
        setText(f.Subject, "Quarterly report " + std::to_string(serial));
        // The serial moves the date by that many seconds, and it is also part of the subject and
        // the Message-ID, so items differ under each of the letters S, D and U.
        f.MessageDate = platform::fromTicks(platform::ticksFromUnixSeconds(1'700'000'000 + serial));
        setText(f.MessageId, "<" + std::to_string(serial) + "@example.org>");
        addRecipient("bob", "bob@example.org");
        addRecipient("Carl", "carl@example.org");
        addPart(PartText, "Comments", "Figures attached.");
        addPart(PartAttachment, "report.xlsx", "XLSX-0123456789");
    }
    // Computes the digest without any lookup and returns a copy, because the next call overwrites
    // ItemDigest in the record. It uses EXPECT, since ASSERT can't be used in a function that
    // returns a value.
    Md5Digest digestOfRecord() {
        EXPECT_EQ(com_MsgIsDuplicate(&record(), work().c_str(), DuplicateDigestOnly, "Inbox"), 0);
        Md5Digest digest;
        std::memcpy(digest.data(), record().Fields.ItemDigest, digest.size());
        return digest;
    }
    // Looks the item up: 1 means its digest is already in the store, 0 that it isn't or that
    // lookups are off. The first call of a job also loads the store file.
    int test(const char *folder = "Inbox") {
        return com_MsgIsDuplicate(&record(), work().c_str(), DuplicateTest, folder);
    }
    // Adds the item's digest to the table and the store file. Each call in these tests follows a
    // test() of the same item. It returns 0 except where /D191 or /D192 counts the item as a
    // duplicate.
    int recordItem() { return com_MsgIsDuplicate(&record(), work().c_str(), DuplicateRecord, "Inbox"); }
    // Compares whole lines, so a message with any text before or after it doesn't match.
    bool logged(const std::string &line) const {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// ---- Item digests ----

TEST_F(DuplicateStoreTest, DigestLettersDecideWhichChangesMakeADifferentItem) {
    // Each row takes the digest of a fresh mail, changes one thing and takes it again. `same` says
    // whether the two must agree under the row's letters.
    struct Row {
        const char *name;
        const char *letters;
        std::function<void(DuplicateStoreTest &)> change;
        bool same;
    };
    // Size goes back to 0 so that the file is measured again; otherwise the length stored by the
    // first digest would be used and a change of size would go unseen.
    auto rewritePart = [](DuplicateStoreTest &t, int index, const std::string &data) {
        writeFile(qp::record::partFileName(t.work(), 0, index), data);
        record().Parts[index]->Size = 0;
    };
    const Row rows[] = {
        {"recipients in another order", "BSDNRH",
         [](DuplicateStoreTest &) { std::swap(record().Recipients[0], record().Recipients[1]); }, true},
        {"attachment renamed", "BSDNRH", [](DuplicateStoreTest &) { setText(record().Parts[1]->Name, "r.xlsx"); },
         false},
        {"attachment of another size", "BSDNRH", [&](DuplicateStoreTest &t) { rewritePart(t, 1, "XLSX-01234567890"); },
         false},
        {"attachment content, same size", "BSDNRH",
         [&](DuplicateStoreTest &t) { rewritePart(t, 1, "XLSX-9876543210"); }, true},
        {"attachment content with A", "BSDNRHA", [&](DuplicateStoreTest &t) { rewritePart(t, 1, "XLSX-9876543210"); },
         false},
        {"body text", "BSDNRH", [&](DuplicateStoreTest &t) { rewritePart(t, 0, "Figures attached!"); }, false},
        {"body text without B", "SDNRH", [&](DuplicateStoreTest &t) { rewritePart(t, 0, "Figures attached!"); }, true},
        {"same Message-ID, other content", "U",
         [](DuplicateStoreTest &) { setText(record().Fields.Subject, "Something else"); }, true},
        {"fields that run together", "N",
         [](DuplicateStoreTest &) {
             setText(record().Fields.SenderName, "Ann Le");
             setText(record().Fields.SenderAddress, "eann@example.org");
         },
         false},
        {"long UNC folder form", "F", [](DuplicateStoreTest &) {}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        currentJob().switches.digestFields = row.letters;
        // Builds the item again for each row, so a change made by one row doesn't carry over to
        // the next.
        mail();
        const Md5Digest before = digestOfRecord();
        row.change(*this);
        Md5Digest after;
        // The folder is an argument and not a field of the record, so this row compares two calls
        // with each other: the long form of a UNC path must give the digest of the plain form.
        // `before` and `same` play no part here.
        if (std::string(row.letters) == "F") {
            EXPECT_EQ(com_MsgIsDuplicate(&record(), work().c_str(), DuplicateDigestOnly, "\\\\?\\UNC\\srv\\mail"), 0);
            std::memcpy(after.data(), record().Fields.ItemDigest, after.size());
            EXPECT_EQ(com_MsgIsDuplicate(&record(), work().c_str(), DuplicateDigestOnly, "\\\\srv\\mail"), 0);
            EXPECT_EQ(std::memcmp(after.data(), record().Fields.ItemDigest, after.size()), 0);
        } else {
            after = digestOfRecord();
            EXPECT_EQ(before == after, row.same);
        }
    }
}

// A date the reader stood in for a missing one (DateDefaulted) changes from
// run to run; the item must still be found, so the digest leaves it out.
TEST_F(DuplicateStoreTest, ADefaultedDateIsNoPartOfTheDigest) {
    currentJob().switches.digestFields = "BSDNRH";
    mail();
    const Md5Digest dated = digestOfRecord();
    // The flag alone changes the digest, because the date is no longer among its inputs.
    record().Fields.DateDefaulted = 1;
    const Md5Digest defaulted = digestOfRecord();
    EXPECT_FALSE(dated == defaulted);
    // A quite different date, which must make no difference as long as the flag is set.
    record().Fields.MessageDate = platform::fromTicks(platform::ticksFromUnixSeconds(1'800'000'000));
    EXPECT_TRUE(digestOfRecord() == defaulted);
    record().Fields.DateDefaulted = 0;
    EXPECT_FALSE(digestOfRecord() == defaulted) << "a date of the item's own counts";
}

TEST_F(DuplicateStoreTest, RecipientsKeepTheirOrderInTheItem) {
    // The digest doesn't depend on the order of the recipients, but working it out must not
    // rearrange the list in the record.
    mail();
    (void)digestOfRecord();
    EXPECT_EQ(qp::record::text(record().Recipients[0]->Name), "bob");
    EXPECT_EQ(qp::record::text(record().Recipients[1]->Name), "Carl");
    // The 17 characters of "Figures attached."; the size found while computing the digest is
    // stored in the part.
    EXPECT_EQ(qp::record::get(record().Parts[0]->Size), 17u) << "an unmeasured part gets its file's length";
}

// Rebuilds the digest with hashlib: each input is followed by its length in bytes as a 64-bit
// little-endian number. An attachment goes in as name and size, "report.xlsx;15". The inputs reach
// Python one to a line, so none of them may contain a line break.
TEST_F(DuplicateStoreTest, EachInputIsFollowedByItsLength) {
    currentJob().switches.digestFields = "NSDH";
    mail(3);
    const Md5Digest digest = digestOfRecord();
    const std::string date = digestDateText(record().Fields.MessageDate);
    auto lines =
        qp::test::runPythonLines("import hashlib, struct, sys\n"
                                 "inputs = sys.stdin.read().split('\\n')\n"
                                 "data = b''.join(s.encode() + struct.pack('<Q', len(s.encode())) for s in inputs)\n"
                                 "print(hashlib.md5(data).hexdigest())\n",
                                 "Ann Lee\nann@example.org\nQuarterly report 3\n" + date + "\nreport.xlsx;15");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], digestHex(digest));
    // Serial 3 puts the date three seconds after 22:13:20 UTC. The check on the text is needed
    // because the Python side is fed the same string and wouldn't notice a wrong format.
    EXPECT_EQ(date, "11/14/2023 22:13:23");
}

TEST_F(DuplicateStoreTest, RecurringEntriesUnderD127AreTheirUidAndDates) {
    currentJob().switches.d127 = true;
    // Builds a calendar entry of 30 minutes. The attendee's name is also the title and the text,
    // so another attendee changes three things that must not count.
    auto entry = [&](const char *uid, const char *attendee, std::uint64_t start) {
        deallocateAll(currentJob().records, record(), work(), currentJob().globals);
        ItemFields &f = record().Fields;
        f.ObjectType = ObjectCalendar;
        f.RecurType = 5;
        setText(f.UID, uid);
        setText(f.Title, attendee);
        f.StartDate = platform::fromTicks(start);
        f.EndDate = platform::fromTicks(start + platform::kTicksPerMinute * 30);
        addRecipient(attendee, "x@example.org");
        addPart(PartText, "Comments", attendee);
        return digestOfRecord();
    };
    const std::uint64_t start = platform::ticksFromUnixSeconds(1'610'000'000);
    const Md5Digest base = entry("abc-timestamp123", "Bob", start);
    // Only the digits after "-timestamp" differ in the UID, and they don't count. A start one day
    // later or another text before "-timestamp" does make a different entry.
    EXPECT_EQ(entry("abc-timestamp999", "Carl", start), base);
    EXPECT_NE(entry("abc-timestamp123", "Bob", start + platform::kTicksPerDay), base);
    EXPECT_NE(entry("abd-timestamp123", "Bob", start), base);
}

// ---- The store file ----

TEST_F(DuplicateStoreTest, DigestsWrittenByOneJobAreFoundByTheNext) {
    // The folder has to exist before the job starts, since the store file is created in it.
    std::filesystem::create_directories(dir_.path() + "sys");
    const std::string store = dir_.path() + "sys/md5.dat";
    // Each job starts as a new process would: from its parameter string,
    // with nothing of the previous job but the store file.
    auto startJob = [&] {
        deallocateAll(currentJob().records, record(), work(), currentJob().globals); // the previous job's last item
        char systemFolder[256], workFolder[256];
        std::snprintf(systemFolder, sizeof systemFolder, "%s", (dir_.path() + "sys/").c_str());
        std::snprintf(workFolder, sizeof workFolder, "%s", dir_.path().c_str());
        char parameters[] = "/LTEXT^/DEDUP^/JOBNO^0";
        ASSERT_EQ(com_Initialize(systemFolder, workFolder, parameters, dir_.path().c_str()), 0);
        ASSERT_EQ(com_SetGlobal(29, 0, "ann"), 0);
    };

    startJob();
    for (int serial = 0; serial < 3; ++serial) {
        mail(serial);
        EXPECT_EQ(test(), 0);
        EXPECT_EQ(recordItem(), 0);
    }
    // Ends the first job: the totals are logged here, and the store has to be read from its file
    // again afterwards.
    terminateDuplicateStore(currentJob().duplicates, currentJob().switches);
    EXPECT_TRUE(logged("Dedup file: " + store));
    EXPECT_TRUE(logged("Loading dedup file " + store));
    EXPECT_TRUE(logged("Allocated 3000000 entries for deduplication"));
    EXPECT_TRUE(logged("QP Info: Entries added to Dup File: 3"));

    const std::string file = readFile(store);
    // A header of 128 bytes and three digests of 16 bytes each, 176 in all.
    ASSERT_EQ(file.size(), kStoreHeaderSize + 3 * kStoreRecordSize);
    // The header is the text, here exactly 16 characters, zeros up to offset 124 and four closing
    // bytes. The strings are built with a length because they contain zero bytes.
    EXPECT_EQ(file.substr(0, 16), std::string("Dup file for ann", 16));
    EXPECT_EQ(file.substr(16, 108), std::string(108, '\0'));
    EXPECT_EQ(file.substr(124, 4), std::string("\0\x1AQP", 4));

    startJob();
    // Starting a job reads nothing yet; the first test() loads the file.
    EXPECT_FALSE(currentJob().duplicates.loaded);
    mail(1);
    EXPECT_EQ(test(), 1);
    mail(7);
    EXPECT_EQ(test(), 0);
    // The table also holds the file's header, as 8 blocks of 16 bytes. With the 3 digests that
    // makes 11, on top of the usual 3000000.
    EXPECT_TRUE(logged("Allocating 3000011 entries for dedup table"));
    EXPECT_TRUE(logged("Dup file opened for Dup file for ann"));
    EXPECT_TRUE(logged("3 existing dedup entries read"));
    // Entries are counted from 1 and the header takes the first 8, so serials 0, 1 and 2 are
    // entries 9, 10 and 11.
    EXPECT_TRUE(logged("Duplicate found with entry 10"));
    terminateDuplicateStore(currentJob().duplicates, currentJob().switches);
    EXPECT_TRUE(logged("QP Info: Duplicates skipped (total): 1"));
    EXPECT_TRUE(logged("QP Info: Entries added to Dup File: 0"));
}

TEST_F(DuplicateStoreTest, AStoreFromAnOlderRunIsRead) {
    mail(4);
    // Computes the digest without going through the store, so nothing is loaded before the file
    // below is written.
    const Md5Digest known = itemDigest(record(), work(), "Inbox", currentJob().switches);
    // The name in the header isn't that of the current user; it is logged, and the store is used
    // all the same.
    std::string file = storeHeader("db/users/ann");
    for (int i = 0; i < 5; ++i)
        file += i == 2 ? std::string(reinterpret_cast<const char *>(known.data()), 16) : std::string(16, char('a' + i));
    writeFile(storePath(), file);

    EXPECT_EQ(test(), 1);
    // The 8 blocks of the header and 5 digests. The known digest is the third, so it is entry 8 +
    // 3 = 11.
    EXPECT_EQ(currentJob().duplicates.entries.size(), 13u);
    EXPECT_TRUE(logged("Dup file opened for Dup file for db/users/ann"));
    EXPECT_TRUE(logged("5 existing dedup entries read"));
    EXPECT_TRUE(logged("Duplicate found with entry 11"));
    EXPECT_EQ(recordItem(), 0);
    // Recording appends just the 16 bytes of the digest, which are the same as those of the third
    // record at offset 128 + 32.
    EXPECT_EQ(readFile(storePath()), file + file.substr(128 + 32, 16)) << "no second header";
}

TEST_F(DuplicateStoreTest, AStoreWithoutAValidHeaderIsSavedAndStillUsed) {
    // 96 bytes are six whole blocks without a header, and all six are taken as entries.
    const std::string damaged(96, 'x');
    writeFile(storePath(), damaged);
    mail();
    EXPECT_EQ(test(), 0);
    EXPECT_EQ(currentJob().duplicates.entries.size(), 6u);
    EXPECT_TRUE(logged("QP Info: possible corrupt dup file saved to: " + dir_.path() + "corrupt.md5"));
    EXPECT_TRUE(logged("6 existing dedup entries read"));
    EXPECT_EQ(readFile(dir_.path() + "corrupt.md5"), damaged);

    EXPECT_EQ(recordItem(), 0);
    const std::string file = readFile(storePath());
    // The damaged bytes stay where they are. As the file has no valid header, one is written after
    // them, followed by the digest: 96 + 128 + 16 = 240 bytes.
    ASSERT_EQ(file.size(), 96 + kStoreHeaderSize + kStoreRecordSize);
    EXPECT_EQ(file.substr(96, 128), storeHeader("ann"));
}

// A job that stopped while writing a record leaves it cut short; what the
// next jobs record must still lie on whole blocks, or none of it is found.
TEST_F(DuplicateStoreTest, ARecordCutShortDoesNotHideTheRecordsAfterIt) {
    mail(1);
    // The file ends 4 bytes into its second record, at 148 bytes. Recording must first add 12 zero
    // bytes to reach 160, a multiple of 16, and only then the new digest.
    const std::string file = storeHeader("ann") + std::string(16, 'a') + std::string(4, 'b');
    writeFile(storePath(), file);
    EXPECT_EQ(test(), 0);
    EXPECT_EQ(recordItem(), 0);
    const std::string stored = readFile(storePath());
    ASSERT_EQ(stored.size(), file.size() + 12 + kStoreRecordSize);
    EXPECT_EQ(stored.substr(0, file.size() + 12), file + std::string(12, '\0'));

    terminateDuplicateStore(currentJob().duplicates, currentJob().switches);
    // An empty store makes the next test() read the file again, as a new job would.
    currentJob().duplicates = DuplicateStore{};
    EXPECT_EQ(test(), 1) << "the digest recorded after the cut record is found by the next job";
}

TEST_F(DuplicateStoreTest, IndexGivesTheAnswersOfAScanOfTheTable) {
    // A fixed seed, so that a failure comes back with the same digests.
    std::mt19937_64 random(20240305);
    auto randomDigest = [&] {
        Md5Digest d;
        for (auto &byte : d)
            byte = static_cast<std::uint8_t>(random());
        return d;
    };
    std::vector<Md5Digest> stored;
    // About one digest in seven repeats an earlier one, because the index must then give the same
    // position as the scan, which is the first. The first repeat comes at i = 3, when there is
    // already something to choose from.
    for (int i = 0; i < 20'000; ++i)
        stored.push_back(i % 7 == 3 ? stored[random() % stored.size()] : randomDigest());
    std::string file = storeHeader("ann");
    for (const auto &d : stored)
        file.append(reinterpret_cast<const char *>(d.data()), d.size());
    writeFile(storePath(), file);

    DuplicateStore &store = currentJob().duplicates;
    ASSERT_TRUE(loadDuplicateStore(store, storePath(), dir_.path(), currentJob().switches));
    // Recorded digests grow the table past what was loaded (the index grows).
    for (int i = 0; i < 5'000; ++i)
        ASSERT_TRUE(
            addDigest(store, i % 5 == 0 ? stored[random() % stored.size()] : randomDigest(), storePath(), "ann"));

    // The plain answer to compare with: the lowest position that holds the digest, or nothing.
    auto scan = [&](const Md5Digest &d) -> std::optional<std::uint32_t> {
        for (std::size_t i = 0; i < store.entries.size(); ++i)
            if (store.entries[i] == d)
                return static_cast<std::uint32_t>(i);
        return std::nullopt;
    };
    // Everything in the table is looked up, including the blocks of the header, and then random
    // digests that should not be there.
    std::vector<Md5Digest> queries(store.entries.begin(), store.entries.end());
    for (int i = 0; i < 2'000; ++i)
        queries.push_back(randomDigest());
    // The first 1,000 queries are all tried, after that every 23rd. Each one costs a scan of up to
    // 25,008 entries, so trying all 27,008 would take far longer.
    for (std::size_t q = 0; q < queries.size(); q += (q < 1'000 ? 1 : 23))
        ASSERT_EQ(findDigest(store, queries[q]), scan(queries[q])) << "query " << q;
}

// ---- Modes and switches ----

TEST_F(DuplicateStoreTest, SwitchesChangeWhatATestAndARecordReturn) {
    // Without /DEDUP nothing is tested or recorded; the digest alone is
    // still computed.
    currentJob().switches.dedup = false;
    mail();
    // Zeros in the field show whether a call writes a digest: with /DEDUP off, test() and
    // recordItem() must leave them, and the digest-only mode must replace them.
    std::memset(record().Fields.ItemDigest, 0, 16);
    EXPECT_EQ(test(), 0);
    EXPECT_EQ(recordItem(), 0);
    EXPECT_EQ(digestHex(record().Fields.ItemDigest, 16), std::string(32, '0'));
    EXPECT_EQ(com_MsgIsDuplicate(&record(), work().c_str(), DuplicateDigestOnly, "Inbox"), 0);
    EXPECT_NE(digestHex(record().Fields.ItemDigest, 16), std::string(32, '0'));
    EXPECT_FALSE(std::filesystem::exists(storePath()));

    // /D57: digests are recorded but never looked up.
    currentJob().switches.dedup = true;
    currentJob().switches.d57 = true;
    EXPECT_EQ(test(), 0);
    EXPECT_EQ(recordItem(), 0);
    EXPECT_EQ(test(), 0);

    // /D191: a duplicate is counted and written again.
    currentJob().switches.d57 = false;
    currentJob().switches.d191 = true;
    // The item was recorded under /D57, so it is a duplicate now. test() still answers 0, which
    // lets the caller write it again, and recordItem() is the call that returns 1 and counts it.
    EXPECT_EQ(test(), 0);
    EXPECT_EQ(recordItem(), 1);
    EXPECT_EQ(currentJob().duplicates.duplicates, 1);

    // /D192 2: recording an item with fewer than 2 recipients counts it.
    currentJob().switches.d191 = false;
    currentJob().switches.dedupMode = 2;
    // A new item with a single recipient. It isn't in the store, so the count goes up because of
    // the number of recipients and not because of a match.
    deallocateAll(currentJob().records, record(), work(), currentJob().globals);
    addRecipient("bob", "bob@example.org");
    EXPECT_EQ(test(), 0);
    EXPECT_EQ(recordItem(), 1);
    EXPECT_EQ(currentJob().duplicates.duplicates, 2);

    // Mode -99 computes the digest and looks nothing up.
    mail();
    std::memset(record().Fields.ItemDigest, 0, 16);
    EXPECT_EQ(com_MsgIsDuplicate(&record(), work().c_str(), DuplicateDigestOnly, "Inbox"), 0);
    EXPECT_NE(digestHex(record().Fields.ItemDigest, 16), std::string(32, '0'));
    // This mail is already in the store, yet the count stays at 2, since the digest-only mode
    // looks nothing up.
    EXPECT_EQ(currentJob().duplicates.duplicates, 2);
    EXPECT_EQ(currentJob().duplicates.lastObjectType, ObjectMail);

    // The switch decides the wording of the total: "re-added" with /D191, "skipped" without it.
    currentJob().switches.d191 = true;
    terminateDuplicateStore(currentJob().duplicates, currentJob().switches);
    EXPECT_TRUE(logged("QP Info: Duplicates re-added: 2"));
    // One entry each from recording under /D57, /D191 and /D192; the call made without /DEDUP
    // added none.
    EXPECT_TRUE(logged("QP Info: Entries added to Dup File: 3"));
    EXPECT_FALSE(currentJob().duplicates.loaded);
}

TEST_F(DuplicateStoreTest, AFullTableStopsRecordingWithOneError) {
    writeFile(storePath(), storeHeader("ann"));
    // Room for 3 more entries on top of the header's 8 blocks, hence the 11 in the log. Recording
    // stops one entry before the table is full, so serials 0 and 1 are stored and 2 and 3 are
    // turned away, with one error line for both.
    currentJob().switches.mdSize = 3;
    for (int serial = 0; serial < 4; ++serial) {
        mail(serial);
        EXPECT_EQ(test(), 0);
        (void)recordItem();
    }
    EXPECT_TRUE(logged("Allocating 11 entries for dedup table"));
    EXPECT_EQ(readFile(storePath()).size(), kStoreHeaderSize + 2 * kStoreRecordSize);
    auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QP Error: MD5 table limit reached"), 1);
    // Serial 3 was never stored, so it isn't found; a full table ends the recording but not the
    // lookups.
    mail(3);
    EXPECT_EQ(test(), 0) << "tests go on";
}

TEST_F(DuplicateStoreTest, AStoreThatCannotBeAllocatedSwitchesDetectionOff) {
    // Makes the allocation fail without using up memory, as the usual table has 3000000 entries.
    // The item then counts as new, and neither a lookup nor a recording follows, so no store file
    // appears.
    currentJob().duplicates.failAllocationAbove = 1000;
    mail();
    EXPECT_EQ(test(), 0);
    EXPECT_TRUE(logged("QP Warning: in allocate memory for MD5"));
    EXPECT_TRUE(currentJob().duplicates.switchedOff);
    EXPECT_EQ(recordItem(), 0);
    EXPECT_FALSE(std::filesystem::exists(storePath()));
}

TEST_F(DuplicateStoreTest, TraceLogsEveryInput) {
    currentJob().switches.traceMd5 = true;
    currentJob().switches.digestFields = "SH";
    mail(2);
    EXPECT_EQ(test(), 0);
    // The number in brackets belongs to the kind of input and isn't a running count: the subject
    // is 2 and the attachment 4, although only these two are switched on.
    EXPECT_TRUE(logged("debug: MD5 input (2): Quarterly report 2"));
    EXPECT_TRUE(logged("debug: MD5 input (4): report.xlsx;15"));
    EXPECT_TRUE(logged("debug: at MD5Init: gMD5Fields=SH, ObjectType=0, UniqueID=, gTrueRecurring=0, "
                       "MsgFolder=Inbox, msgno=0"));
}

// ---- Digest exports ----

TEST_F(DuplicateStoreTest, HashesOfTextsAndFilesMatchHashlib) {
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end.
    const std::string bytes = std::string("caf\xC3\xA9\0\x01 data", 11);
    writeFile(dir_.path() + "data.bin", bytes);
    auto expected =
        qp::test::runPythonLines("import hashlib, sys\n"
                                 "data = sys.stdin.buffer.read()\n"
                                 "print(hashlib.md5(data).hexdigest()); print(hashlib.sha1(data).hexdigest().upper())\n"
                                 "print(hashlib.md5(b'caf\\xc3\\xa9').hexdigest())\n",
                                 bytes);
    ASSERT_EQ(expected.size(), 3u);

    char md5File[HashTextSize], sha1File[Sha1TextSize], md5Text[HashTextSize];
    EXPECT_EQ(com_GetHash((dir_.path() + "data.bin").c_str(), md5File), 0);
    EXPECT_EQ(com_GetSHA1((dir_.path() + "data.bin").c_str(), sha1File), 0);
    EXPECT_EQ(com_GetHashString("caf\xC3\xA9", md5Text), 0);
    // com_GetHash writes capitals and com_GetHashString small letters, so the value from hashlib
    // is raised for the first and used as it is for the second.
    std::string upper = expected[0];
    for (auto &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(md5File), upper);
    EXPECT_EQ(std::string(sha1File), expected[1]);
    EXPECT_EQ(std::string(md5Text), expected[2]);

    // The same bytes as a file and as a text: one digest, in two cases.
    writeFile(dir_.path() + "text.txt", "caf\xC3\xA9");
    EXPECT_EQ(com_GetHash((dir_.path() + "text.txt").c_str(), md5File), 0);
    std::string lower = md5File;
    for (auto &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, md5Text);

    // The two exports report an unreadable file differently: com_GetHash returns 0, and only the
    // empty text tells the caller, while com_GetSHA1 returns an error code as well. Both buffers
    // held a digest before, so the checks also show that they are cleared.
    EXPECT_EQ(com_GetHash((dir_.path() + "missing").c_str(), md5File), 0);
    EXPECT_STREQ(md5File, "");
    EXPECT_EQ(com_GetSHA1((dir_.path() + "missing").c_str(), sha1File), HashFileUnreadable);
    EXPECT_STREQ(sha1File, "");
}

TEST_F(DuplicateStoreTest, MeetingDigestMatchesTheDescribedText) {
    ItemFields &f = record().Fields;
    setText(f.Title, "Planning");
    setText(f.Location, "Room 4");
    setText(f.OrganizerName, "Ann Lee");
    f.StartDate = platform::fromTicks(platform::ticksFromUnixSeconds(1'610'000'000));
    f.EndDate = platform::fromTicks(platform::ticksFromUnixSeconds(1'610'003'600));
    std::string attendees;
    // Eleven attendees, one more than the digest takes, added from 11 down to 1 so that their
    // order isn't the sorted one. The first ten in the record count, which leaves out user1.
    for (int i = 11; i >= 1; --i) {
        const std::string name = (i % 2 ? "user" : "User") + std::to_string(i);
        addRecipient(name, name + "@example.org");
        attendees += name + "\n";
    }
    char out[HashTextSize];
    EXPECT_EQ(com_GetMeetingHash(&record(), out), 0);
    // The ten attendees are sorted without regard to case, as text, so "user10" comes before
    // "User2". Title, location and organizer are joined by ";", as are the two dates, but nothing
    // separates these groups or the attendees.
    auto expected = qp::test::runPythonLines(
        "import hashlib, sys\n"
        "names = sys.stdin.read().split()[:10]\n"
        "texts = sorted(('%s (%s@example.org)' % (n, n) for n in names), key=lambda t: (t.lower(), t))\n"
        "data = 'Planning;Room 4;Ann Lee' + '1/7/2021 6:13:20;1/7/2021 7:13:20' + ''.join(texts)\n"
        "print(hashlib.md5(data.encode()).hexdigest().upper())\n",
        attendees);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(std::string(out), expected[0]);
    EXPECT_EQ(qp::record::text(record().Recipients[0]->Name), "user11") << "the record is not changed";
}

} // namespace
} // namespace qp::engine
