// ConvertFolder on mail folders inside a started engine job: each folder's
// messages reach a writer that keeps their subjects, with the reasons the
// StatusCallback hears; mix folders, empty and unreadable files, the
// switches that change the loop (/D114, /LOGUUID), the item limit, and
// messages the parser passes over. Then whole jobs through qpcmd (source
// "MBOX", target the recording writer "TESTREC"), whose items are compared
// with what Python's email module reads from the same files.
#include "connectors/qpnet/mail_folder_conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpnet/folder_discovery.h"
#include "qp/com_record.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// An attachment size limit (thousands of bytes) no test item reaches.
constexpr int kNoAttachmentLimit = 1000000;

// What the writer and the StatusCallback of the folder under test heard.
struct Heard {
    std::vector<std::string> written; // subjects handed to the writer
    std::vector<int> reasons;
    // The number that comes with each message handed to the writer. A message that is passed over
    // takes none: in the mbox test the second of three is deleted, so "three" arrives with 1, not
    // 2.
    std::vector<int> itemNumbers;
    int stopAfter = -1; // the StatusCallback asks to stop after this many reports
};
// keepSubject and keepReason are plain functions without a context argument, so they find the
// running test's log through this pointer. The Conversion constructor sets it and the destructor
// clears it: the callbacks may run only while a fixture lives, and only one fixture can be in use
// at a time.
Heard *heard = nullptr;

// Copies the subject during the call, because the request carries a single record for the whole
// folder.
int keepSubject(MessageRecord *record, char *, char *, int itemNumber) {
    heard->written.push_back(record->Fields.Subject);
    heard->itemNumbers.push_back(itemNumber);
    return WriteMsgWritten;
}

// The report is stored before the count is tested, so stopAfter = 1 stops at the first report. A
// negative stopAfter leaves *stop as the caller set it.
int keepReason(MessageRecord *, char *, int reason, int *, int *, int *stop) {
    heard->reasons.push_back(reason);
    if (heard->stopAfter >= 0 && static_cast<int>(heard->reasons.size()) >= heard->stopAfter)
        *stop = 1;
    return 0;
}

// One mbox message with its separator line and a closing blank line, so that several can be joined
// into a folder file. Each header in extraHeaders must end with its own line break: the "\n" added
// after them is the blank line that ends the header block.
std::string message(const std::string &subject, const std::string &extraHeaders = "") {
    return "From a@example.org Mon Jan  1 10:20:30 2024\nFrom: Ann <a@example.org>\nTo: b@example.org\n"
           "Subject: " +
           subject + "\nDate: Mon, 1 Jan 2024 10:20:30 +0000\n" + extraHeaders + "\nBody of " + subject + "\n\n";
}

// Runs ConvertFolder inside the test process. A test writes its files with put, lists them with
// addFolder or by folder discovery, calls convert, and then checks heard_, the job's log and the
// record.
class Conversion : public ::testing::Test {
protected:
    // heard_ is a member, so it is already built when the body takes its address.
    Conversion() {
        heard = &heard_;
        record_ = std::make_unique<MessageRecord>();
        com_ResetObject(record_.get());
    }
    ~Conversion() override { heard = nullptr; }

    // The path is relative to root. Parent directories are made first, so "Work/.mix0001" needs no
    // setup of its own.
    void put(const std::string &path, const std::string &text) {
        fs::create_directories(fs::path(root.file(path)).parent_path());
        test::writeFile(root.file(path), text);
    }
    // Adds the folder directly, without discovery. The order of the calls gives the numbers
    // convert takes: the first folder added is 0. A failed ASSERT here leaves only this helper,
    // and the test goes on.
    void addFolder(const std::string &name, const std::string &path) {
        FolderEntry folder;
        folder.Name = folder.SortKey = name;
        folder.Path = path;
        ASSERT_TRUE(state.folders.add(folder));
    }
    ConvertResult convert(int folderNumber = 0) {
        // The request holds bare pointers into workDir and empty, so both must live until
        // ConvertFolder has returned. They are local copies because the request takes writable
        // character buffers.
        std::string workDir = job.workDir();
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = keepSubject;
        request.folderNumber = folderNumber;
        request.workDir = workDir.data();
        request.statusCallback = keepReason;
        char empty[1] = "";
        request.writeText = empty;
        request.filterText = empty;
        request.maxAttachSize = kNoAttachmentLimit;
        return ConvertFolder(state, request);
    }

    test::EngineJob job;
    test::TempDir root;
    toolkit::ToolkitState toolkit;
    // Built from toolkit and so declared after it: members are initialised in the order of
    // declaration.
    NetState state{toolkit};
    Heard heard_;
    std::unique_ptr<MessageRecord> record_;
};

TEST_F(Conversion, MboxMessagesReachTheWriterInOrder) {
    put("Inbox", message("one") + message("two", "X-Mozilla-Status: 0009\n") + message("three"));
    addFolder("Inbox", root.file("Inbox"));
    const ConvertResult result = convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.itemsOut, 2);
    // The second is marked deleted: the parser passes over it.
    EXPECT_EQ(heard_.written, (std::vector<std::string>{"one", "three"}));
    // Every message is reported, the passed-over one too, so three messages give three reasons but
    // only two written subjects.
    EXPECT_EQ(heard_.reasons, (std::vector<int>{StatusWritten, StatusSkippedDeleted, StatusWritten}));
    EXPECT_EQ(heard_.itemNumbers, (std::vector<int>{0, 1}));
    EXPECT_TRUE(job.logHas("Messages converted: 2, Attachments converted: 0"));
    EXPECT_EQ(std::string(record_->Fields.GroupFolder), "root");
    // The temporary message file must be gone from the work directory once the folder is done.
    EXPECT_FALSE(fs::exists(job.workDir() + "temprfc.tmp"));
}

// The index files hold a well-formed entry of their own. If the loop read them, "index" would show
// up among the subjects and the count would be 7 (3 data entries and 4 index entries) instead of
// 3.
TEST_F(Conversion, MixFolderReadsEveryDataFileButNoIndexFile) {
    const std::string entry = ":msg:1:20240101\nSubject: ";
    put("Work/.mix0001", entry + "one\n\nx\n" + entry + "two\n\ny\n");
    put("Work/.mix0002", "");
    put("Work/.mix0003", entry + "three\n\nz\n");
    for (const char *index : {".mixindex", ".mixmeta", ".mixstatus", ".mixsortcache"})
        put(std::string("Work/") + index, entry + "index\n\nno\n");
    // Set before GetFolderNames, which here fills state.folders in place of addFolder. The
    // directory "Work" with all its files must come out as one folder.
    state.MixMode = true;
    ASSERT_EQ(GetFolderNames(state, root.path(), [](const std::string &) {}), 0);
    ASSERT_EQ(state.folders.size(), 1u);
    const ConvertResult result = convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.itemsOut, 3);
    EXPECT_EQ(heard_.written, (std::vector<std::string>{"one", "two", "three"}));
    // The empty second file is logged and passed over without ending the folder: "three" from the
    // file after it is still read.
    EXPECT_TRUE(job.logHas("QP Warning: zero length file: " + root.file("Work/.mix0002")));
}

// The folders are numbered as added: 0 empty, 1 missing, 2 a directory, 3 a normal mbox file. An
// empty or missing file ends with result 0, while the directory, which fails on opening, ends with
// 1.
TEST_F(Conversion, FilesThatHoldNothingToRead) {
    put("Empty", "");
    put("Full", message("one"));
    fs::create_directories(root.file("Directory"));
    addFolder("Empty", root.file("Empty"));
    addFolder("Missing", root.file("Missing"));
    addFolder("Directory", root.file("Directory"));
    addFolder("Full", root.file("Full"));

    EXPECT_EQ(convert(0).result, 0);
    EXPECT_TRUE(job.logHas("QP Warning: zero length file: " + root.file("Empty")));
    // A file whose size cannot be read counts as empty.
    EXPECT_EQ(convert(1).result, 0);
    EXPECT_TRUE(job.logHas("QP Warning: zero length file: " + root.file("Missing")));
    EXPECT_EQ(convert(2).result, 1);
    // 21 is EISDIR on Linux.
    EXPECT_TRUE(job.logHas("QP Warning: error 21 on open input file: " + root.file("Directory")));
    // The other folders are read as ever.
    EXPECT_EQ(convert(3).itemsOut, 1);
    EXPECT_EQ(heard_.written, std::vector<std::string>{"one"});

    // Without counting, an empty file is read and holds nothing.
    state.switches.noInventory = true;
    // Taken before the run, so that the difference counts only this run's lines. Exactly two new
    // ones leave no room for the zero length warning that the first convert(0) logged.
    const std::size_t lines = job.logLines().size();
    EXPECT_EQ(convert(0).itemsOut, 0);
    EXPECT_EQ(job.logLines().size(), lines + 2); // the file's line and the totals
}

TEST_F(Conversion, CreateFolderOnlyReadsNothing) {
    put("Inbox", message("one"));
    addFolder("Inbox", root.file("Inbox"));
    // With this switch the run still succeeds, but the message in the file reaches neither the
    // writer nor the StatusCallback.
    state.switches.d114 = true;
    const ConvertResult result = convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.itemsOut, 0);
    EXPECT_TRUE(heard_.reasons.empty());
    EXPECT_TRUE(job.logHas("QP Warning: Not reading, create folder only"));
}

TEST_F(Conversion, ItemLimitAndStopRequestEndTheFolder) {
    put("Inbox", message("one") + message("two") + message("three"));
    addFolder("Inbox", root.file("Inbox"));
    // The file holds three messages, so a limit of 2 must leave out "three".
    state.ItemLimit = 2;
    EXPECT_EQ(convert().itemsOut, 2);
    EXPECT_EQ(heard_.written, (std::vector<std::string>{"one", "two"}));

    // Assigns in place: the global pointer keeps its target while the subjects and reasons of the
    // first run are dropped.
    heard_ = Heard{};
    heard_.stopAfter = 1;
    // Well above the three messages in the file, so that only the stop request can end this run.
    // The stop comes with the report for "one", before "two" is handed over.
    state.ItemLimit = 100;
    const ConvertResult stopped = convert();
    EXPECT_EQ(stopped.result, ConvertFolderAborted);
    EXPECT_EQ(heard_.written, std::vector<std::string>{"one"});
}

TEST_F(Conversion, UuidLinesAroundEachMessage) {
    put("Inbox", message("one") + message("two"));
    addFolder("Inbox", root.file("Inbox"));
    state.switches.logUuid = true;
    EXPECT_EQ(convert().itemsOut, 2);
    int begun = 0;
    // The phrase is 20 characters long and is matched at the end of the line. The size test keeps
    // the subtraction from wrapping below zero and also asks for some text before the phrase.
    for (const std::string &line : job.logLines())
        if (line.size() > 20 && line.compare(line.size() - 20, 20, "Begin message export") == 0)
            ++begun;
    EXPECT_EQ(begun, 2);
}

TEST_F(Conversion, AddressBookFoldersGoToTheLdifReader) {
    // Any logon but a profile's (NETSCAPE) names an LDIF book.
    put("book.ldif", "dn: cn=Ann\nobjectclass: person\nmail: a@x\n\ndn: cn=Bob\nobjectclass: person\n");
    // The last argument is the item count stored with the folder. It is 3 here although the file
    // holds two entries, so that the checks below can tell the stored count (FolderItemCount, 3)
    // from the entries really read (itemsOut, 2).
    ASSERT_TRUE(AddAddressBookFolder(state.folders, "Contacts", root.file("book.ldif"), 3));
    ASSERT_TRUE(AddAddressBookFolder(state.folders, "Contacts 2", root.file("missing.ldif"), 0));
    const ConvertResult result = convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.itemsOut, 2);
    EXPECT_EQ(heard_.reasons, (std::vector<int>{0, 0}));
    EXPECT_EQ(record::get(record_->Fields.FolderItemCount), 3);
    EXPECT_TRUE(job.logHas("Processing LDIF file " + root.file("book.ldif") + ", entry count=2"));
    // A missing address book fails the folder with 1, unlike a missing mail file, which counts as
    // empty and gives 0.
    EXPECT_EQ(convert(1).result, 1);
    EXPECT_TRUE(job.logHas("QP Warning: Unable to open " + root.file("missing.ldif")));
}

TEST_F(Conversion, StoreAttachmentsComeFromTheAttachmentsFolder) {
    // A summary-indexed store's attachment part holds a line naming its
    // file; only the file name counts, inside "Attachments/".
    const std::string line = "ImFilePath" + std::string(24, ' ') + "../../secret.txt";
    put("Inbox.imm", "From a@example.org Mon Jan  1 10:20:30 2024\nSubject: one\nMIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nx\n--b\n"
                     "Content-Type: application/octet-stream; name=\"r.txt\"\n\n" +
                         line + "\n--b--\n");
    // Two files share the name but not the content, so the text the writer reads shows which of
    // them was opened. The directory part "../../" of the line must play no role.
    put("Attachments/secret.txt", "the stored file");
    put("secret.txt", "outside");
    addFolder("Inbox", root.file("Inbox.imm"));
    state.SummaryStoreMode = true;
    // A writer of its own, because keepSubject looks only at the subject. It reads the
    // attachment's file during the callback, from the work directory. Parts may be null and are
    // skipped, and its return value 0 counts as a written item.
    struct Capture {
        static int write(MessageRecord *record, char *, char *workDir, int) {
            for (int i = 0; i < record->Fields.PartCount; ++i)
                if (record->Parts[i] && record->Parts[i]->Kind == PartAttachment)
                    heard->written.push_back(test::readFile(record::partFileName(workDir, 0, i)));
            return 0;
        }
    };
    // The request is filled by hand because convert() always installs keepSubject. No
    // StatusCallback is set.
    std::string workDir = job.workDir();
    char empty[1] = "";
    ConvertRequest request;
    request.record = record_.get();
    request.writeMsg = Capture::write;
    request.workDir = workDir.data();
    request.writeText = empty;
    request.filterText = empty;
    request.maxAttachSize = kNoAttachmentLimit;
    EXPECT_EQ(ConvertFolder(state, request).itemsOut, 1);
    EXPECT_EQ(heard_.written, std::vector<std::string>{"the stored file"});
}

// ---- whole jobs through qpcmd ----

// Python's reading of every message of an mbox file: one line of
// tab-separated fields per message: subject, sender address, date (UTC, ""
// without one), To addresses joined by ",", and "name=sha1" of each part
// with a file name, joined by ",".
const char *kPythonReading = R"(
import email, email.header, email.utils, hashlib, mailbox, sys, datetime
for msg in mailbox.mbox(sys.argv[1], create=False):
    subject = str(email.header.make_header(email.header.decode_header(msg.get('subject', ''))))
    sender = email.utils.parseaddr(msg.get('from', ''))[1]
    date = ''
    if msg.get('date'):
        d = email.utils.parsedate_to_datetime(msg['date']).astimezone(datetime.timezone.utc)
        date = d.strftime('%Y-%m-%d %H:%M:%S')
    to = ','.join(a for _, a in email.utils.getaddresses(msg.get_all('to', [])))
    parts = ','.join(p.get_filename() + '=' + hashlib.sha1(p.get_payload(decode=True) or b'').hexdigest()
                     for p in msg.walk() if not p.is_multipart() and p.get_filename())
    print('\t'.join([subject, sender, date, to, parts]))
)";

// Keeps empty fields, so that positions stay fixed: "a\t\tb" gives "a", "", "b", and a tab at the
// end gives a last empty field. An empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t at = 0, tab = 0;
    while ((tab = line.find('\t', at)) != std::string::npos) {
        fields.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    fields.push_back(line.substr(at));
    return fields;
}

// Builds the line in the field order of kPythonReading, so both sides can be split and compared by
// position. Only "To" recipients and "Attachment" parts are taken; a missing attribute reads as an
// empty string.
std::string recordedLine(const testconnector::RecordedItem &item) {
    std::string to, parts;
    for (const auto &recipient : item.recipients)
        if (testconnector::attribute(recipient, "type").value_or("") == "To")
            to += (to.empty() ? "" : ",") + testconnector::attribute(recipient, "address").value_or("");
    for (const auto &part : item.parts)
        if (testconnector::attribute(part, "kind").value_or("") == "Attachment")
            parts += (parts.empty() ? "" : ",") + testconnector::attribute(part, "name").value_or("") + "=" +
                     testconnector::attribute(part, "sha1").value_or("");
    return item.field("Subject") + "\t" + item.field("SenderAddress") + "\t" + item.field("MessageDate") + "\t" + to +
           "\t" + parts;
}

TEST(QpcmdMbox, ItemsAsPythonsEmailReadsThem) {
    QP_REQUIRE_FIXTURES();
    test::TempDir dir;
    // Ends with a slash because file names are appended to it directly.
    const std::string source = dir.file("mail/");
    fs::create_directories(source);
    fs::create_directories(dir.file("target"));
    fs::create_directories(dir.file("work"));
    const std::string fixtures = test::fixturesDir() + "/";
    // Folder name -> file.
    const std::map<std::string, std::string> files = {
        {"Example", fixtures + "mbox/ExampleMbox.mbox"},
        {"mbox_mboxrd", fixtures + "mime/comm-central/mbox_mboxrd"},
        {"mbox_modern", fixtures + "mime/comm-central/mbox_modern"},
    };
    for (const auto &[folder, file] : files)
        fs::copy_file(file, source + folder);
    // 20000 groups of four characters make one line of 80000 characters without a break, which
    // stands for 60000 bytes of attachment.
    std::string base64;
    for (int i = 0; i < 20000; ++i)
        base64 += "QUJD";
    // Three messages: a plain one, one with an encoded subject, and one with two To addresses and
    // an attachment. The last is dated 13:22:32 +0100, so both readers must give 12:22:32 in UTC.
    test::writeFile(source + "Generated.mbox",
                    message("plain text") + message("=?utf-8?q?Gr=C3=BC=C3=9Fe?=") +
                        "From c@example.org Wed Jan  3 12:22:32 2024\nFrom: Cid <c@example.org>\nTo: d@example.org, "
                        "e@example.org\nSubject: attachment\nDate: Wed, 3 Jan 2024 13:22:32 +0100\nMIME-Version: "
                        "1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nx\n"
                        "--b\nContent-Type: application/octet-stream; name=\"a.bin\"\nContent-Transfer-Encoding: "
                        "base64\n\n" +
                        base64 + "\n--b--\n");
    test::writeFile(dir.file("job5.qpd"), "[SwitchData]\n\n[Migrating]\n1 0 0 0\n[EmailFrom]\nMBOX\n" + source +
                                              "\nann\npw\n\n0\n[EmailTo]\nTESTREC\n" + dir.file("target/") +
                                              "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n");
    // The data and home directories point into the scratch directory, so the job does not depend
    // on the user's own settings. The job number matches the name of the job file.
    const test::CommandResult run = test::runCommand(
        {test::binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;

    const testconnector::Recording recording = testconnector::readRecording(dir.file("target/recording.txt"));
    std::map<std::string, std::vector<std::string>> recorded;
    for (const auto &item : recording.items)
        recorded[item.folder].push_back(recordedLine(item));
    // The three copied fixtures and "Generated".
    ASSERT_EQ(recorded.size(), 4u);
    for (const auto &[folder, lines] : recorded) {
        SCOPED_TRACE(folder);
        // The folder name lacks the ".mbox" of the generated file, so its path is put together
        // separately. The copied files have no extension.
        const std::string file = folder == "Generated" ? source + "Generated.mbox" : source + folder;
        const test::CommandResult python = test::runCommand({test::python3(), "-c", kPythonReading, file});
        ASSERT_EQ(python.exitCode, 0) << python.errors;
        std::vector<std::string> expected;
        std::istringstream stream(python.output);
        for (std::string line; std::getline(stream, line);)
            expected.push_back(line);
        // An ASSERT, because the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), expected.size());
        // A message without a Date line takes its date from its "From "
        // line, where Python has none: such dates are not compared.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::vector<std::string> theirs = splitTabs(expected[i]);
            std::vector<std::string> ours = splitTabs(lines[i]);
            // Field 2 is the date. The size checks guard the index and leave lines with another
            // number of fields to fail in the comparison.
            if (theirs.size() == 5 && theirs[2].empty() && ours.size() == 5)
                ours[2].clear();
            EXPECT_EQ(ours, theirs) << "message " << i;
        }
    }
}

} // namespace
} // namespace qp::qpnet
