// The Gmail writer's attachments on Drive through qpcmd against the fake
// Google service, whose files.create checks every upload against Drive's
// discovery document: a large attachment becomes a Drive file and a link
// in its message, read back by the Gmail reader; one that cannot be
// uploaded stays in its message; a run stopped between an attachment's
// upload and its message's upload, run again, uploads nothing twice.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/google/tests/gmail_job_fixture.h"
#include "connectors/kit/json_reading.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

using namespace gmail_job;
namespace fs = std::filesystem;

const char *const kCloudLink = "https://drive.google.com/open?id=";

// `size` bytes that differ from one `seed` to the next.
std::string bytesOf(std::size_t size, unsigned seed) {
    // The same size and seed give the same bytes on every call, so a test can build the expected
    // content again. Each byte is taken from bits 16 to 23 of the value, since the low bits of
    // such a generator repeat after a few steps. The unsigned arithmetic may wrap.
    std::string out(size, '\0');
    unsigned value = seed * 2654435761u + 1;
    for (char &c : out) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return out;
}

// Turns three bytes into four characters at a time. A last group of one byte ends in ==, of two in
// =: the 204800 bytes of a 200 KiB attachment leave two over, so its text ends in one =. Empty
// data gives no line at all.
std::string base64Lines(const std::string &data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // Read through unsigned char, as a plain char may be negative and a >> 2 would then index
        // outside the table.
        const unsigned a = static_cast<unsigned char>(data[i]);
        const unsigned b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        const unsigned c = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        line += kAlphabet[a >> 2];
        line += kAlphabet[((a & 3) << 4) | (b >> 4)];
        line += i + 1 < data.size() ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
        line += i + 2 < data.size() ? kAlphabet[c & 63] : '=';
        // A line grows by four characters, so it reaches 76 exactly, after 19 groups or 57 bytes.
        if (line.size() >= 76) {
            out += line + "\r\n";
            line.clear();
        }
    }
    return out + (line.empty() ? "" : line + "\r\n");
}

struct Attachment {
    std::string disposition; // the Content-Disposition parameters naming it
    std::string data;
};

// "<id>.eml" in `folder`: a text body and the attachments.
void writeMessageWithAttachments(const std::string &folder, const std::string &id,
                                 const std::vector<Attachment> &attachments) {
    fs::create_directories(folder);
    std::string text = "From: Bob <bob@example.net>\r\nTo: Carol <carol@example.org>\r\nSubject: Files " + id +
                       "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <" + id +
                       ">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                       "Content-Type: text/plain\r\n\r\nThe files of " +
                       id + ".\r\n";
    // The boundary b1 cannot turn up inside an attachment: this base64 alphabet has no hyphen, so
    // no data line can start with --b1.
    for (const Attachment &attachment : attachments)
        text += "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; " +
                attachment.disposition + "\r\n\r\n" + base64Lines(attachment.data);
    writeFile(folder + "/" + id + ".eml", text + "--b1--\r\n");
}

// Python does the hashing, on a copy of the data in a temporary file. The 40 hex digits are cut
// out to drop the newline that print adds.
std::string sha1Of(const std::string &data) {
    TempDir dir;
    writeFile(dir.file("data"), data);
    CommandResult digest = runCommand(
        {python3(), "-c", "import hashlib,sys;print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())",
         dir.file("data")});
    return digest.output.substr(0, 40);
}

// parents is the JSON text of the list, such as ["id"], so a comparison also shows a second
// parent.
struct DriveFile {
    std::string id, name, parents, sha1;
};

class GmailDetachJob : public GmailWriterJob {
protected:
    // The account's Drive files that are not folders, and its folders.
    std::vector<DriveFile> driveFiles(bool folders = false) const {
        std::vector<DriveFile> out;
        const connector::JsonPointer tree = connector::parseJson(fake_->dump());
        const cJSON *drive = connector::jsonMember(connector::jsonMember(tree.get(), kAccount), "drive");
        const cJSON *file = nullptr;
        cJSON_ArrayForEach(file, connector::memberArray(drive, "files")) {
            // Keeps folders when `folders` is true and everything else when it is false: an entry
            // is skipped if its kind is not the one asked for.
            if ((connector::memberText(file, "mimeType") == "application/vnd.google-apps.folder") != folders)
                continue;
            out.push_back({connector::memberText(file, "id"), connector::memberText(file, "name"),
                           connector::jsonText(connector::jsonMember(file, "parents")),
                           connector::memberText(file, "sha1")});
        }
        return out;
    }
    // A folder is made through the same operation, so only requests on a path that starts with
    // /upload/ are counted. The fake keeps its requests from one run to the next, so the count
    // covers both runs of a stopped job.
    int driveUploads() const {
        int count = 0;
        for (const auto &request : fake_->requests())
            count += request.operation == "drive.files.create" && request.path.rfind("/upload/", 0) == 0;
        return count;
    }
    // The account's messages read back by the Gmail reader into EML files:
    // message_parts.py's lines.
    std::vector<std::string> readBack(int number) {
        const std::string output = dir_.file("output" + std::to_string(number) + "/");
        fs::create_directories(output);
        (void)run(number, "", googleLogon(), "EML\n" + output + "\nann\n\n\n0\n");
        CommandResult parts =
            runCommand({python3(), sourceDir() + "/connectors/google/tests/message_parts.py", output});
        EXPECT_EQ(parts.exitCode, 0) << parts.errors;
        std::vector<std::string> lines;
        // Splits at newlines: a last line without one is kept, and a closing newline adds no empty
        // line.
        std::size_t at = 0;
        while (at < parts.output.size()) {
            const std::size_t end = std::min(parts.output.find('\n', at), parts.output.size());
            lines.push_back(parts.output.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    // Counts log lines, not mentions: a line with the name twice counts once. If the last line has
    // no newline, `end` is npos and the next find ends the loop.
    int infoLinesNaming(const std::string &name) const {
        int count = 0;
        std::size_t at = 0;
        while ((at = logText_.find("QP Info: ", at)) != std::string::npos) {
            const std::size_t end = logText_.find('\n', at);
            count += logText_.substr(at, end - at).find(name) != std::string::npos;
            at = end;
        }
        return count;
    }
};

// Must match message_parts.py's line for an attachment to the letter: name, size in bytes, SHA-1.
// For 50 KiB the size reads 51200.
std::string attachmentLine(const std::string &name, const std::string &data) {
    return "attachment " + name + " " + std::to_string(data.size()) + " " + sha1Of(data);
}

TEST_F(GmailDetachJob, ALargeAttachmentBecomesADriveFileAndALink) {
    // Under /D302 100 the 200 KiB attachment goes to Drive and the 50 KiB one stays. The two seeds
    // give them different bytes, so a mix-up shows in the hashes.
    const std::string large = bytesOf(200 * 1024, 1), small = bytesOf(50 * 1024, 2);
    const std::string mailbox = dir_.file("mailbox/");
    writeMessageWithAttachments(mailbox + "Work", "files1@example.net",
                                {{"filename=\"large.bin\"", large}, {"filename=\"small.bin\"", small}});
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox, "/D302 100");
    const std::vector<DriveFile> folders = driveFiles(true), files = driveFiles();
    ASSERT_EQ(folders.size(), 1u) << logText_;
    ASSERT_EQ(files.size(), 1u) << logText_;
    EXPECT_EQ(files[0].name, "large.bin");
    EXPECT_EQ(files[0].sha1, sha1Of(large));
    EXPECT_EQ(files[0].parents, "[\"" + folders[0].id + "\"]");
    EXPECT_EQ(driveUploads(), 1);
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(storedMessageIds(fake_->dump()), (std::map<std::string, int>{{"files1@example.net", 1}}));
    // The order of the lines is part of the check: the attachment kept in the message comes first,
    // the link after it, and large.bin must no longer appear as an attachment.
    EXPECT_EQ(readBack(2), (std::vector<std::string>{"message <files1@example.net>", attachmentLine("small.bin", small),
                                                     "link " + std::string(kCloudLink) + files[0].id}))
        << logText_;
    expectNoRefusal();
}

// A name that, pasted into the metadata, would add a "parents" of its own.
TEST_F(GmailDetachJob, AnAttachmentKeepsItsNameWhateverItHolds) {
    const std::string mailbox = dir_.file("mailbox/");
    // The name is percent-encoded, since its quotes and backslash would break a plain quoted
    // parameter: %22 is a quote, %5C a backslash, %2C a comma, %3A a colon, %5B and %5D the
    // brackets. The Drive file must carry the decoded text.
    writeMessageWithAttachments(
        mailbox + "Work", "odd@example.net",
        {{"filename*=utf-8''a%22b%5Cc%22%2C%22parents%22%3A%5B%22x%22%5D.bin", bytesOf(120 * 1024, 3)}});
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox, "/D302 100");
    const std::vector<DriveFile> folders = driveFiles(true), files = driveFiles();
    ASSERT_EQ(folders.size(), 1u) << logText_;
    ASSERT_EQ(files.size(), 1u) << logText_;
    EXPECT_EQ(files[0].name, "a\"b\\c\",\"parents\":[\"x\"].bin");
    EXPECT_EQ(files[0].parents, "[\"" + folders[0].id + "\"]");
    EXPECT_EQ(storedMessageIds(fake_->dump()).size(), 1u);
    expectNoRefusal();
}

struct BadUploadCase {
    const char *name;
    const char *script; // files.create's answers after the folder's creation
    const char *infoLine;
};
void PrintTo(const BadUploadCase &c, std::ostream *out) { *out << c.name; }
class GmailDetachRefused : public GmailDetachJob, public ::testing::WithParamInterface<BadUploadCase> {};

TEST_P(GmailDetachRefused, LeavesTheAttachmentInItsMessage) {
    const BadUploadCase &c = GetParam();
    const std::string large = bytesOf(200 * 1024, 4);
    const std::string mailbox = dir_.file("mailbox/");
    writeMessageWithAttachments(mailbox + "Work", "kept@example.net", {{"filename=\"large.bin\"", large}});
    // Answers are used in order: the empty {} lets the folder's creation through as usual, so the
    // case's answers meet the attachment's upload.
    writeFile(seed_.file("script.json"), std::string("{\"drive.files.create\": [{}, ") + c.script + "]}");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox, "/D302 100", nullptr, true);
    EXPECT_NE(logText_.find(c.infoLine), std::string::npos) << logText_;
    // One line for the attachment, however many tries it took; dropped connections must not log
    // one each. It stays at information level, as nothing is lost: the message keeps its
    // attachment.
    EXPECT_EQ(infoLinesNaming("large.bin"), 1) << logText_;
    EXPECT_EQ(logText_.find("QP Warning"), std::string::npos) << logText_;
    EXPECT_EQ(logText_.find("QP Error"), std::string::npos) << logText_;
    EXPECT_EQ(storedMessageIds(fake_->dump()), (std::map<std::string, int>{{"kept@example.net", 1}}));
    // Size and hash show that the attachment is whole in the message, and the absence of a link
    // line that no failed upload was linked.
    EXPECT_EQ(readBack(2), (std::vector<std::string>{"message <kept@example.net>", attachmentLine("large.bin", large)}))
        << logText_;
    expectNoRefusal();
}

// The five drops must cover all the writer's tries, as a further try would find no scripted drop;
// with no answer at all the status reads 0. In AnswerNotJson the status says success, but without
// a file id there is nothing to link to, so it counts as a failure too.
INSTANTIATE_TEST_SUITE_P(
    Uploads, GmailDetachRefused,
    ::testing::Values(
        BadUploadCase{"Refused", "{\"status\": 400}", "QP Info: unable to upload attachment large.bin, http error 400"},
        BadUploadCase{"DroppedEveryTime",
                      "{\"drop\": true}, {\"drop\": true}, {\"drop\": true}, {\"drop\": true}, {\"drop\": true}",
                      "QP Info: unable to upload attachment large.bin, http error 0"},
        BadUploadCase{"AnswerNotJson", "{\"status\": 200, \"body\": \"<html>stored</html>\"}",
                      "QP Info: unable to upload attachment large.bin: the answer names no file id"}),
    [](const auto &info) { return std::string(info.param.name); });

// Killed after the third attachment's upload was answered, before the
// note names its file and before its message went out; run again under
// /DEDUP, each attachment is on Drive once, linked from its one message.
TEST_F(GmailDetachJob, AStoppedRunLinksWhatItUploaded) {
    const std::string mailbox = dir_.file("mailbox/");
    for (int i = 1; i <= 5; ++i)
        writeMessageWithAttachments(mailbox + "Work", "kill" + std::to_string(i) + "@example.net",
                                    {{"filename=\"part" + std::to_string(i) + ".bin\"", bytesOf(150 * 1024, 10 + i)}});
    ASSERT_TRUE(startFake()) << fake_->why();
    CommandResult killed = writeMailbox(1, mailbox, "/D302 100 /DEDUP", "after-close:3:up-out.tmp");
    // An exit code of -1 stands for the kill. Without it the rest would only test an ordinary run,
    // so the test stops here.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << logText_;
    // The first two messages are stored; the third's attachment is on Drive but its message is
    // not, which is the state the next run has to resolve.
    ASSERT_EQ(storedMessageIds(fake_->dump()).size(), 2u);
    (void)writeMailbox(1, mailbox, "/D302 100 /DEDUP");
    EXPECT_NE(logText_.find("QP Info: attachment part3.bin was uploaded to Google Drive by an earlier run"),
              std::string::npos)
        << logText_;
    const std::vector<DriveFile> files = driveFiles();
    EXPECT_EQ(files.size(), 5u) << logText_;
    // Three uploads before the kill and two after it, for parts 4 and 5; a sixth would mean that
    // an attachment was sent again.
    EXPECT_EQ(driveUploads(), 5);
    const std::map<std::string, int> stored = storedMessageIds(fake_->dump());
    EXPECT_EQ(stored.size(), 5u) << logText_;
    for (const auto &[id, count] : stored)
        EXPECT_EQ(count, 1) << id;
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i) {
        const auto file = std::find_if(files.begin(), files.end(), [&](const DriveFile &f) {
            return f.name == "part" + std::to_string(i) + ".bin";
        });
        // Stops before file->id is read, as end() points at no file.
        ASSERT_NE(file, files.end()) << i;
        expected.push_back("message <kill" + std::to_string(i) + "@example.net>");
        expected.push_back("link " + std::string(kCloudLink) + file->id);
    }
    std::vector<std::string> lines = readBack(3);
    // The reader gives the messages newest first: compare them as a set of pairs.
    std::vector<std::string> pairs, wanted;
    // Each message should give two lines, itself and its link: ten lines make five pairs. An extra
    // attachment line would shift the pairs after it and fail the comparison.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
        pairs.push_back(lines[i] + " " + lines[i + 1]);
    for (std::size_t i = 0; i + 1 < expected.size(); i += 2)
        wanted.push_back(expected[i] + " " + expected[i + 1]);
    std::sort(pairs.begin(), pairs.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(pairs, wanted);
    expectNoRefusal();
}

} // namespace
} // namespace qp::test
