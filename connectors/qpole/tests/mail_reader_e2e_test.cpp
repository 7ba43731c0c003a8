// The folder list and the Outlook Express mail reader inside a started
// engine job: store files made by make_oe_files.py (folders.nch, .dbx block
// chains at odd offsets, .mbx with and without its "JMF6" header), the
// store library stand-in's folder tree and unread states, and the writer's
// answers that stop a folder or refuse an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/qpole/dbx_blocks.h"
#include "connectors/qpole/folder_list.h"
#include "connectors/qpole/mail_folder_reader.h"
#include "platform/codepage.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

constexpr int kNoAttachmentLimit = 1000000;

// Filled by keepItem and keepReason during a conversion and checked afterwards; assigning a new
// Heard{} between passes clears the lists and puts the answer back to WriteMsgWritten.
struct Heard {
    std::vector<std::string> written; // subject, then "|" and the text part's size
    std::vector<int> unread;
    std::vector<int> reasons;
    int answer = WriteMsgWritten;
};
// The callbacks are plain functions without an argument for the test's own data, so they reach the
// running test's record through this pointer. It is null outside the lifetime of a Reader.
Heard *heard = nullptr;

// The item is recorded before the answer is given, so an item that is refused or stops the folder
// still shows in `written`. `written` and `unread` grow together: the same index is the same item.
int keepItem(MessageRecord *record, char *, char *, int) {
    heard->written.push_back(record->Fields.Subject);
    heard->unread.push_back(record::get(record->Fields.MsgUnRead));
    return heard->answer;
}

int keepReason(MessageRecord *, char *, int reason, int *, int *, int *) {
    heard->reasons.push_back(reason);
    return 0;
}

// Drives the folder list and ConvertFolder directly, with keepItem in the writer's place. By
// default it reads store files below the test's own folder; a test that reads through the store
// library sets FolderManager and turns `oed` off.
class Reader : public ::testing::Test {
protected:
    // `parameters`: the job's ("^"-separated); "<root>" stands for the
    // test's own folder.
    explicit Reader(const std::string &parameters = "") : job(withRoot(parameters)) {
        heard = &heard_;
        record_ = std::make_unique<MessageRecord>();
        com_ResetObject(record_.get());
        state.switches.oed = true;
        state.OeStoreDir = store();
        fs::create_directories(store());
    }
    ~Reader() override { heard = nullptr; }

    std::string store() const { return root.file("store/"); }
    // Runs while `job` is being constructed, so it may use `root` but no member declared after it.
    // The first "<root>" alone is replaced.
    std::string withRoot(std::string text) const {
        const std::size_t at = text.find("<root>");
        return at == std::string::npos ? text : text.replace(at, 6, root.path());
    }

    // make_oe_files.py KIND store/NAME with the JSON layout.
    void make(const std::string &kind, const std::string &name, const std::string &layout) {
        const test::CommandResult made = test::runCommand(
            {test::python3(), test::sourceDir() + "/connectors/qpole/tests/make_oe_files.py", kind, store() + name},
            layout);
        // A failed ASSERT leaves this helper but not the calling test, which then runs on without
        // the store file.
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }

    // `folderNumber` is a zero-based index into SourceFolderList. The request holds pointers into
    // `workDir` and `empty`, so both must live until ConvertFolder returns.
    ConvertResult convert(int folderNumber = 0) {
        std::string workDir = job.workDir();
        char empty[1] = "";
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = keepItem;
        request.folderNumber = folderNumber;
        request.writeText = empty;
        request.filterText = empty;
        request.workDir = workDir.data();
        request.maxAttachSize = kNoAttachmentLimit;
        request.statusCallback = keepReason;
        return ConvertFolder(state, request);
    }

    // The folder of one store file, converted.
    ConvertResult convertFile(const std::string &name) {
        // Clearing the list first puts the new entry at index 0, which is the folder convert()
        // takes by default.
        state.SourceFolderList.clear();
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_TRUE(AddFolderEntry(state, "F", name, 0, StoreItemCount(state, store() + name), FolderMail));
        return convert();
    }

    // The order of the members matters: the initializer of `job` reads `root`, and `state` is
    // built on `toolkit`. Destruction runs the other way round, so `state` goes before `toolkit`,
    // and `root` goes last.
    test::TempDir root;
    test::EngineJob job;
    toolkit::ToolkitState toolkit;
    OleState state{toolkit};
    Heard heard_;
    std::unique_ptr<MessageRecord> record_;
};

// ---- .dbx block chains ----

struct DbxCase {
    const char *name;
    std::string layout; // make_oe_files.py dbx
    // Also the count ParseDBX must give for the same file.
    int count;          // StoreItemCount
    // Compared exactly and in order, and its size must equal itemsOut.
    std::vector<std::string> subjects;
    // Each must be found in the job log; an empty list does not check that the log is free of
    // warnings.
    std::vector<std::string> warnings;
};

// The raw strings leave \r\n as JSON escapes for the script to decode, and the long runs of 'y'
// push a message past one block. The two cases of length 300 differ in "next" alone: without it
// the block starts a message, with it the block does not count. A chain that loops or breaks off
// still yields its message, along with a warning.
const DbxCase kDbxCases[] = {
    {"ThreeBlocksFromReceived",
     R"({"gap": 3, "messages": [{"text": "Received: by x\r\nSubject: three\r\n\r\n)" + std::string(1100, 'y') +
         R"(\r\n"}]})",
     1,
     {"three"},
     {}},
    {"DataLength300WithoutNext",
     R"({"gap": 1, "raw": [{"data": "From: a@example.org\r\nSubject: short\r\n\r\nbody\r\n", "length": 300}]})",
     1,
     {"short"},
     {}},
    {"DataLength300WithNextIsNoBlock",
     R"({"gap": 1, "raw": [{"data": "From: a@example.org\r\nSubject: short\r\n\r\nbody\r\n", "length": 300, "next": 2000}]})",
     0,
     {},
     {}},
    {"SubjectWithoutBlankIsNoStart",
     R"({"gap": 5, "messages": [{"text": "Subject:x\r\n\r\nbody\r\n"}, {"text": "Subject: yes\r\n\r\nbody\r\n"}]})",
     1,
     {"yes"},
     {}},
    {"SelfLoopAndMissingSegmentStillRead",
     R"({"gap": 7, "messages": [{"text": "From: a@example.org\r\nSubject: looped\r\n\r\n)" + std::string(700, 'y') +
         R"(", "end": "self"}, {"text": "From: a@example.org\r\nSubject: dangling\r\n\r\n)" + std::string(700, 'y') +
         R"(", "end": "missing"}]})",
     2,
     {"looped", "dangling"},
     {"QP Warning: Duplicate segment found!", "QP Warning: Missing segment!"}},
    {"SingleBlockPointingAtItself",
     R"({"gap": 2, "messages": [{"text": "From: a@example.org\r\nSubject: alone\r\n\r\nbody", "end": "self"}]})",
     1,
     {"alone"},
     {"QP Warning: Duplicate segment found!"}},
};

// Reader already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DbxTable : public Reader, public ::testing::WithParamInterface<DbxCase> {};

TEST_P(DbxTable, MessagesOfTheChains) {
    const DbxCase &c = GetParam();
    make("dbx", "Inbox.dbx", c.layout);
    // Starts at -1 so that a count never set cannot pass for the case that expects 0.
    int count = -1;
    DbxBlockList blocks;
    ASSERT_EQ(ParseDBX(state, store() + "Inbox.dbx", count, blocks, true), 0);
    EXPECT_EQ(count, c.count);
    // With the last argument true, ParseDBX counts messages and leaves the block list empty; the
    // three-block test passes false to get the blocks.
    EXPECT_EQ(blocks.size(), 0u);
    const ConvertResult result = convertFile("Inbox.dbx");
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(heard_.written, c.subjects);
    EXPECT_EQ(result.itemsOut, static_cast<int>(c.subjects.size()));
    for (const std::string &warning : c.warnings)
        EXPECT_TRUE(job.logHas(warning)) << warning;
}

// gtest builds the test names from the case names, which must therefore be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, DbxTable, ::testing::ValuesIn(kDbxCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Reader, ThreeBlockMessageKeepsTheTextOfEveryBlock) {
    // The markers make a lost, repeated or swapped block visible. With 34 bytes of header before
    // the body, MIDDLE starts at offset 634 and END at 1140 of the 1145-byte message.
    const std::string body = std::string(600, 'a') + "MIDDLE" + std::string(500, 'b') + "END";
    make("dbx", "Inbox.dbx",
         R"({"gap": 3, "messages": [{"text": "Received: by x\r\nSubject: three\r\n\r\n)" + body + R"(\r\n"}]})");
    DbxBlockList blocks;
    int count = 0;
    ASSERT_EQ(ParseDBX(state, store() + "Inbox.dbx", count, blocks, false), 0);
    // The list has an entry for each block, not for each message: this one message gives three.
    ASSERT_EQ(blocks.size(), 3u);
    FILE *dbx = std::fopen((store() + "Inbox.dbx").c_str(), "rb");
    ASSERT_NE(dbx, nullptr);
    const std::string out = root.file("message.eml");
    FILE *file = std::fopen(out.c_str(), "wb");
    ASSERT_TRUE(writeDbxMessage(dbx, blocks, 0, file));
    // Closed before the comparison, since text still in the stdio buffer would be missing from the
    // file read back.
    std::fclose(file);
    std::fclose(dbx);
    EXPECT_EQ(test::readFile(out), "From -\r\nReceived: by x\r\nSubject: three\r\n\r\n" + body + "\r\n");
    // Blocks reached by following the chain are marked Used; the block the message starts with is
    // not.
    EXPECT_TRUE(blocks[1].Used && blocks[2].Used && !blocks[0].Used);
}

// A missing file is no obstacle to listing the folder; the failure comes from the conversion, as
// result 1 and a warning in the log.
TEST_F(Reader, DbxThatCannotBeOpenedFailsTheFolder) {
    state.SourceFolderList.clear();
    ASSERT_TRUE(AddFolderEntry(state, "Gone", "Gone.dbx", 0, 0, FolderMail));
    EXPECT_EQ(convert().result, 1);
    EXPECT_TRUE(job.logHas("QP Warning: Cannot open input file"));
}

// ---- .mbx files ----

TEST_F(Reader, MbxWithAndWithoutItsHeader) {
    // The second body has a line that starts with "From " right after a blank line. Splitting
    // there would give three messages instead of two.
    const std::string messages = R"(["From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n",)"
                                 R"( "From: a@example.org\r\nSubject: two\r\n\r\nFrom someone, not a separator\r\n"])";
    make("mbx", "Plain.mbx", R"({"messages": )" + messages + "}");
    make("mbx", "Header.mbx", R"({"jmf6": true, "messages": )" + messages + "}");
    for (const char *name : {"Plain.mbx", "Header.mbx"}) {
        SCOPED_TRACE(name);
        // Assigns into the same object, so the global `heard` stays valid while the first file's
        // items are dropped.
        heard_ = Heard{};
        EXPECT_EQ(StoreItemCount(state, store() + name), 2);
        const ConvertResult result = convertFile(name);
        EXPECT_EQ(result.itemsOut, 2);
        EXPECT_EQ(heard_.written, (std::vector<std::string>{"one", "two"}));
    }
}

// ---- the writer's answers ----

class DedupReader : public Reader {
protected:
    // The duplicates file lies in the test's own folder, so records made by one pass are found by
    // the next pass of the same test.
    DedupReader() : Reader("/DEDUP^<root>ann.dup") {}
};

// The four passes over one file depend on their order. Two refusals and then a stop after "one"
// must leave no record, which the third pass shows by writing both items; only that pass records
// them, so the fourth finds two duplicates.
TEST_F(DedupReader, WriterStopAndRefusal) {
    make("dbx", "Inbox.dbx",
         R"({"gap": 1, "messages": [{"text": "Subject: one\r\n\r\nx\r\n"}, {"text": "Subject: two\r\n\r\nx\r\n"}]})");
    heard_.answer = WriteMsgItemFailed;
    ConvertResult result = convertFile("Inbox.dbx");
    // A refused item does not fail the folder: the result stays 0 and the second item is still
    // offered.
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(heard_.reasons, (std::vector<int>{StatusNotWritten, StatusNotWritten}));
    // Refused items are not recorded as migrated: offered again, they are
    // no duplicates; a 1235 stops the folder after its item.
    heard_ = Heard{};
    heard_.answer = WriteMsgStopFolder;
    result = convertFile("Inbox.dbx");
    EXPECT_EQ(result.result, ConvertFolderAborted);
    EXPECT_EQ(heard_.written, (std::vector<std::string>{"one"}));
    EXPECT_EQ(heard_.reasons, (std::vector<int>{StatusNotWritten}));
    heard_ = Heard{};
    result = convertFile("Inbox.dbx");
    EXPECT_EQ(heard_.reasons, (std::vector<int>{StatusWritten, StatusWritten}));
    heard_ = Heard{};
    result = convertFile("Inbox.dbx");
    EXPECT_EQ(heard_.reasons, (std::vector<int>{StatusDuplicate, StatusDuplicate}));
}

// ---- the folder list ----

std::vector<std::string> names(const OleState &state) {
    // Gives each entry as name, path and item count, for example "Sent Items|Sent Items.mbx|1".
    std::vector<std::string> out;
    for (const SourceFolderEntry &entry : state.SourceFolderList)
        out.push_back(entry.Name + "|" + entry.Path + "|" + std::to_string(entry.ItemCount));
    return out;
}

// Inbox.dbx is never made, yet its folder is listed with 0 items. The path that leads out of the
// store is cut to its file name, so the Odd.dbx inside the store is the one counted.
TEST_F(Reader, FoldersNchOfExactlyThreeRecords) {
    make(
        "nch", "folders.nch",
        R"({"records": [["Inbox", "Inbox.dbx"], ["Sent Items", "Sent Items.mbx"], ["Odd", "../../elsewhere/Odd.dbx"]]})");
    make("mbx", "Sent Items.mbx", R"({"messages": ["Subject: a\r\n\r\nx\r\n"]})");
    make("dbx", "Odd.dbx", R"({"messages": [{"text": "Subject: a\r\n\r\nx\r\n"}]})");
    buildFolderList(state, store());
    EXPECT_EQ(names(state),
              (std::vector<std::string>{"OE Inbox|Inbox.dbx|0", "Sent Items|Sent Items.mbx|1", "Odd|Odd.dbx|1"}));
    EXPECT_EQ(folderNameTexts(state)[1], "Sent Items {QP:1:FCLASS:0}");
    // Without the inventory the same folders are listed with counts of 0. There are still three
    // entries, so a rebuild replaces the old list instead of adding to it.
    state.switches.noInventory = true;
    buildFolderList(state, store());
    EXPECT_EQ(names(state),
              (std::vector<std::string>{"OE Inbox|Inbox.dbx|0", "Sent Items|Sent Items.mbx|0", "Odd|Odd.dbx|0"}));
}

TEST_F(Reader, FoldersNchCutMidRecordAndNamesWithoutNul) {
    make("nch", "folders.nch", R"({"records": [["A", "A.dbx"], ["B", "B.dbx"]], "tail": 300})");
    buildFolderList(state, store());
    // The 300 bytes after the second record are too few for another one and give no entry.
    EXPECT_EQ(state.SourceFolderList.size(), 2u);
    make("nch", "folders.nch", R"({"records": [["Name", "File.dbx"]], "no_nul": true})");
    buildFolderList(state, store());
    ASSERT_EQ(state.SourceFolderList.size(), 1u);
    // With no NUL to end them, the name stops at 259 characters and the path at 624 - 259 = 365.
    EXPECT_EQ(state.SourceFolderList[0].Name.size(), 259u);
    EXPECT_EQ(state.SourceFolderList[0].Path.size(), 624u - 259u);
}

// With no folders.nch the store's files are searched: the extension matches in either case and
// notes.txt is passed over. The folder name turns the byte E9 into UTF-8, while the path keeps the
// byte as it is on disk.
TEST_F(Reader, StoreFileSearchWithoutFoldersNch) {
    make("dbx", "Inbox.DBX", R"({"messages": [{"text": "Subject: a\r\n\r\nx\r\n"}]})");
    make("mbx", "Caf\xe9.mbx", R"({"messages": []})");
    test::writeFile(store() + "notes.txt", "x");
    buildFolderList(state, store());
    std::vector<std::string> got = names(state);
    // Sorted because the order in which the search finds files is not part of what is tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Caf\xc3\xa9|Caf\xe9.mbx|0", "OE Inbox|Inbox.DBX|1"}));
}

// ---- the store library stand-in ----

std::u16string units(const std::string &text) { return std::u16string(text.begin(), text.end()); }

TEST_F(Reader, StoreLibraryTreeAndUnreadStates) {
    const std::string folder = root.file("oestore/");
    {
        // The inner scope ends this manager's life before the control file is written and the
        // store is opened again.
        auto manager = oestore::FolderManager::open(folder);
        ASSERT_TRUE(manager.ok()) << manager.message();
        oestore::FolderManager &m = **manager;
        const int mail = *m.createFolder(oestore::kRootFolderId, u"Mail");
        const int work = *m.createFolder(mail, u"Work");
        // The slash belongs to the folder's name. Name joins levels with "^" and keeps it;
        // DisplayName joins them with "/", so the slash inside the name becomes a backslash there.
        const int quarter = *m.createFolder(work, u"2024/Q1");
        // Its unreadable name drops both this folder and Hidden below it from the list, while its
        // sibling Zed is still listed.
        const int broken = *m.createFolder(mail, u"Broken");
        (void)*m.createFolder(broken, u"Hidden");
        (void)*m.createFolder(mail, u"Zed");
        auto target = m.folderById(quarter);
        ASSERT_TRUE(target.ok());
        for (const auto &[subject, unread] : {std::pair{"read", false}, std::pair{"unread", true}}) {
            auto created = target->createMessage(
                units(std::string("From: a@example.org\r\nSubject: ") + subject + "\r\n\r\nx\r\n"), unread);
            ASSERT_TRUE(created.ok());
            ASSERT_TRUE(*created->commit());
        }
    }
    // The fourth name asked for, Broken's, cannot be read.
    test::writeFile(folder + oestore::kControlFileName, "fail name on 4\n");
    // Names are asked for depth first: Mail, Work, 2024/Q1, then Broken as the fourth. Adding a
    // folder ahead of Broken would move the failure to another one.
    auto manager = oestore::FolderManager::open(folder);
    ASSERT_TRUE(manager.ok()) << manager.message();
    state.FolderManager = std::move(*manager);
    // Switches the folder list from store files to the FolderManager just moved into the state.
    state.switches.oed = false;
    buildFolderList(state, "");
    std::vector<std::string> listed;
    for (const SourceFolderEntry &entry : state.SourceFolderList)
        listed.push_back(entry.Name + "|" + entry.DisplayName + "|" + std::to_string(entry.ItemCount));
    EXPECT_EQ(listed, (std::vector<std::string>{"Mail|Mail|0", "Mail^Work|Mail/Work|0",
                                                "Mail^Work^2024/Q1|Mail/Work/2024\\Q1|2", "Mail^Zed|Mail/Zed|0"}));
    // Index 2 is Mail^Work^2024/Q1, the folder that holds the two messages.
    const ConvertResult result = convert(2);
    EXPECT_EQ(result.itemsOut, 2);
    EXPECT_EQ(heard_.written, (std::vector<std::string>{"read", "unread"}));
    EXPECT_EQ(heard_.unread, (std::vector<int>{0, 1}));
    // The temporary message file must not be left behind in the work folder.
    EXPECT_FALSE(fs::exists(job.workDir() + "oemsg.tmp"));
}

TEST(OeFixture, CountOfTheRealStore) {
    QP_REQUIRE_FIXTURES();
    test::EngineJob job;
    toolkit::ToolkitState toolkit;
    OleState state{toolkit};
    const std::string path = test::fixturesDir() + "/oe-dbx/test_OutlookDBX.dbx";
    EXPECT_EQ(StoreItemCount(state, path), 28);
    state.switches.noInventory = true;
    // With noInventory a 0 means "not counted", not "empty": the same file has just given 28.
    EXPECT_EQ(StoreItemCount(state, path), 0);
}

} // namespace
} // namespace qp::qpole
