// The writer against the fake GroupWise server: InitWrite's target
// folders (system folders by name, missing levels created one by one with
// names escaped and "/" made "-", class folders by name or the first of
// the class), the mail item's request (recipients, body lengths, content
// types, priorities, the attendee text, the hidden "text.htm"), items
// the server refuses or never answers, the keep-alive item, and the
// console's GetUserList. Every request is checked by the fake's schema;
// the created folders and mail are read back through the connector's own
// folder list and mail reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/create_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/mail_writer.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/target_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "connectors/groupwise-ws/tests/writer_fixture.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::gws::test {
namespace {

// The tests here follow one path: logOn fills the state's folder list from the fake server,
// InitWrite turns a folder name into writing.TargetContainerId, and write sends a mail to that
// container. InitWrite must therefore come after logOn and before write. The outcome is checked in
// the state, in the log and in the requests the server received, where creates() counts folders
// and mails alike.
TEST_F(GwsWriter, SystemFoldersAreFoundByTheirGroupWiseNames) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/DEBUG");
    struct Case {
        std::string folder, group, expectedPath;
    };
    // Two names lead to each of Mailbox and Sent Items, in any letter case, and the group may be
    // "root" or empty.
    const Case cases[] = {{"Inbox", "root", "Mailbox"},
                          {"INBOX", "", "Mailbox"},
                          {"Sent", "", "Sent Items"},
                          {"sent mail", "", "Sent Items"},
                          {"Trash", "root", "Trash"}};
    for (const Case &c : cases) {
        // Set anew for each case, because the record is shared and would otherwise carry the group
        // of the case before.
        record::setText(record_->Fields.GroupFolder, c.group);
        EXPECT_EQ(InitWrite(*state_, record_.get(), c.folder, MailFolder), 0);
        const FolderEntry *entry = entryAt(c.expectedPath);
        ASSERT_NE(entry, nullptr) << c.expectedPath;
        EXPECT_EQ(state_->writing.TargetContainerId, entry->Id) << c.folder;
        EXPECT_FALSE(state_->writing.targetMissing);
    }
    // All five names were found in the list, so nothing was sent to create a folder.
    EXPECT_EQ(creates(server), 0u);
    EXPECT_TRUE(logHas("debug: found existing folder, id=F-mailbox")) << logText();
    // The group becomes the upper level, with "^" between levels. Below a group, "Sent" is an
    // ordinary name and is not turned into Sent Items.
    EXPECT_EQ(mailTargetPath("Projects", "Archive"), "Archive^Projects");
    EXPECT_EQ(mailTargetPath("Sent", "Archive"), "Archive^Sent");
}

TEST_F(GwsWriter, MissingLevelsAreCreatedOneByOneAndListedAfterwards) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    // New folders are added at the end of the list, so the old size is the index of the first one
    // created.
    const std::size_t before = state_->folders.entries.size();
    // The markup characters in kMarkup show whether the name is escaped in the request.
    const std::string top = "Projects " + kMarkup;
    // Two levels, both missing: the top folder and "a/b\c" below it.
    ASSERT_EQ(InitWrite(*state_, record_.get(), top + "^a/b\\c", MailFolder), 0);
    // Has to stop the test on failure, since the next lines index the two new entries.
    ASSERT_EQ(state_->folders.entries.size(), before + 2) << logText();
    const FolderEntry &first = state_->folders.entries[before];
    const FolderEntry &second = state_->folders.entries[before + 1];
    EXPECT_EQ(first.Name, top);
    EXPECT_EQ(first.ParentId, state_->folders.RootFolderId);
    // The list keeps the name as it was asked for, while the server is sent "a-b-c". That is how
    // the same path is found again later in this session without another request.
    EXPECT_EQ(second.Name, top + "^a/b\\c");
    EXPECT_EQ(second.ParentId, first.Id);
    EXPECT_EQ(state_->writing.TargetContainerId, second.Id);
    EXPECT_EQ(creates(server), 2u);
    // Both the slash and the backslash become "-", and only the last level is sent, not the whole
    // path.
    EXPECT_NE(lastCreate(server).find("<name>a-b-c</name>"), std::string::npos) << lastCreate(server);
    const auto requests = server.requests();
    bool escapedName = false;
    // The top folder's request came before the last one, so all requests are searched for its
    // escaped name.
    for (const auto &r : requests)
        escapedName |= r.body.find("<name>Projects Q&amp;A &lt;one&gt; &apos;two&apos; &quot;three&quot;</name>") !=
                       std::string::npos;
    EXPECT_TRUE(escapedName);

    // A second folder under the same top level creates only its own level.
    ASSERT_EQ(InitWrite(*state_, record_.get(), top + "^Other", MailFolder), 0);
    // Two from the first call and one for "Other"; the top level was found in the list.
    EXPECT_EQ(creates(server), 3u);
    EXPECT_EQ(state_->folders.entries.back().ParentId, first.Id);
    // The same folder again is found.
    ASSERT_EQ(InitWrite(*state_, record_.get(), top + "^a/b\\c", MailFolder), 0);
    EXPECT_EQ(creates(server), 3u);
    EXPECT_EQ(state_->writing.TargetContainerId, second.Id);
    expectAllAccepted(server);

    // A later logon lists them under their created names.
    logOn(server);
    // The new logon reads the names from the server, so the second level now appears as "a-b-c"
    // and no longer with its slashes.
    EXPECT_NE(entryAt(top), nullptr);
    EXPECT_NE(entryAt(top + "^a-b-c"), nullptr);
    EXPECT_NE(entryAt(top + "^Other"), nullptr);
}

TEST_F(GwsWriter, AFolderThatCannotBeCreatedFailsItsItems) {
    // The answers are used up in order: the first create request is refused with a result code,
    // the next three get HTTP status 503, and later ones are served normally.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "createItemRequest", "code": 59925},
        {"action": "createItemRequest", "status": 503, "fault": "busy", "times": 3}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    // InitWrite returns 0 even when the folder could not be created. The failure is kept in
    // targetMissing, and each write to that folder then fails by itself.
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Refused", MailFolder), 0);
    EXPECT_TRUE(state_->writing.targetMissing);
    EXPECT_TRUE(logHas("QP Error: unable to create folder Refused, code=59925")) << logText();
    // Taken after the folder's own request, so an unchanged count proves that the mail was never
    // sent.
    const std::size_t before = creates(server);
    EXPECT_EQ(write({"Lost mail", {}, {}}), WriteMsgItemFailed);
    EXPECT_EQ(creates(server), before) << "no mail is sent without a container";
    EXPECT_TRUE(logHas("QP Warning: mail not written, subject Lost mail: folder Refused has no target"));

    ASSERT_EQ(InitWrite(*state_, record_.get(), "Busy", MailFolder), 0);
    EXPECT_TRUE(state_->writing.targetMissing);
    // A failed HTTP answer is logged with its status, whereas the refusal above is logged with the
    // result code.
    EXPECT_TRUE(logHas("QP Error: failed to create folder Busy, HTTP response=503")) << logText();

    // The next folder starts afresh.
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);
    // Each InitWrite call sets the flag again, so a failed folder does not spoil the ones after
    // it.
    EXPECT_FALSE(state_->writing.targetMissing);
    EXPECT_EQ(state_->writing.TargetContainerId, "F-mailbox");
}

// Calendar items go to the folder named at logon, if there is one, and otherwise to the first
// folder of that class in the list.
TEST_F(GwsWriter, ClassFoldersByNameOrTheFirstOfTheirClass) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    const FolderEntry *firstCalendar = nullptr;
    // The test on firstCalendar keeps the first match; without it the loop would end with the last
    // calendar.
    for (const FolderEntry &entry : state_->folders.entries)
        if (entry.FolderClass == CalendarFolder && !firstCalendar)
            firstCalendar = &entry;
    ASSERT_NE(firstCalendar, nullptr);
    // No calendar of that name is found, so the first one is taken and the log says which.
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Calendar", CalendarFolder), 0);
    EXPECT_EQ(state_->writing.TargetContainerId, firstCalendar->Id);
    EXPECT_TRUE(logHas("QP Info: calendar folder not found, using " + firstCalendar->Name)) << logText();

    // The text after "^" is the wanted folder's name. It is compared without regard to case, so it
    // finds "Team Calendar".
    logOn(server, "/GWCAF^team calendar");
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Calendar", CalendarFolder), 0);
    // Looked up after the second logon, so that the id comes from the list InitWrite has just
    // used.
    const FolderEntry *team = nullptr;
    for (const FolderEntry &entry : state_->folders.entries)
        if (entry.Name == "Team Calendar")
            team = &entry;
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(state_->writing.TargetContainerId, team->Id);
    // A calendar that is not found is replaced by an existing one, never created.
    EXPECT_EQ(creates(server), 0u);
}

TEST_F(GwsWriter, MailRequestFields) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);

    // The values after the parts are the importance and the unread flag. Importance 0, 1 and 2
    // become Low, Standard and High.
    ASSERT_EQ(write({"No one", {}, {{PartText, "Comments", "0123456789"}}, 0}), 0) << logText();
    std::string body = lastCreate(server);
    // Without recipients the "to" line still gets a text, while the recipients element is sent
    // empty.
    EXPECT_NE(body.find("<to>Unknown recipient</to>\n<recipients>\n</recipients>"), std::string::npos) << body;
    // The length is that of the base64 text and not of the body: 10 bytes make 4 groups of 4
    // characters, so 16. The 9 bytes below fill 3 groups exactly and give 12.
    EXPECT_NE(body.find("length=\"16\""), std::string::npos);
    EXPECT_NE(body.find("<priority>Low</priority>"), std::string::npos);
    EXPECT_NE(body.find("<container>F-mailbox</container>\n<delivered>2024-03-05T09:30:00Z</delivered>\n"
                        "<source>received</source>\n<created>2024-03-05T09:30:00Z</created>"),
              std::string::npos)
        << body;
    // The request says "read" where the record says "unread", so the value is turned round: unread
    // 0 is sent as 1, and unread 1 below as 0.
    EXPECT_NE(body.find("<status><read>1</read></status>"), std::string::npos);
    EXPECT_EQ(body.find("Attendees:"), std::string::npos) << "no recipients, no attendee text";

    ASSERT_EQ(write({"Nine", {}, {{PartText, "Comments", "012345678"}}, 2, 1}), 0);
    body = lastCreate(server);
    EXPECT_NE(body.find("length=\"12\""), std::string::npos);
    EXPECT_NE(body.find("<priority>High</priority>"), std::string::npos);
    EXPECT_NE(body.find("<status><read>0</read></status>"), std::string::npos);

    ASSERT_EQ(write({"Empty", {}, {{PartText, "Comments", ""}}, 1}), 0);
    body = lastCreate(server);
    // An empty body still makes a part, with length 0; only a mail without any parts goes out
    // without the message element.
    EXPECT_NE(body.find("<part contentType=\"text/plain\" length=\"0\">\n\n</part>"), std::string::npos) << body;
    EXPECT_NE(body.find("<priority>Standard</priority>"), std::string::npos);

    ASSERT_EQ(write({"No body", {}, {}}), 0);
    EXPECT_EQ(lastCreate(server).find("<message>"), std::string::npos);
    expectAllAccepted(server);
}

TEST_F(GwsWriter, RecipientsAttendeesAndAttachments) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);
    // Each attachment tries another rule for names and content types. The last one's data starts
    // with a zero byte, so its length of 4 is given; a plain C string would end at once.
    const MailSpec mail{kMarkup,
                        {{RecipTo, "Ann", "ann@example.org", 1},
                         {RecipCc, "Bob & Co", "bob@example.org"},
                         {RecipBcc, "Eve", "eve@example.org"}},
                        {{PartText, "Comments", "Hello\n"},
                         {PartAttachment, "report.pdf.zip", "zip"},
                         {PartAttachment, "notes.docx", "doc"},
                         {PartAttachment, "photo.JPG", "jpg"},
                         {PartAttachment, "a <b> & 'c'.bin", std::string("\0\1\2\3", 4)},
                         {PartHtml, "HTML Part", "<p>Hello</p>"}}};
    ASSERT_EQ(write(mail), 0) << logText();
    const std::string body = lastCreate(server);
    EXPECT_NE(body.find("<subject>Q&amp;A &lt;one&gt; &apos;two&apos; &quot;three&quot;</subject>"), std::string::npos)
        << body;
    EXPECT_NE(body.find("<from><displayName>Bob &lt;Ray&gt; &amp; Co</displayName>"), std::string::npos);
    EXPECT_NE(body.find("<to>Ann</to>"), std::string::npos) << "the To names only: Bcc stays hidden";
    EXPECT_NE(body.find("<distType>TO</distType>"), std::string::npos);
    EXPECT_NE(body.find("<displayName>Bob &amp; Co</displayName><email>bob@example.org</email><distType>CC"),
              std::string::npos);
    // The Bcc recipient is missing from the recipients element, but is named in the attendee text,
    // which travels encoded in the body.
    EXPECT_EQ(body.find("eve@example.org"), std::string::npos);
    // The last extension decides, in any case: "report.pdf.zip" is a zip and "photo.JPG" a jpeg,
    // while ".bin" falls back to octet-stream. The names are written escaped because they are
    // searched for in the raw request.
    const std::map<std::string, std::string> types = {
        {"report.pdf.zip", "application/zip"},
        {"notes.docx", "application/msword"},
        {"photo.JPG", "application/jpeg"},
        {"a &lt;b&gt; &amp; &apos;c&apos;.bin", "application/octet-stream"},
        {"text.htm", "text/html</contentType><hidden>1</hidden>"}};
    for (const auto &[name, type] : types)
        EXPECT_NE(body.find("<name>" + name + "</name><contentType>" + type), std::string::npos) << name << body;
    // The writer renames the HTML part in the record itself, not just in the request.
    EXPECT_EQ(std::string(record::text(record_->Parts[5]->Name)), "text.htm");
    // The body part ends with the attendee text.
    const std::string attendees = "Hello\n\nAttendees:\n\nAnn <ann@example.org> (Confirmed)\n"
                                  "Bob & Co <bob@example.org> (No Response)\nEve <eve@example.org> (No Response)\n";
    // The attendee text is added to the part's own file, so the file has changed once the mail is
    // written.
    EXPECT_EQ(qp::test::readFile(record::partFileName(workDir(), 7, 0)), attendees);
    expectAllAccepted(server);
    // After a success both the request file and the answer file are gone; a refused mail leaves
    // them in place.
    EXPECT_FALSE(std::filesystem::exists(workDir() + "soapreq5.tmp"));
    EXPECT_FALSE(std::filesystem::exists(workDir() + "crmail.xml"));

    // Read back through the connector's reader.
    readFolder(server, "Mailbox");
    ASSERT_EQ(readBack_.size(), 1u);
    const ReadBack &item = readBack_[0];
    EXPECT_EQ(item.subject, kMarkup);
    EXPECT_EQ(item.sender, "Bob <Ray> & Co <bob@example.org>");
    EXPECT_EQ(item.unread, 0);
    // Two of the three recipients come back, as the Bcc one was never sent as a recipient.
    ASSERT_EQ(item.recipients.size(), 2u);
    EXPECT_EQ(item.recipients[0], "3 Ann <ann@example.org>");
    EXPECT_EQ(item.recipients[1], "11 Bob & Co <bob@example.org>");
    // The reader names the text body "Message.txt" and its HTML cleaning
    // ends the HTML body with a line feed.
    const std::vector<std::string> expectedParts = {"1 Message.txt: " + attendees,
                                                    "0 report.pdf.zip: zip",
                                                    "0 notes.docx: doc",
                                                    "0 photo.JPG: jpg",
                                                    "0 a <b> & 'c'.bin: " + std::string("\0\1\2\3", 4),
                                                    "9 text.htm: <p>Hello</p>\n"};
    std::vector<std::string> parts = item.parts;
    std::vector<std::string> expected = expectedParts;
    // Both lists are sorted, so the check covers the parts' contents and not their order.
    std::sort(parts.begin(), parts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(parts, expected);
}

TEST_F(GwsWriter, RefusedMailFailsWithItsSubjectAndKeepsItsFiles) {
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "createItemRequest", "code": 59930}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);
    EXPECT_EQ(write({kMarkup, {}, {{PartText, "Comments", "x"}}}), WriteMsgItemFailed);
    // The HTTP status is 200 here, so a mail counts as written only if the result code in the
    // answer is good as well.
    EXPECT_TRUE(logHas("QP Warning: failed to create mail, subject " + kMarkup + ", HTTP response=200, code=59930"))
        << logText();
    EXPECT_TRUE(std::filesystem::exists(workDir() + "soapreq5.tmp"));
    EXPECT_EQ(ReadGwsResultCode(workDir() + "crmail.xml"), 59930);
    // A missing answer file gives 1 and not 0, so it cannot pass for a success.
    EXPECT_EQ(ReadGwsResultCode(workDir() + "absent.xml"), 1);
    // The next one goes through.
    EXPECT_EQ(write({"Second", {}, {}}), 0);
}

TEST_F(GwsWriter, DroppedConnectionSendsAgainAndStoresOnce) {
    FakeGroupwiseServer server(seed_.path(),
                               R"({"answers": [{"action": "createItemRequest", "drop_after": 40, "times": 1}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);
    EXPECT_EQ(write({"Resent", {}, {{PartText, "Comments", "once\n"}}}), 0) << logText();
    // The first request was cut off and the writer sent it again, so two requests reached the
    // server.
    EXPECT_EQ(creates(server), 2u);
    readFolder(server, "Mailbox");
    // Exactly one mail in the folder: sending twice must neither lose the item nor store it twice.
    ASSERT_EQ(readBack_.size(), 1u);
    EXPECT_EQ(readBack_[0].subject, "Resent");
}

TEST_F(GwsWriter, ConnectionDroppedOnEveryTryFailsTheMail) {
    // 100 is meant to outlast the writer's tries, so that no request gets through.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [{"action": "createItemRequest", "drop": true,
                                                              "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);
    EXPECT_EQ(write({"Never", {}, {}}), WriteMsgItemFailed);
    // Only the start of the line is looked for; logLine gives an empty string when no line
    // matches.
    EXPECT_NE(logLine("QP Warning: failed to create mail, subject Never"), "") << logText();
    readFolder(server, "Mailbox");
    EXPECT_TRUE(readBack_.empty());
}

// /MAILDEBUG keeps numbered copies of the folder answers and of each
// mail's answer and request in the mailbox's debug folder.
TEST_F(GwsWriter, MailDebugCopies) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/MAILDEBUG");
    // The folder does not exist yet, so InitWrite has to create it, which yields the folder answer
    // to be copied.
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Debugged", MailFolder), 0);
    ASSERT_EQ(write({"Copied", {}, {{PartText, "Comments", "x"}}}), 0);
    const std::string folderCopy = debugCopyPath(*state_, "crfolder0.xml");
    // The answer's copy has number 0 and the request's copy number 1, although the request was
    // sent first.
    const std::string answerCopy = debugCopyPath(*state_, "crmail_out0.xml");
    const std::string requestCopy = debugCopyPath(*state_, "crmail_in1.xml");
    EXPECT_NE(qp::test::readFile(folderCopy).find("<gwm:id>"), std::string::npos) << logText();
    EXPECT_NE(qp::test::readFile(answerCopy).find("<gwt:code>"), std::string::npos);
    EXPECT_NE(qp::test::readFile(requestCopy).find("<subject>Copied</subject>"), std::string::npos);
    EXPECT_TRUE(logHas("debug: copied create folder response to " + folderCopy));
    EXPECT_TRUE(logHas("debug: copied create mail response to " + answerCopy));
    EXPECT_TRUE(logHas("debug: copied create mail input to " + requestCopy));
}

// The keep-alive item (object type 7) is written as nothing at all.
TEST_F(GwsWriter, KeepAliveItemSendsNothing) {
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    // The target is valid, so the result 0 below is not due to a missing folder.
    ASSERT_EQ(InitWrite(*state_, record_.get(), "Inbox", MailFolder), 0);
    EXPECT_EQ(write({"keep-alive", {}, {}}, 7), 0);
    EXPECT_FALSE(std::filesystem::exists(workDir() + "soapreq5.tmp"));
    // This is the deciding check: the request file is also gone after a normal successful write,
    // but that would have counted as a create request.
    EXPECT_EQ(creates(server), 0u);
}

} // namespace
} // namespace qp::gws::test
