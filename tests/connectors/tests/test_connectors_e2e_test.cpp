// The two test connectors through their entry points: the file reader
// serves a store of every item kind to the recording writer, and both
// inject the failures their control files ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/plugin_loader.h"
#include "qp/connector.h"
#include "qp/message_record.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"

namespace qp::testconnector {
namespace {

using qp::test::writeFile;

// One loaded plug-in of the program folder.
class Plugin {
public:
    // A constructor cannot use gtest's ASSERT macros, so a failed open is only recorded as a
    // failure and handle_ stays null. The test still goes on to its body.
    explicit Plugin(const std::string &file) {
        auto opened = platform::DynamicPluginLoader().open(qp::test::binDir() + "/" + file);
        EXPECT_TRUE(opened.ok()) << opened.message();
        handle_ = opened.ok() ? *opened : nullptr;
    }
    // The object owns the handle, so it must not be copied: each copy would close the same handle
    // again. Function pointers obtained from entry() must not be called after this point.
    ~Plugin() { platform::DynamicPluginLoader().close(handle_); }
    // Looks the symbol up again on every call. The cast checks nothing, so the Entry type the
    // caller names must match the signature that the plug-in exports under that name.
    template <typename Entry>
    Entry entry(const char *name) {
        return reinterpret_cast<Entry>(platform::DynamicPluginLoader().symbol(handle_, name));
    }
    // Runs the plug-in's Logon with fixed credentials and returns only its result code; what it
    // writes to the output buffers is dropped. A param of 1 asks for a real logon and 0 for a
    // probe, while reader is 1 for the reading side and 0 for the writing side.
    int logon(const std::string &database, int param, int reader) {
        char user[] = "ann", password[] = "secret", misc[] = "", tag[] = "TEST", info[256] = "";
        char r1[256] = "", r2[256] = "", r3[256] = "", r4[256] = "", r6[256] = "";
        int r5 = 0;
        // The entry takes a writable char pointer, so it gets a local copy and the caller's string
        // cannot change.
        std::string db = database;
        return entry<LogonProc>("Logon")(user, password, db.data(), misc, r1, r2, r3, r4, &r5, r6, info, 0, param,
                                         reader, 0, tag, nullptr);
    }

private:
    platform::PluginHandle handle_ = nullptr;
};

// Global because the callback is a plain function pointer with no context argument. The index of a
// text here is the folder number that GetTrueFolder and ConvertFolder take, so the order must be
// kept.
std::vector<std::string> folderTexts;
void collectFolder(char *text) { folderTexts.emplace_back(text); }

// One entry per reported item, in order and across all folders of a run: 0 for a written item, 6
// for one that could not be read or written.
std::vector<int> reasons;
int collectReason(MessageRecord *, char *, int reason, int *, int *, int *) {
    reasons.push_back(reason);
    return 0;
}

class TestConnectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folderTexts.clear();
        reasons.clear();
        // Both paths keep their trailing slash, because item(), recording() and the tests append
        // names to them directly.
        store_ = dir_.path() + "store/";
        output_ = dir_.path() + "output/";
        std::filesystem::create_directories(store_);
        std::filesystem::create_directories(output_);
    }
    // Writes one item file and creates its folder when needed, so it can be called repeatedly for
    // the same folder. A nested folder is given with "/", as in "Inbox/Projects", although the
    // reader reports it with "^".
    void item(const std::string &folder, const std::string &name, const std::string &text) {
        std::filesystem::create_directories(store_ + folder);
        writeFile(store_ + folder + "/" + name + ".item", text);
    }
    // Logs both on, lists the folders, and converts each folder the way
    // the engine will; returns ConvertFolder's results.
    std::vector<int> convertAll() {
        EXPECT_EQ(reader_.logon(store_, 1, 1), LogonOk);
        EXPECT_EQ(writer_.logon(output_, 1, 0), LogonOk);
        std::string db = store_;
        // Appends one text per folder to folderTexts, so a test that converts more than once must
        // clear the vector between runs.
        reader_.entry<GetFolderNamesProc>("GetFolderNames")(db.data(), collectFolder);
        // Both plug-ins work on this one record: it goes to InitRead once, then to InitWrite and
        // ConvertFolder for each folder.
        auto record = std::make_unique<MessageRecord>();
        reader_.entry<InitReadProc>("InitRead")(record.get(), nullptr, nullptr, nullptr, 0, ItemLimit);
        std::vector<int> results;
        std::string work = job_.workDir();
        for (int folder = 0; folder < static_cast<int>(folderTexts.size()); ++folder) {
            char path[512] = "";
            reader_.entry<GetTrueFolderProc>("GetTrueFolder")(folder, path);
            // The text ends in the digit and a brace, so the digit is the last character but one:
            // "Calendar {QP:0:FCLASS:2}" gives '2' - '0' = 2. This holds only while classes have a
            // single digit.
            int type = folderTexts[folder][folderTexts[folder].size() - 2] - '0'; // the FCLASS digit
            EXPECT_EQ(writer_.entry<InitWriteProc>("InitWrite")(record.get(), path, 0, type), 0);
            // Starting at -1 makes a count that ConvertFolder never set stand out from a real
            // count of 0.
            int items = -1, attachments = -1;
            char empty[1] = "";
            const int maxAttachSize = 9999999; // the runner's default: no attachment is too large
            // The reader receives the writer's WriteMsg as a callback, so items pass from one
            // plug-in to the other inside this call. The test sees only the reasons, the counts
            // and the result.
            results.push_back(reader_.entry<ConvertFolderProc>("ConvertFolder")(
                record.get(), writer_.entry<WriteMsgProc>("WriteMsg"), folder, empty, empty, 0, 0, maxAttachSize, 0, 0,
                work.data(), &items, &attachments, collectReason));
            itemsOut_.push_back(items);
            attachmentsOut_.push_back(attachments);
            // Has to be read before the next round, since the same record is used for the next
            // folder.
            folderItemCounts_.push_back(record::get(record->Fields.FolderItemCount));
            // Runs whatever ConvertFolder returned, so each InitWrite has its CloseWrite even when
            // the writer stopped the folder. The loop also goes on to the next folder after such a
            // stop.
            writer_.entry<CloseWriteProc>("CloseWrite")(type);
        }
        reader_.entry<CloseReadProc>("CloseRead")(0);
        reader_.entry<LogoffProc>("Logoff")(1);
        writer_.entry<LogoffProc>("Logoff")(1);
        return results;
    }
    Recording recording() { return readRecording(output_ + "recording.txt"); }

    // Members are destroyed in reverse order of declaration, so the plug-ins declared below are
    // unloaded while the job and the temporary folder still exist.
    qp::test::EngineJob job_;
    qp::test::TempDir dir_;
    std::string store_, output_;
    Plugin reader_{"qpzim.so"};
    Plugin writer_{"qpdav.so"};
    // convertAll appends one entry per folder and nothing clears these, so they can be compared
    // directly only after a single call.
    std::vector<int> itemsOut_, attachmentsOut_, folderItemCounts_;
};

TEST_F(TestConnectorsTest, ProbeLogonTouchesNothing) {
    // A control file that cannot be read would fail a real logon.
    qp::test::ScopedEnv readerControl("QP_FILE_READER_CONTROL", dir_.path() + "absent");
    qp::test::ScopedEnv writerControl("QP_RECORDING_WRITER_CONTROL", dir_.path() + "absent");
    EXPECT_EQ(reader_.logon(dir_.path() + "no such store", 0, 1), LogonContinue);
    EXPECT_EQ(writer_.logon(dir_.path() + "no such folder", 0, 0), LogonContinue);
    // The counterpart to the probes: the store exists here, so the failure comes from the
    // unreadable control file and shows that the variable is in effect.
    EXPECT_EQ(reader_.logon(store_, 1, 1), LogonBadDatabase);
}

TEST_F(TestConnectorsTest, LogonResults) {
    struct Case {
        const char *control; // "" none
        bool storeExists;
        int result;
    };
    // A "logon n" line makes Logon return n. The -1 case has no store and still returns -1, so the
    // control file wins over the missing folder; without such a line the missing folder gives 3,
    // as does a control line that cannot be understood.
    for (Case c : {Case{"", true, 0}, Case{"", false, 3}, Case{"logon 2", true, 2}, Case{"logon 4", true, 4},
                   Case{"logon -1", false, -1}, Case{"nonsense", true, 3}}) {
        SCOPED_TRACE(c.control);
        // Removing both trees also removes the control.txt of the case before.
        std::filesystem::remove_all(store_);
        std::filesystem::remove_all(output_);
        if (c.storeExists) {
            std::filesystem::create_directories(store_);
            std::filesystem::create_directories(output_);
            if (*c.control) {
                writeFile(store_ + "control.txt", c.control);
                writeFile(output_ + "control.txt", c.control);
            }
            EXPECT_EQ(reader_.logon(store_, 1, 1), c.result);
            EXPECT_EQ(writer_.logon(output_, 1, 0), c.result);
        } else {
            // With no store or output folder to hold a control.txt, the file lies beside them and
            // the environment variables point to it.
            std::string control = dir_.path() + "control.txt";
            writeFile(control, c.control);
            qp::test::ScopedEnv readerControl("QP_FILE_READER_CONTROL", control);
            qp::test::ScopedEnv writerControl("QP_RECORDING_WRITER_CONTROL", control);
            EXPECT_EQ(reader_.logon(store_, 1, 1), c.result);
            EXPECT_EQ(writer_.logon(output_, 1, 0), c.result);
        }
    }
}

TEST_F(TestConnectorsTest, FolderTags) {
    item("Inbox", "1", "Subject: a\n");
    item("Inbox", "2", "Subject: b\n");
    item("Inbox/Projects", "1", "Subject: c\n");
    std::filesystem::create_directories(store_ + "Calendar");
    writeFile(store_ + "Calendar/folder.txt", "Class: calendar\n");
    ASSERT_EQ(reader_.logon(store_, 1, 1), LogonOk);
    char db[] = "";
    EXPECT_EQ(reader_.entry<GetFolderNamesProc>("GetFolderNames")(db, collectFolder), 0);
    // The number after QP counts the folder's own items: Inbox has 2, without the one in
    // Inbox/Projects. The class comes from folder.txt and is 0 where there is none, and the
    // folders come sorted by name, not in the order they were created.
    EXPECT_EQ(folderTexts, (std::vector<std::string>{"Calendar {QP:0:FCLASS:2}", "Inbox {QP:2:FCLASS:0}",
                                                     "Inbox^Projects {QP:1:FCLASS:0}"}));
    char path[512];
    EXPECT_EQ(reader_.entry<GetTrueFolderProc>("GetTrueFolder")(2, path), 0);
    EXPECT_STREQ(path, "Inbox^Projects");
}

TEST_F(TestConnectorsTest, EveryKindReachesTheWriter) {
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. Three escaped bytes, "part" and the line end make 9.
    std::string binary("\x00\x01\xFFpart\r\n", 9);
    std::filesystem::create_directories(store_ + "Inbox");
    writeFile(store_ + "Inbox/report.bin", binary);
    // Covers the escapes of the item format: "\;" keeps a semicolon inside a name, a doubled
    // leading dot stands for one dot, and a lone dot ends the part. The text is thus 11 + 8 = 19
    // bytes.
    item("Inbox", "1-mail",
         "Subject: Quarterly report\n"
         "SenderName: Ann Lee\nSenderAddress: ann@example.org\n"
         "MessageDate: 2024-03-05 09:07:03\nPriority: 2\nCodePage: 65001\n"
         "Recipient: type=To; name=Bob Roe; address=bob@example.org\n"
         "Recipient: type=Cc; name=Carol\\; Dee; address=carol@example.org\n"
         "Part: kind=Text; name=Comments; charset=utf-8\nFirst line\n..dotted\n.\n"
         "Part: kind=Attachment; name=report.bin; file=report.bin; cid=r1\n");
    // This item is counted in the folder but is neither reported nor written, which is why Inbox
    // has a folder count of 2 below but only one item out.
    item("Inbox", "2-keepalive", "ObjectType: noop\n");
    item("Contacts", "1-contact",
         "ObjectType: contact\nFirstName: Dan\nLastName: Ray\nCompany: Acme\nEmailAddress: dan@example.org\n"
         "Birthday: 04/01/1980\n");
    writeFile(store_ + "Contacts/folder.txt", "Class: contacts\n");
    item("Calendar", "1-meeting",
         "ObjectType: calendar\nSubject: Planning\nStartDate: 2024-03-12 09:00:00\nEndDate: 2024-03-12 10:00:00\n"
         "RecurType: 5\nBusyStatus: 2\n"
         "Recipient: type=Organizer; name=Ann Lee; address=ann@example.org\n"
         "Recipient: type=To; name=Bob Roe; address=bob@example.org; status=1\n"
         "Breakout: original=2024-03-19 09:00:00; start=2024-03-19 11:00:00; end=2024-03-19 12:00:00; "
         "subject=Moved; location=Room 2\n"
         "Breakout: original=2024-03-26 09:00:00; deleted=1\n");
    writeFile(store_ + "Calendar/folder.txt", "Class: calendar\n");
    item("Tasks", "1-task",
         "ObjectType: task\nSubject: File taxes\nEndDate: 2024-04-15 00:00:00\nTaskStatus: 2\n"
         "PercentComplete: 50\n");
    writeFile(store_ + "Tasks/folder.txt", "Class: tasks\n");

    // Folders are converted in name order, so the entries in these lists stand for Calendar,
    // Contacts, Inbox and Tasks.
    EXPECT_EQ(convertAll(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(reasons, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(itemsOut_, (std::vector<int>{1, 1, 1, 1}));
    // Only the file part of the mail counts as an attachment; its text part does not.
    EXPECT_EQ(attachmentsOut_, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(folderItemCounts_, (std::vector<int>{1, 1, 2, 1}));
    for (const auto &entry : std::filesystem::directory_iterator(job_.workDir()))
        ADD_FAILURE() << "left in the work folder: " << entry.path();

    Recording r = recording();
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"InitWrite: folder=Calendar; class=2; result=0", "CloseWrite: class=2",
                                        "InitWrite: folder=Contacts; class=1; result=0", "CloseWrite: class=1",
                                        "InitWrite: folder=Inbox; class=0; result=0", "CloseWrite: class=0",
                                        "InitWrite: folder=Tasks; class=3; result=0", "CloseWrite: class=3"}));
    ASSERT_EQ(r.items.size(), 4u);

    const RecordedItem &meeting = r.items[0];
    EXPECT_EQ(meeting.folder, "Calendar");
    EXPECT_EQ(meeting.field("ObjectType"), "2");
    EXPECT_EQ(meeting.field("StartDate"), "2024-03-12 09:00:00");
    EXPECT_EQ(meeting.field("RecurType"), "5");
    ASSERT_EQ(meeting.recipients.size(), 2u);
    // The organizer's line gives no status, so the "0" is the default.
    EXPECT_EQ(
        meeting.recipients[0],
        (Attributes{{"type", "Organizer"}, {"name", "Ann Lee"}, {"address", "ann@example.org"}, {"status", "0"}}));
    EXPECT_EQ(attribute(meeting.recipients[1], "status"), "1");
    ASSERT_EQ(meeting.breakouts.size(), 2u);
    EXPECT_EQ(meeting.breakouts[0], (Attributes{{"deleted", "0"},
                                                {"original", "2024-03-19 09:00:00"},
                                                {"start", "2024-03-19 11:00:00"},
                                                {"end", "2024-03-19 12:00:00"},
                                                {"subject", "Moved"},
                                                {"location", "Room 2"}}));
    EXPECT_EQ(attribute(meeting.breakouts[1], "deleted"), "1");

    const RecordedItem &contact = r.items[1];
    EXPECT_EQ(contact.field("ObjectType"), "1");
    EXPECT_EQ(contact.field("Company"), "Acme");
    EXPECT_EQ(contact.field("Birthday"), "04/01/1980");

    const RecordedItem &mail = r.items[2];
    EXPECT_EQ(mail.folder, "Inbox");
    EXPECT_EQ(mail.number, 0);
    EXPECT_EQ(mail.field("Subject"), "Quarterly report");
    EXPECT_EQ(mail.field("MessageDate"), "2024-03-05 09:07:03");
    EXPECT_EQ(mail.field("Priority"), "2");
    EXPECT_EQ(mail.field("GroupFolder"), "root");
    EXPECT_EQ(attribute(mail.recipients[1], "name"), "Carol; Dee");
    ASSERT_EQ(mail.parts.size(), 2u);
    EXPECT_EQ(attribute(mail.parts[0], "kind"), "Text");
    EXPECT_EQ(attribute(mail.parts[0], "size"), "19"); // "First line\n.dotted\n"
    EXPECT_EQ(attribute(mail.parts[1], "cid"), "r1");
    EXPECT_EQ(attribute(mail.parts[1], "size"), "9");
    // The digest as Python's hashlib computes it from the part's bytes.
    auto oracle =
        qp::test::runCommand({qp::test::python3(), "-c",
                              "import hashlib,sys; print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())",
                              store_ + "Inbox/report.bin"});
    // Stops here if Python itself failed, so that this is not mistaken for a wrong digest.
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    // Python's print ends the digest with a newline, so one is added. A missing attribute becomes
    // an empty string and fails the comparison.
    EXPECT_EQ(attribute(mail.parts[1], "sha1").value_or("") + "\n", oracle.output);

    const RecordedItem &task = r.items[3];
    EXPECT_EQ(task.field("TaskStatus"), "2");
    EXPECT_EQ(task.field("PercentComplete"), "50");
}

TEST_F(TestConnectorsTest, InjectedWriteResults) {
    struct Case {
        const char *name;
        const char *control;
        std::vector<int> reasons;
        int result;
        std::vector<int> recordedResults;
    };
    // 1234 fails one item and the folder goes on with result 0, while 1235 ends the folder with
    // 99. Positions count from 0, so "at 2" hits the third item and the other seven are neither
    // reported nor recorded. Refused items are still recorded, with the code they got.
    const Case cases[] = {
        {"every item fails", "write 1234\n", std::vector<int>(10, 6), 0, std::vector<int>(10, 1234)},
        {"third of ten stops the folder", "write 1235 at 2\n", {0, 0, 6}, 99, {0, 0, 1235}},
        {"by subject",
         "write 1234 subject Item 4\n",
         {0, 0, 0, 0, 6, 0, 0, 0, 0, 0},
         0,
         {0, 0, 0, 0, 1234, 0, 0, 0, 0, 0}},
        {"slow items are written", "slow 5 at 1\nslow 5\n", std::vector<int>(10, 0), 0, std::vector<int>(10, 0)},
    };
    // The single digit keeps name order equal to number order; an "item10" would sort before
    // "item2" and upset the expected lists.
    for (int i = 0; i < 10; ++i)
        item("Inbox", "item" + std::to_string(i), "Subject: Item " + std::to_string(i) + "\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        folderTexts.clear();
        reasons.clear();
        // Without this, items recorded in an earlier case could be counted in this one.
        std::filesystem::remove(output_ + "recording.txt");
        writeFile(output_ + "control.txt", c.control);
        EXPECT_EQ(convertAll(), std::vector<int>{c.result});
        EXPECT_EQ(reasons, c.reasons);
        std::vector<int> recorded;
        for (const auto &entry : recording().items)
            recorded.push_back(entry.result);
        EXPECT_EQ(recorded, c.recordedResults);
    }
}

// The second item has an unknown field and the third a text part without its closing dot. Both get
// reason 6, the same as a refusal by the writer, so only the recording shows that they never
// reached it. The folder still ends with 0.
TEST_F(TestConnectorsTest, UnreadableItemIsNotWritten) {
    item("Inbox", "1", "Subject: fine\n");
    item("Inbox", "2", "NoSuchField: x\n");
    item("Inbox", "3", "Part: kind=Text; name=open\nno end\n");
    EXPECT_EQ(convertAll(), std::vector<int>{0});
    EXPECT_EQ(reasons, (std::vector<int>{0, 6, 6}));
    EXPECT_EQ(recording().items.size(), 1u);
    EXPECT_FALSE(job_.logLineStarting("QP Warning: file reader: ").empty());
}

} // namespace
} // namespace qp::testconnector
