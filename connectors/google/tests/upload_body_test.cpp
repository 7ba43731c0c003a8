// The Gmail upload body: a message under 1,000,000 bytes travels as the
// metadata's "raw" member, a larger one as the media part; both forms are
// taken by the fake Google service's check against Gmail's discovery
// document, and Python decodes the same bytes out of either.
#include <gtest/gtest.h>

#include <string>

#include "connectors/google/upload_body.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// A message of exactly `size` bytes.
std::string messageOfSize(std::size_t size) {
    std::string text = "From: a@example.org\r\nSubject: sized\r\nMessage-ID: <sized@example.org>\r\n\r\n";
    while (text.size() < size)
        text += static_cast<char>('a' + text.size() % 26);
    text.resize(size);
    return text;
}

// The message Python takes out of the body: the media part, or the
// metadata's "raw" member decoded when the media part is empty.
const char *const kDecode = R"(
import base64, json, re, sys
body = open(sys.argv[1], "rb").read()
parts = re.split(rb"\r\n--jacczqiu_lte369(?:--)?\r\n|^--jacczqiu_lte369\r\n", body)
meta = parts[1].split(b"\r\n\r\n", 1)[1]
media = parts[2].split(b"\r\n\r\n", 1)[1]
value = json.loads(meta)
data = media if media else base64.urlsafe_b64decode(value["raw"])
sys.stdout.write("%s %d %s" % ("media" if media else "raw", len(data), ",".join(value["labelIds"])))
open(sys.argv[2], "wb").write(data)
)";

TEST(UploadBody, RawUnderAMillionBytesMediaFromAMillion) {
    const struct {
        std::size_t size;
        const char *form;
    } rows[] = {{999'999, "raw"}, {1'000'000, "media"}, {10, "raw"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size);
        test::TempDir dir;
        const std::string message = messageOfSize(row.size);
        test::writeFile(dir.file("inrfc.tmp"), message);
        UploadMetadata metadata;
        metadata.labelIds = {"UNREAD", "Label_1"};
        ASSERT_TRUE(writeUploadBody(dir.file("inrfc.tmp"), dir.file("rawdata.tmp"), metadata));
        test::writeFile(dir.file("decode.py"), kDecode);
        const test::CommandResult decoded = test::runCommand(
            {test::python3(), dir.file("decode.py"), dir.file("rawdata.tmp"), dir.file("decoded.eml")});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
        EXPECT_EQ(decoded.output, std::string(row.form) + " " + std::to_string(row.size) + " UNREAD,Label_1");
        EXPECT_EQ(test::readFile(dir.file("decoded.eml")), message);
        if (test::fixturesDir().empty())
            continue;
        const test::CommandResult checked =
            test::runCommand({test::python3(), test::sourceDir() + "/tests/servers/fake_google.py", "--check", "POST",
                              "/upload/gmail/v1/users/me/messages?uploadType=multipart&internalDateSource=dateHeader",
                              dir.file("rawdata.tmp")});
        EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    }
}

TEST(UploadBody, ThreadIdComesFirst) {
    test::TempDir dir;
    test::writeFile(dir.file("inrfc.tmp"), messageOfSize(100));
    UploadMetadata metadata{"18c0000000001f3", {"INBOX"}};
    ASSERT_TRUE(writeUploadBody(dir.file("inrfc.tmp"), dir.file("rawdata.tmp"), metadata));
    EXPECT_NE(test::readFile(dir.file("rawdata.tmp"))
                  .find("{\r\n \"threadId\": \"18c0000000001f3\",\r\n \"labelIds\": [ \"INBOX\" ],\r\n \"raw\": \""),
              std::string::npos);
    EXPECT_FALSE(writeUploadBody(dir.file("absent.tmp"), dir.file("rawdata2.tmp"), metadata));
}

} // namespace
} // namespace qp::google
