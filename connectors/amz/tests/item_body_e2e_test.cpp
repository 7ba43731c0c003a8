// What the WorkMail contact, calendar and task writers share: the text
// body as a CDATA section (every body with text in it, a "]]>" inside it
// split, characters XML forbids dropped), and file attachments added to
// an existing item with CreateAttachment, against the EWS fake in its
// WorkMail mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connectors/amz/item_body.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"

namespace qp::amz::test {
namespace {

using WorkMailItemBody = WorkMailWriterTest;

// Returns the bytes written and hands WriteTextBody's own result back through `result`. Opening
// with "wb" empties the file, so the cases can share one name, and closing it before the read
// makes sure buffered output is on disk.
std::string bodyWritten(const MessageRecord &record, const std::string &workDir, const std::string &file, int &result) {
    std::FILE *out = std::fopen(file.c_str(), "wb");
    result = WriteTextBody(out, record, workDir);
    std::fclose(out);
    return qp::test::readFile(file);
}

TEST_F(WorkMailItemBody, TextBodiesGoAsCdataWhenTheyHoldText) {
    struct BodyCase {
        const char *name;
        std::string text;
        int written;
        std::string content; // inside the CDATA section
    };
    // Any text that is not blank is written, however short. For "a]]>b" the first section ends
    // after "a]]" and a second one starts with ">b", so a parser joins them to the original text.
    // The bell character is dropped while the blank after it stays.
    const BodyCase cases[] = {
        {"ten bytes", "0123456789", 1, "0123456789"},
        {"eleven bytes", "0123456789a", 1, "0123456789a"},
        {"short", "Yes.", 1, "Yes."},
        {"empty", "", 0, ""},
        {"blank", " \t\r\n  ", 0, ""},
        {"a CDATA end inside", "a]]>b", 1, "a]]]]><![CDATA[>b"},
        {"a control character", std::string("bell\x07 rings"), 1, "bell rings"},
    };
    for (const BodyCase &c : cases) {
        MessageRecord *record = mail("body", c.text);
        // Starts at -1, a value no case expects, so a result that was not set cannot pass for 0.
        int result = -1;
        const std::string out = bodyWritten(*record, work_.path(), work_.file("body.xml"), result);
        EXPECT_EQ(result, c.written) << c.name;
        // When nothing is written the file must be empty, without even an empty Body element.
        EXPECT_EQ(out, c.written ? "<t:Body BodyType=\"Text\">\n<![CDATA[" + c.content + "]]>\n</t:Body>\n" : "")
            << c.name;
    }
    MessageRecord *noText = mail("no body");
    // With its first part turned into an attachment the record has no text body left, and the
    // result is the same as for a blank one.
    noText->Parts[0]->Kind = PartAttachment;
    int result = -1;
    EXPECT_EQ(bodyWritten(*noText, work_.path(), work_.file("body.xml"), result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(WorkMailItemBody, AttachmentsAreAddedToAnExistingItem) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(startServer());
    const std::string answer = work_.file("created.xml");
    // Creates a bare message first, since CreateAttachment needs the id and change key of an item
    // that exists.
    ASSERT_EQ(SoapRequest(state_, "CreateItem", "MessageDisposition=\"SaveOnly\"",
                          "<SavedItemFolderId>\n<t:DistinguishedFolderId Id=\"inbox\"/>\n</SavedItemFolderId>\n"
                          "<Items>\n<t:Message>\n<t:Subject>With files</t:Subject>\n</t:Message>\n</Items>\n",
                          answer, "", ""),
              1)
        << logText();
    std::FILE *file = std::fopen(answer.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string itemId, changeKey;
    ASSERT_EQ(ReadItemId(file, itemId, changeKey), 1);
    std::fclose(file);

    struct AttachmentCase {
        const char *name, *contentId, *contentType;
        bool inline_;
    };
    // The content type follows the last extension of the name without regard to case:
    // "photo.jpeg.gif" is image/gif and "logo.PNG" is image/png. "data.bin" has no known type but
    // is still inline because it has a content id. The last case has an image extension but no
    // content id, and goes without type, content id or inline mark.
    const AttachmentCase cases[] = {
        {"logo.PNG", "logo@1", "image/png", true},
        {"photo.jpeg.gif", "p@1", "image/gif", true},
        {"data.bin", "d@1", "", true},
        {"plain & simple.png", "", "", false},
    };
    std::size_t sent = 0;
    for (const AttachmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = work_.file("part.bin");
        // The contents start with the PNG signature in each case, the .gif included, so the
        // expected types cannot come from the bytes. The stored file is called part.bin, so they
        // do not come from its path either.
        qp::test::writeFile(part, std::string("\x89PNG\r\n\x1a\n", 8) + c.name);
        // Each attachment gives the item a new change key: ask for it again.
        ASSERT_EQ(SoapRequest(state_, "GetItem", "",
                              "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ItemIds>\n"
                              "<t:ItemId Id=\"" +
                                  itemId + "\"/>\n</ItemIds>\n",
                              answer, "", ""),
                  1);
        file = std::fopen(answer.c_str(), "rb");
        ASSERT_EQ(ReadItemId(file, itemId, changeKey), 1);
        std::fclose(file);
        EXPECT_EQ(AttachFileToItem(state_, part, c.name, c.contentId, itemId, changeKey), 1) << logText();
        const auto requests = requestsOf("CreateAttachment");
        // The requests of earlier cases stay in the list, so each round expects exactly one more
        // and looks at the last.
        ASSERT_EQ(requests.size(), ++sent);
        const std::string &body = requests.back().body;
        // Comparing two truth values checks both ways: the element is there when the case has a
        // type and absent when it has none.
        EXPECT_EQ(body.find("<t:ContentType>") != std::string::npos, *c.contentType != '\0') << body;
        if (*c.contentType) {
            EXPECT_NE(body.find(std::string("<t:ContentType>") + c.contentType + "</t:ContentType>"),
                      std::string::npos);
        }
        EXPECT_EQ(body.find("<t:ContentId>") != std::string::npos, *c.contentId != '\0');
        EXPECT_EQ(body.find("<t:IsInline>true</t:IsInline>") != std::string::npos, c.inline_);
        // The request file is removed after a success; after the refusal below it stays.
        EXPECT_FALSE(std::filesystem::exists(work_.file("attreq.xml")));
    }
    EXPECT_NE(requestsOf("CreateAttachment").back().body.find("<t:Name>plain &amp; simple.png</t:Name>"),
              std::string::npos);
    // An outdated change key is refused: the attachment is not counted.
    qp::test::writeFile(work_.file("late.txt"), "late");
    // The change key was read before the last attachment was added, and that attachment gave the
    // item a new one, so this key is out of date.
    EXPECT_EQ(AttachFileToItem(state_, work_.file("late.txt"), "late.txt", "", itemId, changeKey), 0);
    EXPECT_EQ(linesStarting("QP Warning: unable to create attachment late.txt").size(), 1u) << logText();
    EXPECT_TRUE(std::filesystem::exists(work_.file("attreq.xml"))) << "kept for a look";
    // A file that does not exist also gives 0, without ending the test run.
    EXPECT_EQ(AttachFileToItem(state_, work_.file("missing.bin"), "missing.bin", "", itemId, changeKey), 0);
    expectNoSchemaRefusal();
}

} // namespace
} // namespace qp::amz::test
