// The message-file writer of qppop: where the files go (folder tree, /D240,
// /D293), how they are named (item file name, UID, digest, time, subject)
// and that no name leaves the target tree or replaces another item's file,
// the extension switches, the builder settings the switches give, and a
// file that cannot be written failing the item.
#include "connectors/qppop/message_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/qppop/session.h"
#include "connectors/qppop/writer_settings.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/support/base64_text.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::qppop {
namespace {

namespace fs = std::filesystem;

// Splits a switch line at blanks; a run of blanks gives no empty token. A switch and its value
// become two tokens: "/DE msg" gives "/DE" and "msg".
std::vector<std::string> tokensOf(const std::string &text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            tokens.push_back(text.substr(start, end - start));
        // After the last token this is one past the end of the text, which ends the loop.
        start = end + 1;
    }
    return tokens;
}

// A folder of `levels` levels of 250 letters each ("aaa...^bbb...^...").
std::string deepFolder(int levels) {
    // With the separators, 14 levels make 14 * 250 + 13 = 3513 bytes and 16 levels make 4015; the
    // tests use the first as a folder that can still be written and the second as one that is
    // refused.
    std::string folder;
    for (int i = 0; i < levels; ++i)
        folder += (folder.empty() ? "" : "^") + std::string(250, static_cast<char>('a' + i));
    return folder;
}

// Fixture that drives the writer as a job would. The order is logon, initWrite for a folder, item
// with any further recipients and parts, then write; files() shows what reached the target. One
// record serves all items of a test, so whatever a test sets in its fields must be set after
// item(), which resets it.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The work directory has to exist before the first item, as addPart puts the part files
        // there.
        fs::create_directories(job.workDir());
        record = std::make_unique<MessageRecord>();
        com_ResetObject(record.get());
    }
    void TearDown() override { com_Deallocate_All(record.get(), job.workDir().c_str()); }

    // The writer's state after a logon with these switches.
    void logon(const std::string &switches) {
        // A fresh state keeps the switches of an earlier row or run from leaking into this one.
        state = StoreState{};
        readSwitches(state, tokensOf(switches));
        state.UserDirectory = target.path();
        state.LocalOffsetText = "+0000";
        // The toolkit's settings are shared by the whole process, so they are reset before the
        // switches are applied. In the other order the reset would undo what applyBuilderSettings
        // had set.
        toolkit::resetToolkitState();
        applyBuilderSettings(state, toolkit::toolkitState().settings);
    }
    // A fresh mail item with a text body.
    void item(const std::string &subject, const std::string &body = "Hello.\n") {
        // The last item's recipients and parts are released before the record is reset for the new
        // one.
        com_Deallocate_All(record.get(), job.workDir().c_str());
        com_ResetObject(record.get());
        ItemFields &f = record->Fields;
        // Code page 65001 is UTF-8.
        f.CodePage = 65001;
        record::setText(f.SenderName, "Ann Sender");
        record::setText(f.SenderAddress, "ann@example.com");
        record::setText(f.Subject, subject);
        // This is Tuesday, 14 November 2023, 22:13:20 UTC, the date that SwitchesSetTheBuilder
        // looks for.
        f.MessageDate = platform::fromTicks(platform::ticksFromUnixSeconds(1700000000));
        addRecipient(3, "Bob", "bob@example.com");
        addPart(PartText, "", body);
    }
    void addRecipient(int type, const std::string &name, const std::string &address) {
        // A failed ASSERT leaves only this helper; the calling test runs on with the recipient
        // missing.
        ASSERT_EQ(com_AllocRecip(record.get()), 1);
        // The count is also the index of the new slot: with one recipient present, the next is
        // Recipients[1]. It goes up only after the slot has been filled.
        RecipientRecord &recipient = *record->Recipients[record->Fields.RecipientCount];
        recipient.Type = type;
        record::setText(recipient.Name, name);
        record::setText(recipient.Address, address);
        record->Fields.RecipientCount = record->Fields.RecipientCount + 1;
    }
    void addPart(int kind, const std::string &name, const std::string &data) {
        ASSERT_EQ(com_AllocPart(record.get()), 1);
        const int index = record->Fields.PartCount;
        PartRecord &part = *record->Parts[index];
        part.Kind = kind;
        record::setText(part.Name, name);
        // A part's data is not in the record but in a work file named from the message number and
        // the part's index. The index must therefore be the one the part gets in the record, and
        // Size must equal the length of the file.
        qp::test::writeFile(record::partFileName(job.workDir(), record->Fields.MessageNumber, index), data);
        part.Size = static_cast<std::uint32_t>(data.size());
        record->Fields.PartCount = index + 1;
    }
    int write() { return writeMsg(state, *record, "", job.workDir()); }
    // The files under the target, as paths relative to it, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto &entry : fs::recursive_directory_iterator(target.path()))
            if (entry.is_regular_file())
                out.push_back(fs::relative(entry.path(), target.path()).string());
        // Directory iteration has no fixed order. Sorting is by byte, so '(' comes before '.' and
        // "memo(2).EML" before "memo.EML", and capitals come before small letters; expected lists
        // must follow this.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The job's zone is UTC on any machine, as the logon's "+0000" says: the
    // Date header is written in the job's local time.
    qp::test::ScopedEnv utc{"TZ", "UTC"};
    qp::test::EngineJob job;
    qp::test::TempDir target;
    StoreState state;
    // TearDown releases what hangs off the record before this pointer deletes the record itself.
    std::unique_ptr<MessageRecord> record;
};

TEST_F(WriterTest, FoldersMirrorTheSourceInsideTheTarget) {
    struct Row {
        const char *name;
        const char *switches;
        std::string folder;
        int result;
        const char *file; // relative path of the one item written; "" none
    };
    // '^' separates levels, and a '/' inside a level is only a character to be replaced. In the
    // third row ".." becomes "_", the six characters "../../" before "etc" become six underscores,
    // and "a/b" becomes "a_b", so no level climbs out of the target.
    const Row rows[] = {
        {"Levels", "", "Inbox^Projects", 0, "Inbox/Projects/Hello.EML"},
        {"NoTreeUnderD240", "/D240", "Inbox^Projects", 0, "Hello.EML"},
        {"DotsAndSlashesStayInside", "", "..^../../etc^a/b", 0, "_/______etc/a_b/Hello.EML"},
        {"TooLongIsRefused", "", deepFolder(16), 1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        logon(row.switches);
        ASSERT_EQ(initWrite(state, row.folder), row.result);
        if (row.result != 0)
            continue;
        item("Hello");
        EXPECT_EQ(write(), WriteMsgWritten);
        // The whole list is compared, so a second file anywhere under the target would fail the
        // row too.
        EXPECT_EQ(files(), std::vector<std::string>{row.file});
    }
}

// A folder level longer than a file name may be is cut and marked with a
// digest of its whole name, so two long names that begin alike stay two
// folders; a folder deep enough that the engine's 512-byte path buffers
// cannot name its files still gets them, without replacing one another.
TEST_F(WriterTest, LongFolderNamesStayApartAndDeepFoldersAreWritten) {
    logon("");
    // With its last letter each name has 301 bytes, and the two differ only in the last byte,
    // which the cut removes.
    const std::string common(300, 'x');
    for (const char *last : {"A", "B"}) {
        ASSERT_EQ(initWrite(state, common + last), 0);
        item("Hello");
        EXPECT_EQ(write(), WriteMsgWritten);
    }
    const std::vector<std::string> written = files();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(fs::path(written[0]).parent_path(), fs::path(written[1]).parent_path());
    for (const std::string &file : written) {
        const std::string level = fs::path(file).parent_path().string();
        EXPECT_EQ(level.size(), 255u);
        // The 255 bytes are 246 of the name, the "~" and 8 of the digest.
        EXPECT_EQ(level.substr(0, 247), std::string(246, 'x') + "~") << level;
        EXPECT_EQ(fs::path(file).filename(), "Hello.EML");
        // The files are sorted by their digests, so it is not known which of the two belongs to
        // "A"; either warning is accepted as long as it names this level.
        const bool warned = job.logHas("QP Warning: the folder name " + common +
                                       "A is longer than 255 bytes; it is "
                                       "written as " +
                                       level) ||
                            job.logHas("QP Warning: the folder name " + common +
                                       "B is longer than 255 bytes; it is "
                                       "written as " +
                                       level);
        EXPECT_TRUE(warned) << level;
    }

    fs::remove_all(target.path());
    fs::create_directories(target.path());
    ASSERT_EQ(initWrite(state, deepFolder(14)), 0);
    ASSERT_GT(state.OutputFolder.size(), 3500u);
    // The same subject twice in the deep folder shows that the search for a free name works on
    // such long paths as well: the second file becomes "Deep(2).EML".
    for (int i = 0; i < 2; ++i) {
        item("Deep");
        EXPECT_EQ(write(), WriteMsgWritten);
    }
    const std::vector<std::string> deepFiles = files();
    ASSERT_EQ(deepFiles.size(), 2u);
    EXPECT_EQ(fs::path(deepFiles[0]).filename(), "Deep(2).EML");
    EXPECT_EQ(fs::path(deepFiles[1]).filename(), "Deep.EML");
    EXPECT_EQ(target.path() + deepFiles[1], state.OutputFolder + "Deep.EML");
}

TEST_F(WriterTest, NamesNeverReplaceAnotherItemExceptTheSameDigest) {
    struct Row {
        const char *name;
        const char *switches;
        const char *itemFileName;
        const char *uid;
        std::vector<std::string> files; // after writing the same item twice
        // Stands last and has a default, so that rows can leave it out and get "Report".
        const char *subject = "Report";
    };
    // Of a file name or UID only what follows the last slash or backslash counts:
    // "../../x/..\escape" gives "escape" and "id/42" gives "42". A name that is empty or ".."
    // falls through to the next source, and at the end of the line stands the subject or "(no
    // subject)".
    const Row rows[] = {
        {"ItemFileName", "", "memo", "", {"memo(2).EML", "memo.EML"}},
        {"ItemFileNameLosesDirectories", "", "../../x/..\\escape", "", {"escape(2).EML", "escape.EML"}},
        {"DotDotIsNoName", "", "..", "", {"Report(2).EML", "Report.EML"}},
        {"Uid", "/D205", "memo", "id/42", {"42(2).EML", "42.EML"}},
        {"EmptyUidTakesTheFileName", "/D205", "memo", "", {"memo(2).EML", "memo.EML"}},
        {"SubjectWithoutFileName", "", "", "", {"Report(2).EML", "Report.EML"}},
        {"DeGivesItsExtension", "/DE msg", "memo", "", {"memo(2).msg", "memo.msg"}},
        {"ImlWins", "/CMS /IML", "memo", "", {"memo(2).IML", "memo.IML"}},
        {"EmptySubjectIsNamedVisibly", "", "", "", {"(no subject)(2).EML", "(no subject).EML"}, ""},
        {"BlankSubjectIsNamedVisibly", "", "", "", {"(no subject)(2).EML", "(no subject).EML"}, "   "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        logon(row.switches);
        ASSERT_EQ(initWrite(state, ""), 0);
        for (int i = 0; i < 2; ++i) {
            // The same item is written twice on purpose: the second must get "(2)" instead of
            // replacing the first.
            item(row.subject);
            record::setText(record->Fields.ItemFileName, row.itemFileName);
            record::setText(record->Fields.UID, row.uid);
            EXPECT_EQ(write(), WriteMsgWritten);
        }
        EXPECT_EQ(files(), row.files);
    }
}

// Under /DEDUP a run killed after a message file was put in place and
// before the job recorded its item leaves the item's note; the next run,
// handed the item again (the same digest) for the same folder, counts the
// noted file as it. The folder's newest file need not be that one (file
// times are coarse, and a copy changes them).
TEST_F(WriterTest, AFileWrittenBeforeItsRecordIsNotWrittenAgain) {
    auto writeItem = [&](const std::string &subject, int digest) {
        item(subject);
        // Set after item(), which clears the record. One differing byte is enough to make two
        // digests different.
        record->Fields.ItemDigest[0] = static_cast<unsigned char>(digest);
        return write();
    };
    logon("/DEDUP");
    ASSERT_EQ(initWrite(state, "Inbox"), 0);
    ASSERT_EQ(writeItem("first", 1), WriteMsgWritten);
    ASSERT_EQ(writeItem("second", 2), WriteMsgWritten);
    // The run stops here without folderWritten, so the note of the last item stays behind for the
    // next run.
    ASSERT_EQ(flushWrittenFiles(state), 0);
    // Killed before "second" was recorded; its file looks older than "first".
    const fs::path first = target.file("Inbox/first.EML"), second = target.file("Inbox/second.EML");
    ASSERT_TRUE(fs::exists(first) && fs::exists(second));
    // Now "first" is the newest file, so a writer that went by file times would take the wrong one
    // for "second".
    fs::last_write_time(second, fs::last_write_time(first) - std::chrono::hours(1));

    // The second logon starts from an empty state; what the new run knows of the old one comes
    // from the disk.
    logon("/DEDUP");
    ASSERT_EQ(initWrite(state, "Sent"), 0);
    // The note belongs to Inbox, so the same digest in another folder still gets its file.
    EXPECT_EQ(writeItem("second", 2), WriteMsgWritten) << "another folder: written";
    folderWritten(state);
    ASSERT_EQ(initWrite(state, "Inbox"), 0);
    // The result is the same as for a file really written. That nothing was written shows in the
    // list below, which has no "second(2).EML".
    EXPECT_EQ(writeItem("second", 2), WriteMsgWritten);
    // A digest that is not the noted one is written as usual.
    EXPECT_EQ(writeItem("third", 3), WriteMsgWritten);
    folderWritten(state);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"Inbox/first.EML", "Inbox/second.EML", "Inbox/third.EML", "Sent/second.EML"}));
}

TEST_F(WriterTest, DigestNamesAreTheSameForTheSameItemOnly) {
    logon("/D119");
    ASSERT_EQ(initWrite(state, "Inbox"), 0);
    // The two items "One" are alike and share a digest name, so the second takes the place of the
    // first without a "(2)": three writes leave two files.
    for (const char *subject : {"One", "One", "Two"}) {
        item(subject);
        EXPECT_EQ(write(), WriteMsgWritten);
    }
    const std::vector<std::string> written = files();
    ASSERT_EQ(written.size(), 2u);
    for (const std::string &file : written) {
        EXPECT_EQ(file.size(), std::string("Inbox/").size() + 32 + 4) << file;
        // The search starts after the 6 characters of "Inbox/". The first character that is no
        // lower-case hex digit must be the dot at 6 + 32 = 38.
        EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 6), 6 + 32u) << file;
    }
}

TEST_F(WriterTest, AFileThatCannotBeCreatedFailsTheItem) {
    logon("");
    ASSERT_EQ(initWrite(state, "Inbox"), 0);
    // A file in place of the folder makes the open fail for every user, while removed write
    // permission would not stop root. It is done after initWrite, which would otherwise meet the
    // obstacle itself.
    fs::remove_all(target.path() + "Inbox");
    qp::test::writeFile(target.path() + "Inbox", "a file where the folder was");
    item("Lost");
    EXPECT_EQ(write(), WriteMsgItemFailed);
    EXPECT_TRUE(
        job.logHas("QP Warning: unable to open output file '" + target.path() + "Inbox/Lost.EML', try /D75 or /D86"));
}

TEST_F(WriterTest, NoWorkFileIsLeftAfterAWrittenOrAFailedItem) {
    struct Row {
        const char *name;
        bool targetBlocked;
        int result;
    };
    const Row rows[] = {{"Written", false, WriteMsgWritten}, {"Failed", true, WriteMsgItemFailed}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        logon("");
        // Each row has a folder of its own because the target is not cleared between rows.
        ASSERT_EQ(initWrite(state, row.name), 0);
        if (row.targetBlocked) {
            fs::remove_all(target.path() + row.name);
            qp::test::writeFile(target.path() + row.name, "a file where the folder was");
        }
        // Text outside ASCII, an HTML body and an attachment give the builder several parts to
        // work through, each with its work file.
        item(row.name, "caf\xc3\xa9 body\n");
        addPart(PartHtml, "HTML Part", "<html><body>caf\xc3\xa9</body></html>\n");
        addPart(PartAttachment, "data.bin", std::string(3000, 'x'));
        EXPECT_EQ(write(), row.result);
        // The part files made by addPart belong to the record and go with it. Anything still in
        // the directory after this was left by the writer.
        com_Deallocate_All(record.get(), job.workDir().c_str());
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(job.workDir()))
            left.push_back(entry.path().filename().string());
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// The file's stream buffer is kept from one message to the next: a message
// larger than it goes out whole, and the next, smaller one carries nothing
// of it.
TEST_F(WriterTest, AMessageLargerThanTheStreamBufferAndTheNextAreWrittenWhole) {
    logon("");
    ASSERT_EQ(initWrite(state, "Inbox"), 0);
    // The bytes repeat only every 251 positions, so a block lost, doubled or moved by a buffer of
    // some power of two changes the encoded text.
    std::string data(200000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 % 251);
    item("Large");
    addPart(PartAttachment, "data.bin", data);
    ASSERT_EQ(write(), WriteMsgWritten);
    item("Small");
    ASSERT_EQ(write(), WriteMsgWritten);

    std::string large = qp::test::readFile(target.path() + "Inbox/Large.EML");
    // Base64 is broken into lines in the message; without the line ends it can be compared as one
    // string. The "--" behind it begins the closing boundary and shows that nothing follows the
    // data.
    std::erase(large, '\r');
    std::erase(large, '\n');
    EXPECT_NE(large.find(qp::test::toBase64(data) + "--"), std::string::npos);
    const std::string small = qp::test::readFile(target.path() + "Inbox/Small.EML");
    // The large message holds over 266,000 characters of base64, so any real remainder of it would
    // break this limit.
    EXPECT_LT(small.size(), 2000u);
    EXPECT_EQ(small.find("data.bin"), std::string::npos);
    EXPECT_EQ(small.substr(small.size() - 4), "--\r\n");
}

TEST_F(WriterTest, KeepAliveItemsWriteNothing) {
    logon("");
    ASSERT_EQ(initWrite(state, "Inbox"), 0);
    item("Ping");
    record->Fields.ObjectType = ObjectNoop;
    // The item counts as written although no file is made.
    EXPECT_EQ(write(), WriteMsgWritten);
    EXPECT_TRUE(files().empty());
}

TEST_F(WriterTest, PerUserTreesGetTheItemOncePerListedRecipient) {
    logon("/D293");
    state.PstUserList = {"bob@example.com", "Carl@Example.com", "dora@example.com"};
    ASSERT_EQ(initWrite(state, "Inbox^Sub"), 0);
    item("Shared");
    addRecipient(11, "Carl", "carl@example.com");
    addRecipient(11, "Bob again", "BOB@example.com");
    addPart(PartAttachment, "data.bin", "attachment bytes");
    EXPECT_EQ(write(), WriteMsgWritten);
    item("Nobody's");
    record->Recipients[0]->Address[0] = 'x';
    EXPECT_EQ(write(), WriteMsgWritten);

    const std::vector<std::string> expected = {"Carl@Example_com/Inbox/Sub/Shared.EML",
                                               "bob@example_com/Inbox/Sub/Shared.EML"};
    ASSERT_EQ(files(), expected);
    const std::string first = qp::test::readFile(target.path() + expected[0]);
    // Both copies come from the same part files, so the second must find them as complete as the
    // first did.
    EXPECT_EQ(first, qp::test::readFile(target.path() + expected[1]));
    EXPECT_NE(first.find("YXR0YWNobWVudCBieXRlcw=="), std::string::npos); // "attachment bytes" in both
}

TEST_F(WriterTest, SwitchesSetTheBuilder) {
    struct Row {
        const char *name;
        const char *switches;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Three lines that begin alike: only the one starting with "From -" gets a '>' in front, the
    // other two must stay as they are.
    const std::string body = "From - Mon Jan 1 2024\nFrom someone else\nFrom: a header-like line\n";
    const Row rows[] = {
        {"FromDashEscaped",
         "",
         {">From - Mon Jan 1 2024\r\n", "\r\nFrom someone else\r\n", "\r\nFrom: a header"},
         {"\r\n>From someone", "\r\n>From:"}},
        // The generated headers quote the name; the header block does not.
        {"HeaderBlock", "/D204", {"MIME-Version: 1.0\r\n", "From: Ann Sender <ann@example.com>"}, {"\"Ann Sender\""}},
        {"PlainAddresses", "/NDCI", {"Date: 14 Nov 2023 22:13\r\n"}, {"Date: Tue"}},
        {"HeadersOnly", "/D74", {"Subject: Switches\r\n"}, {"From - Mon"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(target.path());
        fs::create_directories(target.path());
        logon(row.switches);
        ASSERT_EQ(initWrite(state, ""), 0);
        item("Switches", body);
        ASSERT_EQ(write(), WriteMsgWritten);
        const std::string text = qp::test::readFile(target.path() + "Switches.EML");
        // The line ends in the wanted texts tie a match to the start or end of a line, so a
        // fragment in the middle of a line does not count.
        for (const std::string &part : row.present)
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        for (const std::string &part : row.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

} // namespace
} // namespace qp::qppop
