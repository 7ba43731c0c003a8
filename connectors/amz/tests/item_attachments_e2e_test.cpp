// The attachments of a WorkMail item fetched from the EWS fake in its
// WorkMail mode: every attachment of the item becomes a part with its
// name, size and bytes; content of zero bytes adds none; a GetAttachment
// that fails marks the item failed with a warning naming the attachment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/amz/item_attachments.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"
#include "qp/com_record.h"

namespace qp::amz::test {
namespace {

class ItemAttachmentsTest : public WorkMailWriterTest {
protected:
    void TearDown() override {
        com_Deallocate_All(&record_, work_.path().c_str());
        WorkMailWriterTest::TearDown();
    }
    // Seeds Inbox with one message whose sidecar lists `attachments`
    // (JSON) and starts the fake.
    bool start(const std::string &attachments, const std::string &answers = "[]") {
        std::filesystem::create_directories(seed_.file("Inbox"));
        qp::test::writeFile(
            seed_.file("Inbox/m1.eml"),
            "From: bob@example.org\r\nSubject: with files\r\nMessage-ID: <f1@example.org>\r\n\r\nHi\r\n");
        qp::test::writeFile(seed_.file("Inbox/m1.eml.json"), R"({"attachments": )" + attachments + "}");
        return startServer(R"({"answers": )" + answers + "}");
    }
    // The item's GetItem answer with its attachment list.
    std::string itemText() {
        std::string folderId;
        for (const WorkMailFolder &folder : state_.folders.entries)
            if (folder.DisplayPath == "Inbox")
                folderId = folder.FolderId;
        const std::string list = work_.file("list.xml"), item = work_.file("item.xml");
        EXPECT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                              "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ParentFolderIds>\n"
                              "<t:FolderId Id=\"" +
                                  folderId + "\"/>\n</ParentFolderIds>\n",
                              list, "", ""),
                  1);
        FileHandle listed = openFile(list, "rb");
        std::string id, changeKey;
        EXPECT_EQ(ReadItemId(listed.get(), id, changeKey), 1);
        EXPECT_EQ(SoapRequest(state_, "GetItem", "",
                              "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
                              "<t:FieldURI FieldURI=\"item:Attachments\"/>\n</t:AdditionalProperties>\n</ItemShape>\n"
                              "<ItemIds>\n<t:ItemId Id=\"" +
                                  id + "\"/>\n</ItemIds>\n",
                              item, "", ""),
                  1);
        return qp::test::readFile(item);
    }
    std::vector<std::string> parts() const {
        std::vector<std::string> out;
        for (int i = 0; i < record_.Fields.PartCount; ++i)
            out.push_back(std::to_string(record_.Parts[i]->Kind) + " " + record_.Parts[i]->Name + " " +
                          std::to_string(record_.Parts[i]->Size) + " " +
                          qp::test::readFile(record::partFileName(work_.path(), 7, i)));
        return out;
    }

    MessageRecord record_{};
};

TEST_F(ItemAttachmentsTest, EveryAttachmentBecomesAPartAndAnEmptyOneNone) {
    QP_REQUIRE_FIXTURES();
    // "one", "" and "three & more" in Base64.
    ASSERT_TRUE(start(R"([{"name": "a.txt", "content": "b25l"}, {"name": "empty.txt", "content": ""},
                          {"name": "c & d.txt", "content": "dGhyZWUgJiBtb3Jl"}])"))
        << server_->why();
    record_.Fields.MessageNumber = 7;
    const std::string text = itemText();
    const AttachmentsRead read = GetFirstAttachment(state_, text, record_, work_.path());
    EXPECT_EQ(read.result, 1);
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.added, 2);
    EXPECT_EQ(parts(), (std::vector<std::string>{"0 a.txt 3 one", "0 c & d.txt 12 three & more"})) << logText();
    EXPECT_EQ(requestsOf("GetAttachment").size(), 3u);
    expectNoSchemaRefusal();
}

TEST_F(ItemAttachmentsTest, AnItemWithoutAttachmentsAsksNothing) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start("[]")) << server_->why();
    const AttachmentsRead read = GetFirstAttachment(state_, itemText(), record_, work_.path());
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(requestsOf("GetAttachment").empty());
}

// A fault, and an error inside an answer of status 200 (which keeps to
// the schema), each fail the item on its first attachment.
class FailedAttachmentTest : public ItemAttachmentsTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(FailedAttachmentTest, FailsTheItem) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(R"([{"name": "a.txt", "content": "b25l"}, {"name": "b.txt", "content": "dHdv"}])",
                      std::string("[") + GetParam() + "]"))
        << server_->why();
    (void)record::setText(record_.Fields.Subject, "with files");
    const AttachmentsRead read = GetFirstAttachment(state_, itemText(), record_, work_.path());
    EXPECT_EQ(read.result, 1);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(read.added, 0);
    EXPECT_EQ(requestsOf("GetAttachment").size(), 1u);
    EXPECT_EQ(linesStarting("QP Warning: item \"with files\": attachment \"a.txt\" could not be fetched").size(), 1u)
        << logText();
    expectNoSchemaRefusal();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FailedAttachmentTest,
    ::testing::Values(R"({"operation": "GetAttachment", "times": 1, "status": 500, "fault": "gone"})",
                      R"({"operation": "GetAttachment", "times": 1, "codes": ["ErrorItemNotFound"]})"));

} // namespace
} // namespace qp::amz::test
