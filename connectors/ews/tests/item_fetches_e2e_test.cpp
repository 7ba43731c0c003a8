// The item readers that ask the server again, against the fake EWS server
// seeded with a meeting that has attachments and a list with members:
// FindItem and GetItem give the item's text, FetchItemAttachments turns
// its attachments into parts (and a refused GetAttachment into a failed
// item), ExpandDistributionList its members into recipients. Every request
// passes the fake's schema check.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_handle.h"
#include "connectors/ews/attachment_fetch.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/distribution_list.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/item_properties.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/stored_answers.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "tests/servers/fake_ews_server.h"

namespace qp::ews::test {
namespace {

// The same pair goes to the fake server and into the logon settings in start(), so the Basic login
// matches on both sides.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "pw";

// A test calls start() to seed the mailbox and fill the logon settings, then itemText(), whose
// property text is the input of the call under test. That call then goes back to the same server.
class ItemFetchTest : public TransportTest {
protected:
    // The answers argument is a JSON array pasted unchanged into the server's settings, so it must
    // be valid JSON. A test scripts a refusal through it; the default [] scripts nothing.
    void start(const std::string &answers = "[]") {
        const std::string inbox = seed_.path() + "Inbox/";
        std::filesystem::create_directories(inbox);
        qp::test::writeFile(inbox + "1.eml", "Subject: Plan\r\nFrom: Olga <olga@contoso.example>\r\n"
                                             "Date: Tue, 02 Mar 2021 09:30:00 +0000\r\n\r\nagenda\r\n");
        // The first attachment's 24 Base64 characters end in two pads and decode to 16 bytes, the
        // part size expected later. An ampersand in the second attachment's name and the literal
        // text &amp; in the first member's name show how each arrives in the record.
        qp::test::writeFile(inbox + "1.eml.json",
                            R"({"item_class": "IPM.Schedule.Meeting.Request", "attachments": [)"
                            R"({"name": "agenda.txt", "content": "SXRlbSAxDQpJdGVtIDINCg=="},)"
                            R"({"name": "notes & more.txt", "content": "bm90ZXM="}],)"
                            R"("members": [{"name": "Ann &amp; Co", "address": "ann@contoso.example"},)"
                            R"({"name": "Bob", "address": "bob@contoso.example"}]})");
        // The server has to exist before the logon settings are filled, because its url is read
        // from the running object.
        server_ = std::make_unique<qp::test::FakeEwsServer>(seed_.path(), kUser, kPassword,
                                                            R"({"auth": ["Basic"], "answers": )" + answers + "}");
        state_.logon.gEwsUrl = server_->url();
        state_.logon.gEWSUser = kUser;
        state_.logon.gPassword = kPassword;
        state_.logon.gWorkDir = job_.workDir();
        state_.settings.gHttpAuth = CURLAUTH_BASIC;
        // The tests look for part files under the job's work folder, so the record must write to
        // that same folder.
        record_.setWorkDir(job_.workDir());
    }

    // The first Inbox item's text, as the reader takes it from GetItem.
    std::string itemText() {
        const std::string listing = file("messages.xml");
        // EXPECT is used here because ASSERT needs a function returning void. After a failed step
        // the helper goes on and returns whatever text it has.
        EXPECT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                              "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ParentFolderIds>\n"
                              "<t:DistinguishedFolderId Id=\"inbox\"/>\n</ParentFolderIds>\n",
                              listing, "", ""),
                  1);
        FileHandle list = openFile(listing, "rb");
        std::string id, changeKey;
        EXPECT_EQ(ReadNextItemId(list.get(), id, changeKey, false), 1);
        const std::string answer = file("message.xml");
        // The IdOnly shape leaves attachments out, so item:Attachments is asked for by name; the
        // later fetch finds the attachment ids in this text.
        EXPECT_EQ(SoapRequest(state_, "GetItem", "",
                              "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:IncludeMimeContent>true"
                              "</t:IncludeMimeContent>\n<t:AdditionalProperties>\n<t:FieldURI "
                              "FieldURI=\"item:Attachments\"/>\n</t:AdditionalProperties>\n</ItemShape>\n<ItemIds>\n"
                              "<t:ItemId Id=\"" +
                                  id + "\" ChangeKey=\"" + changeKey + "\"/>\n</ItemIds>\n",
                              answer, "", ""),
                  1);
        FileHandle file = openFile(answer, "rb");
        Base64ElementReport report;
        // The MIME content is taken first: readItemText goes on in the same open file and needs
        // the element name from the report. The local handle hides the fixture's file() helper,
        // hence this->file.
        EXPECT_EQ(ExtractBase64Element(file.get(), this->file("message.eml"), "MimeContent", report), 1);
        EXPECT_TRUE(report.meeting);
        ItemText text;
        EXPECT_TRUE(readItemText(file.get(), report.itemElement, text));
        return text.properties;
    }
    // An empty schemaError means that the request passed; a failure prints the operation it
    // belongs to.
    void expectSchemaValid() {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }

    // Declared before server_ and so destroyed after it: the seeded folder outlives the server
    // that was given its path.
    qp::test::TempDir seed_;
    // Null until start() has run, so start() must come before any use of *server_.
    std::unique_ptr<qp::test::FakeEwsServer> server_;
    TestRecord record_;
};

TEST_F(ItemFetchTest, AttachmentsBecomeParts) {
    QP_REQUIRE_FIXTURES();
    start();
    QP_REQUIRE_PEER(*server_);
    const std::string text = itemText();
    EXPECT_EQ(FetchItemAttachments(state_, text, *record_), 0);
    // ASSERT stops the test here, because the lines below index both parts.
    ASSERT_EQ(record::get(record_->Fields.PartCount), 2);
    EXPECT_STREQ(record_->Parts[0]->Name, "agenda.txt");
    EXPECT_EQ(record::get(record_->Parts[0]->Size), 16u);
    EXPECT_EQ(qp::test::readFile(record::partFileName(job_.workDir(), 0, 0)), "Item 1\r\nItem 2\r\n");
    EXPECT_STREQ(record_->Parts[1]->Name, "notes & more.txt");
    EXPECT_EQ(qp::test::readFile(record::partFileName(job_.workDir(), 0, 1)), "notes");
    // The stored GetAttachment answer is a working file and must be gone after the fetch.
    EXPECT_FALSE(std::filesystem::exists(file("attach.xml")));
    expectSchemaValid();
}

TEST_F(ItemFetchTest, RefusedAttachmentFailsTheItem) {
    QP_REQUIRE_FIXTURES();
    // Only GetAttachment is refused; FindItem and GetItem stay unscripted, as itemText() needs
    // both to succeed.
    start(R"([{"operation": "GetAttachment", "codes": ["ErrorItemNotFound"]}])");
    QP_REQUIRE_PEER(*server_);
    const std::string text = itemText();
    EXPECT_EQ(FetchItemAttachments(state_, text, *record_), 1);
    EXPECT_EQ(record::get(record_->Fields.PartCount), 0);
    // The item has two attachments, yet a refusal gives one warning for the item and no part at
    // all.
    EXPECT_EQ(logCount("QP Warning: item "), 1u);
    bool named = false;
    // Both the attachment's name and the server's code must stand on the same log line, so two
    // separate messages would not pass.
    for (const std::string &line : log())
        named = named || (line.find("attachment \"agenda.txt\" could not be fetched") != std::string::npos &&
                          line.find("ErrorItemNotFound") != std::string::npos);
    EXPECT_TRUE(named);
    expectSchemaValid();
}

TEST_F(ItemFetchTest, ListMembersBecomeRecipients) {
    QP_REQUIRE_FIXTURES();
    start();
    QP_REQUIRE_PEER(*server_);
    const std::string text = itemText();
    EXPECT_EQ(ExpandDistributionList(state_, text, *record_), 1);
    ASSERT_EQ(record::get(record_->Fields.RecipientCount), 2);
    // The name comes back exactly as seeded, with &amp; still written out.
    EXPECT_STREQ(record_->Recipients[0]->Name, "Ann &amp; Co");
    EXPECT_STREQ(record_->Recipients[0]->Address, "ann@contoso.example");
    EXPECT_EQ(record::get(record_->Recipients[1]->Type), RecipTo);
    EXPECT_STREQ(record_->Recipients[1]->Name, "Bob");
    EXPECT_FALSE(std::filesystem::exists(file("dlist.xml")));
    // A text that holds no list gives 0 instead of 1.
    EXPECT_EQ(ExpandDistributionList(state_, "<t:Message>\r\n</t:Message>\r\n", *record_), 0);
    expectSchemaValid();
}

TEST_F(ItemFetchTest, ContactDebugKeepsACopyOfEachListAnswer) {
    QP_REQUIRE_FIXTURES();
    start();
    QP_REQUIRE_PEER(*server_);
    state_.settings.conDebug = true;
    state_.settings.gDebugSubfolder = "ann";
    const std::string text = itemText();
    EXPECT_EQ(ExpandDistributionList(state_, text, *record_), 1);
    // The second call shows that a later answer gets its own number, dlist2.xml, and leaves
    // dlist1.xml in place.
    EXPECT_EQ(ExpandDistributionList(state_, text, *record_), 1);
    const std::string folder = debugFolder(state_);
    EXPECT_NE(qp::test::readFile(folder + "dlist2.xml").find("ann@contoso.example"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder + "dlist1.xml"));
    // The searched text stops before the number, so it matches the log lines of both copies.
    EXPECT_EQ(logCount("debug: copied dlist xml to " + folder + "dlist"), 2u);
}

} // namespace
} // namespace qp::ews::test
