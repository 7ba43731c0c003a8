// Whole jobs from qppop into the recording writer: a Kerio store made by
// make_kerio_store.py, a message-file directory tree, bad input that fails
// single items while the job goes on, UTF-16 message files, a message
// without a date read twice under /DEDUP; and messages without a subject
// through a Transport File and back into message files.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"
#include "platform/file_times.h"
#include "platform/filetime.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;
using qp::test::writeFile;

// Keeps the order in which the job reported the folders. The tests compare the whole list, so a
// folder that is missing, extra or out of place fails them. Each text joins the path, its levels
// separated by "^", with a count and a class number, as in "Work^Old {QP:1:FCLASS:0}".
std::vector<std::string> folderTexts(const conformance::DataTypeOutcome &outcome) {
    std::vector<std::string> texts;
    for (const auto &folder : outcome.folders)
        texts.push_back(folder.text);
    return texts;
}

// The subject goes into the header and the body, so each file's content differs. The date is fixed
// at 09:00 with a zero offset, which is why the directory tree test can expect "2024-03-12
// 09:00:00" for every message it checks.
std::string message(const std::string &subject) {
    return "From: Ann Lee <ann@example.org>\r\nTo: Bob Roe <bob@example.org>\r\nSubject: " + subject +
           "\r\nDate: Tue, 12 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n\r\nBody of " + subject + "\r\n";
}

// The script must have filled the store before the job starts, so a failed script ends the test at
// once and prints its error output. The later checks then go from the folder list to the single
// items.
TEST(QppopJobs, KerioStoreListsItsFoldersWithClassesCountsAndFlags) {
    QppopJob job;
    const std::string store = job.scratch.path() + "store/";
    auto made = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    job.run({"ann", "", store, "", "EMLK", 0});
    ASSERT_EQ(job.outcome.sourceLogon, LogonOk);

    // The number after "QP:" is not always the number of items written: Contacts is listed with 2,
    // while the last check of this test expects four written results from it.
    EXPECT_EQ(folderTexts(job.outcome), (std::vector<std::string>{
                                            "__Internal^Inbox {QP:1:FCLASS:0}",
                                            "Calendar {QP:1:FCLASS:2}",
                                            "Contacts {QP:2:FCLASS:1}",
                                            "Empty Calendar {QP:0:FCLASS:2}",
                                            "Entw\xC3\xBCrfe {QP:1:FCLASS:0}",
                                            "Inbox {QP:3:FCLASS:0}",
                                            "Inbox^Projects {QP:1:FCLASS:0}",
                                            "Loose {QP:1:FCLASS:0}",
                                            "Misfiled {QP:1:FCLASS:0}",
                                            "Tasks {QP:1:FCLASS:3}",
                                        }));

    // Read and flag state from index.fld: the first entry of an id counts.
    auto inbox = itemsOf(job, "Inbox");
    // Stops here on a wrong count, because the loop below indexes entries 0 to 2 without checking.
    ASSERT_EQ(inbox.size(), 3u);
    struct Flags {
        const char *subject, *unread, *flag;
    };
    // A message that is read or has no flag is expected to give an empty field, not "0". Only Mail
    // 2 has both states set: unread "1" and flag "2".
    const Flags expected[] = {{"Mail 1", "", ""}, {"Mail 2", "1", "2"}, {"Mail 3", "1", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(inbox[i]->field("Subject"), expected[i].subject);
        EXPECT_EQ(inbox[i]->field("MsgUnRead"), expected[i].unread) << expected[i].subject;
        EXPECT_EQ(inbox[i]->field("FlagStatus"), expected[i].flag) << expected[i].subject;
    }
    // Either count satisfies the check, so it only requires that the index was read and its
    // entries were reported.
    EXPECT_TRUE(job.engine.logHas("2 Kerio index entries read") || job.engine.logHas("3 Kerio index entries read"));
    EXPECT_EQ(itemsOf(job, "Entw\xC3\xBCrfe").size(), 1u);

    // The calendar's one event and the task folder's one task are written;
    // contacts are read (the calendar, task and contacts tests look at them
    // closely).
    const auto *tasks = job.folder("Tasks");
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*tasks), std::vector<int>{StatusWritten});
    EXPECT_EQ(tasks->itemsOut, 1);
    const auto taskItems = itemsOf(job, "Tasks");
    ASSERT_EQ(taskItems.size(), 1u);
    EXPECT_EQ(taskItems[0]->field("Title"), "Task");
    EXPECT_EQ(taskItems[0]->field("ObjectType"), "3");
    const auto *calendar = job.folder("Calendar");
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*calendar), std::vector<int>{StatusWritten});
    EXPECT_EQ(calendar->itemsOut, 1);
    const auto *contacts = job.folder("Contacts");
    ASSERT_NE(contacts, nullptr);
    // The parentheses matter: they build four copies of StatusWritten, while braces would build a
    // list of two different numbers.
    EXPECT_EQ(conformance::reasonsOf(*contacts), std::vector<int>(4, StatusWritten));
}

// A socket in the folder: found by the file pattern, but no message file.
void makeSocket(const std::string &path) {
    // Binding is enough to create the directory entry, so the socket never listens. Closing the
    // descriptor does not remove that entry, and it is still there when the job lists the folder.
    // An ASSERT that fails in here leaves only this helper, and the calling test goes on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is strict so that at least one zero byte of the cleared address remains after
    // the copied path and ends it.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
    ::close(fd);
}

TEST(QppopJobs, DirectoryTreeAndBadInput) {
    QppopJob job;
    const std::string root = job.scratch.path() + "mail/";
    // "Work/Old" creates Work as well. Work itself gets only a .txt file, so it is expected to be
    // absent from the folder list while "Work^Old" is there.
    for (const char *dir : {"Home", "Work/Old", "Archive.mbox", ".trash", "Bad"})
        fs::create_directories(root + dir);
    // A message directly in the root has no folder of its own and is expected under "SMTP Inbox".
    writeFile(root + "top.eml", message("Top"));
    writeFile(root + "Home/a.eml", message("Home"));
    writeFile(root + "Work/readme.txt", "not a message file by its name\n");
    // The upper-case extension checks that the file pattern ignores case, as the other names end
    // in ".eml".
    writeFile(root + "Work/Old/b.EML", message("Old"));
    // The folder is expected as "Archive", without the ".mbox" ending of its directory.
    writeFile(root + "Archive.mbox/c.eml", message("Archived"));
    writeFile(root + ".trash/d.eml", message("Trash"));
    writeFile(root + "Bad/1.eml", message("First"));
    writeFile(root + "Bad/2.eml", "");
    makeSocket(root + "Bad/3.eml");
    // The literal holds zero bytes, so its length has to come from sizeof, less one for the
    // terminating zero. A string built from the bare pointer would end at the first zero. The 20
    // bytes plus 200 zeros make a file of 220 bytes.
    static constexpr char kPng[] = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10";
    writeFile(root + "Bad/4.eml", std::string(kPng, sizeof kPng - 1) + std::string(200, '\0'));
    writeFile(root + "Bad/5.eml", message("Last"));
    writeFile(root + "Bad/.6.eml", message("Hidden"));

    job.run({"ann", "", root, "", "EML", 0});
    ASSERT_EQ(job.outcome.sourceLogon, LogonOk);
    // Bad holds six entries but counts 4: the socket and the hidden file are left out, while the
    // empty file and the one that is no message still count. Neither ".trash" nor "Work" is
    // listed.
    EXPECT_EQ(folderTexts(job.outcome), (std::vector<std::string>{
                                            "Archive {QP:1:FCLASS:0}",
                                            "Bad {QP:4:FCLASS:0}",
                                            "Home {QP:1:FCLASS:0}",
                                            "SMTP Inbox {QP:1:FCLASS:0}",
                                            "Work^Old {QP:1:FCLASS:0}",
                                        }));
    for (const auto &[folder, subject] : std::vector<std::pair<std::string, std::string>>{
             {"Archive", "Archived"}, {"Home", "Home"}, {"SMTP Inbox", "Top"}, {"Work^Old", "Old"}}) {
        auto items = itemsOf(job, folder);
        ASSERT_EQ(items.size(), 1u) << folder;
        EXPECT_EQ(items[0]->field("Subject"), subject);
        EXPECT_EQ(items[0]->field("SenderAddress"), "ann@example.org");
        EXPECT_EQ(items[0]->field("MessageDate"), "2024-03-12 09:00:00");
    }

    // The empty file and the one that is no message are reported as not
    // written, the socket and the hidden file are passed over with a
    // warning (the socket is never opened); the rest go on.
    const auto *bad = job.folder("Bad");
    ASSERT_NE(bad, nullptr);
    // The results follow the files 1, 2, 4 and 5 in that order, so the two failures stand between
    // two successes and show that the job went on after them.
    EXPECT_EQ(conformance::reasonsOf(*bad),
              (std::vector<int>{StatusWritten, StatusNotWritten, StatusNotWritten, StatusWritten}));
    EXPECT_EQ(bad->itemsOut, 2);
    auto written = itemsOf(job, "Bad");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]->field("Subject"), "First");
    EXPECT_EQ(written[1]->field("Subject"), "Last");
    EXPECT_TRUE(job.engine.logHas("QP Info: zero length file " + root + "Bad/2.eml skipped"));
    EXPECT_TRUE(job.engine.logHas("QP Warning: " + root +
                                  "Bad/3.eml skipped: not a regular file (a FIFO, socket or "
                                  "device)"));
    EXPECT_TRUE(job.engine.logHas("QP Warning: " + root +
                                  "Bad/.6.eml skipped: a hidden file (its name begins with "
                                  "\".\")"));
    EXPECT_TRUE(
        job.engine.logHas("QP Warning: " + root + ".trash skipped: a hidden folder (its name begins with \".\")"));
    // An empty result means that no log line starts this way: the bad files must be reported by
    // the specific messages checked here, not as general errors.
    EXPECT_EQ(job.engine.logLineStarting("QP Warning: error "), "");
    EXPECT_TRUE(job.engine.logHas("QP Warning: " + root + "Bad/4.eml is not a message file; skipped"));
}

// Writes the byte order mark, then each unit with its low byte first: U+00FC becomes FC 00. A
// character above U+FFFF is already two units in the u16string, so U+1F600 (D83D DE00) becomes 3D
// D8 00 DE without special handling.
std::string utf16le(const std::u16string &text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(QppopJobs, Utf16FilesAreDecodedAndTheirAttachmentsStayInTheFolder) {
    QppopJob job;
    const std::string root = job.scratch.path() + "mail/";
    fs::create_directories(root + "Unicode");
    // There is no Date header, so the expected message date of 10:30 comes from the "Delivery
    // Time" line at the end. The attachments are named in the text only; their data lies in
    // separate files.
    writeFile(root + "Unicode/u.eml",
              utf16le(u"From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Gr\u00FC\u00DFe \U0001F600\r\n"
                      u"\r\nGr\u00FC\u00DFe \U0001F600 \u65E5\u672C\r\n\r\n-----Attachment-----\r\ninside.txt\r\n"
                      u"-----Attachment-----\r\n../outside.txt\r\n"
                      u"Delivery Time: Tue, 12 Mar 2024 10:30:00 +0000\r\n"));
    writeFile(root + "Unicode/inside.txt", "inside data");
    // This file does exist where "../outside.txt" leads from the Unicode folder. The part is
    // therefore expected to be marked missing because of its location, not because there is
    // nothing to read.
    writeFile(root + "outside.txt", "must not be read");

    job.run({"ann", "", root, "", "EML", 0});
    auto items = itemsOf(job, "Unicode");
    ASSERT_EQ(items.size(), 1u);
    const auto &item = *items[0];
    // The literal is split before "e" because a hex escape takes every hex digit that follows, and
    // "\x9Fe" would be read as one escape.
    EXPECT_EQ(item.field("Subject"), "Gr\xC3\xBC\xC3\x9F"
                                     "e \xF0\x9F\x98\x80");
    EXPECT_EQ(item.field("SenderAddress"), "ann@example.org");
    EXPECT_EQ(item.field("MessageDate"), "2024-03-12 10:30:00");

    std::vector<std::string> names;
    for (const auto &part : item.parts)
        names.push_back(testconnector::attribute(part, "name").value_or(""));
    // `names` has one entry for each part in the same order, with an empty string for a part
    // without a name, so a position found here is also the index into item.parts.
    const auto inside = std::find(names.begin(), names.end(), "inside.txt");
    ASSERT_NE(inside, names.end());
    const auto &insidePart = item.parts[static_cast<std::size_t>(inside - names.begin())];
    EXPECT_EQ(testconnector::attribute(insidePart, "sha1"), testconnector::fileSha1(root + "Unicode/inside.txt"));
    const auto outside = std::find(names.begin(), names.end(), "outside.txt");
    // The part is still recorded, under the bare file name without "../".
    ASSERT_NE(outside, names.end());
    EXPECT_EQ(testconnector::attribute(item.parts[static_cast<std::size_t>(outside - names.begin())], "missing"), "1");

    // The body is the UTF-8 text, read with UTF-8 as its charset.
    const auto text = std::find_if(item.parts.begin(), item.parts.end(),
                                   [](const auto &part) { return testconnector::attribute(part, "kind") == "Text"; });
    ASSERT_NE(text, item.parts.end());
    EXPECT_EQ(testconnector::attribute(*text, "charset"), "utf-8");
    // The expected body is everything after the first blank line, converted to UTF-8. The
    // attachment and delivery time lines stay in it although they were also evaluated.
    writeFile(job.scratch.path() + "body", "Gr\xC3\xBC\xC3\x9F"
                                           "e \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\r\n\r\n"
                                           "-----Attachment-----\r\ninside.txt\r\n-----Attachment-----\r\n"
                                           "../outside.txt\r\nDelivery Time: Tue, 12 Mar 2024 10:30:00 +0000\r\n");
    EXPECT_EQ(testconnector::attribute(*text, "sha1"), testconnector::fileSha1(job.scratch.path() + "body"))
        << testconnector::attribute(*text, "size").value_or("");
}

// A message without a Date or Received line takes its file's modification
// time, marked as defaulted; a rerun under /DEDUP finds it again, also
// after the file's time changed (a copied tree), because a defaulted date
// is no part of the item's digest.
TEST(QppopJobs, AMessageWithoutADateTakesItsFileTimeAndARerunFindsIt) {
    // This directory belongs to the test and not to a job, because the messages and the duplicate
    // file must outlive the first job and be found by the second.
    qp::test::TempDir folder;
    const std::string root = folder.path() + "mail/";
    fs::create_directories(root + "Inbox");
    const std::string file = root + "Inbox/undated.eml";
    writeFile(file, "From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\nSubject: No date\r\n\r\nBody\r\n");
    const std::string dupFile = folder.path() + "ann.dup";
    auto setModified = [&](std::int64_t unixSeconds) {
        ASSERT_TRUE(platform::setFileTimes(file, platform::ticksFromUnixSeconds(unixSeconds)).ok());
    };

    // The time is set after the file is written, since writing would replace it with the current
    // time.
    setModified(1620284889); // 2021-05-06 07:08:09 UTC
    {
        // The inner block destroys the first job before the second one is created with the same
        // duplicate file.
        QppopJob job("/DEDUP^" + dupFile);
        job.run({"ann", "", root, "", "EML", 0});
        auto items = itemsOf(job, "Inbox");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->field("MessageDate"), "2021-05-06 07:08:09");
        EXPECT_EQ(items[0]->field("DateDefaulted"), "1");
    }
    // Moves the file to 2023-11-14 22:13:20 UTC. If the defaulted date counted towards the digest,
    // the second job would see a new message and write it.
    setModified(1700000000);
    QppopJob again("/DEDUP^" + dupFile);
    again.run({"ann", "", root, "", "EML", 0});
    const auto *inbox = again.folder("Inbox");
    ASSERT_NE(inbox, nullptr);
    // The folder is still reported and its one message gets a result, but nothing may reach the
    // recording.
    EXPECT_EQ(conformance::reasonsOf(*inbox), std::vector<int>{StatusDuplicate});
    EXPECT_TRUE(again.recording.items.empty());
}

// Messages without a subject go through a Transport File and come back as
// message files one can see, "(no subject).EML" and "(no subject)(2).EML",
// which a reader of the tree reads again (a hidden ".EML" would be passed
// over).
TEST(QppopJobs, MessagesWithoutASubjectAreWrittenVisiblyAndReadBack) {
    qp::test::TempDir scratch;
    const std::string source = scratch.file("mail/"), output = scratch.file("out/"),
                      transport = scratch.file("mail.trf");
    fs::create_directories(source + "Inbox");
    fs::create_directories(output);
    // The two messages have the same headers and differ only in the body, so both lead to the same
    // file name and the second needs a number.
    for (const char *name : {"1.eml", "2.eml"})
        writeFile(source + "Inbox/" + name, "From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\n"
                                            "Date: Tue, 12 Mar 2024 09:00:00 +0000\r\n\r\nBody " +
                                                std::string(name) + "\r\n");
    ASSERT_EQ(
        runJob("", kQppopRow, {"demo", "", source, "", "EML", 0}, kTransportFileRow, {"", "pw", transport, "", "TF", 0})
            .targetLogon,
        LogonOk);
    // Has to follow the first job, which fills the Transport File that is the source here. The
    // qppop row now serves as the target and writes the message files.
    ASSERT_EQ(
        runJob("", kTransportFileRow, {"", "pw", transport, "", "TF", 0}, kQppopRow, {"demo", "", output, "", "EML", 0})
            .targetLogon,
        LogonOk);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(output + "Inbox"))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. After sorting, the "(2)" name comes first because
    // "(" sorts before ".".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"(no subject)(2).EML", "(no subject).EML"}));

    // Reads the written tree with a fresh job. Finding both items shows that the generated names
    // match the file pattern and are not passed over as hidden.
    QppopJob back;
    back.run({"ann", "", output, "", "EML", 0});
    EXPECT_EQ(itemsOf(back, "Inbox").size(), 2u);
}

} // namespace
} // namespace qp::qppop::test
