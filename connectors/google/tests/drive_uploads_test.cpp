// The request bodies of the Drive uploads, read back by cJSON, and the
// upload note's lines for attachments on Drive.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/google/drive_uploads.h"
#include "connectors/google/upload_note.h"
#include "connectors/kit/json_reading.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// The members of a JSON object, in order, as name=value texts.
std::vector<std::string> members(const std::string &text) {
    // The list keeps the order of the text, and a repeated member shows up twice, so comparing the
    // whole list also catches a member that a name has brought in.
    std::vector<std::string> out;
    const connector::JsonPointer tree = connector::parseJson(text);
    EXPECT_TRUE(cJSON_IsObject(tree.get())) << text;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, tree.get()) {
        out.push_back(std::string(item->string) + "=" +
                      (cJSON_IsString(item) ? std::string(item->valuestring) : connector::jsonText(item)));
    }
    return out;
}

TEST(DriveUploadBodies, NamesStayNamesWhateverTheyHold) {
    const std::string hostile = "a\"b\\c\",\"parents\":[\"x\"]";
    // An empty folder id leaves parents out altogether, rather than sending an empty one.
    EXPECT_EQ(members(driveUploadMetadata(hostile, "")), (std::vector<std::string>{"name=" + hostile}));
    EXPECT_EQ(members(driveUploadMetadata(hostile, "folder1")),
              (std::vector<std::string>{"name=" + hostile, "parents=[\"folder1\"]"}));
    EXPECT_EQ(members(driveUploadMetadata("line\r\nbreak\ttab", "")),
              (std::vector<std::string>{"name=line\r\nbreak\ttab"}));
    EXPECT_EQ(members(drivePermissionBody("writer", "a\"@example.org")),
              (std::vector<std::string>{"type=user", "role=writer", "emailAddress=a\"@example.org"}));
}

TEST(DriveUploadBodies, QueryLiteralsEscapeQuotesAndBackslashes) {
    EXPECT_EQ(driveQueryLiteral("Detached Migration Attachments"), "'Detached Migration Attachments'");
    EXPECT_EQ(driveQueryLiteral("it's"), "'it\\'s'");
    // The backslash is doubled as well as the quote escaped. If only the quote were, a\' would
    // become a\\', where the two backslashes make one character and the quote ends the literal,
    // leaving the rest to be read as query.
    EXPECT_EQ(driveQueryLiteral("a\\' or name != '"), "'a\\\\\\' or name != \\''");
    EXPECT_EQ(driveQueryLiteral(""), "''");
}

TEST(UploadNoteDriveFiles, ReadBackAsWritten) {
    test::TempDir dir;
    const std::string path = dir.file("gmail-upload.txt");
    const std::vector<UploadNote> notes = {
        {"Label_1", "one@example.net", {}},
        {"Label_2", "two@example.net", {{2, 204800, "1AbC-_x"}, {3, 5, ""}}},
    };
    ASSERT_TRUE(writeUploadNotes(path, notes));
    // Compared byte for byte: fields are parted by tabs, each Drive file is drive:part:size:id,
    // and a note without Drive files ends after the message id. Part 3 has an empty id, which
    // keeps its last colon and must read back as empty.
    EXPECT_EQ(test::readFile(path),
              "Label_1\tone@example.net\nLabel_2\ttwo@example.net\tdrive:2:204800:1AbC-_x\tdrive:3:5:\n");
    const std::vector<UploadNote> read = readUploadNotes(path);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].driveFiles.empty());
    ASSERT_EQ(read[1].driveFiles.size(), 2u);
    EXPECT_EQ(read[1].driveFiles[0].part, 2);
    EXPECT_EQ(read[1].driveFiles[0].size, 204800);
    EXPECT_EQ(read[1].driveFiles[0].fileId, "1AbC-_x");
    EXPECT_EQ(read[1].driveFiles[1].fileId, "");
    // Fields of another form are passed over; a line cut by a kill is not read.
    test::writeFile(path, "Label_3\tthree@example.net\tdrive:x:1:id\tdrive:600:1:id\tother\n"
                          "Label_4\tfour@example.net\tdrive:1:2:cut");
    // In the first line x is no part number and 600 is refused although it is a number, yet the
    // line itself counts, with no Drive files. The second lacks only its closing newline, and so
    // is dropped whole.
    const std::vector<UploadNote> odd = readUploadNotes(path);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].messageId, "three@example.net");
    EXPECT_TRUE(odd[0].driveFiles.empty());
}

} // namespace
} // namespace qp::google
