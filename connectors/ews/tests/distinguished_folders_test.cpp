// The logon's distinguished folders: the GetFolder body (valid for
// Exchange's schema), the names of its answer in the request's order with
// "Not Found" for a missing folder, the class folders' names, the /D264
// table; the server version; the class folder names' order of choice and
// the attendee texts of the language file.
#include "connectors/ews/distinguished_folders.h"

#include <gtest/gtest.h>

#include "connectors/ews/class_folder_names.h"
#include "connectors/ews/mail_tips.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/xml_response.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// A GetFolder answer in the stored layout: one message per name, "" for a
// folder the mailbox does not have.
std::string storedAnswer(const std::vector<std::string> &names, const std::string &version) {
    // The version text goes into the header as it is; an empty one gives an answer without any
    // version, which the ServerVersion test uses.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope><s:Header>" + version +
                      "</s:Header><s:Body><m:GetFolderResponse><m:ResponseMessages>";
    for (const std::string &name : names) {
        if (name.empty())
            xml += "<m:GetFolderResponseMessage ResponseClass=\"Error\"><m:MessageText>The specified folder could "
                   "not be found in the store.</m:MessageText><m:ResponseCode>ErrorFolderNotFound</m:ResponseCode>"
                   "<m:DescriptiveLinkKey>0</m:DescriptiveLinkKey><m:Folders/></m:GetFolderResponseMessage>";
        else
            xml += "<m:GetFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                   "<m:Folders><t:Folder><t:FolderId Id=\"x\"/><t:DisplayName>" +
                   name +
                   "</t:DisplayName><t:TotalCount>0</t:TotalCount></t:Folder></m:Folders>"
                   "</m:GetFolderResponseMessage>";
    }
    xml += "</m:ResponseMessages></m:GetFolderResponse></s:Body></s:Envelope>";
    // The readers get the answer in the line layout of a stored response and not as the single
    // long line built above.
    XmlLineLayout layout;
    std::string out;
    layout.layOut(xml, out);
    return out;
}

const char *const kVersion15 = "<h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" xmlns:h=\"t\"/>";
// The position is what ties a name to its folder, in the order of the ids listed in the test
// below: 3 is the journal, left empty as missing, and 8, 9 and 10 are calendar, contacts and
// tasks.
const std::vector<std::string> kGerman = {
    "Posteingang",        "Entwürfe",    "Gelöschte Elemente", "",         "Notizen", "Postausgang",
    "Gesendete Elemente", "Junk-E-Mail", "Kalender",           "Kontakte", "Aufgaben"};

class DistinguishedFolders : public ::testing::Test {
protected:
    // The readers under test take a file name, so the text is stored first. Each call overwrites
    // the same file, so an earlier answer is gone after the next.
    std::string write(const std::string &text) {
        const std::string path = job_.workDir() + "response.xml";
        test::writeFile(path, text);
        return path;
    }
    test::EngineJob job_;
    EwsState state_;
};

TEST_F(DistinguishedFolders, TheBodyIsValidForExchange) {
    const std::string request =
        soapEnvelopeHead(state_, "GetFolder", "") + distinguishedFoldersBody() + soapEnvelopeTail("GetFolder");
    const std::string file = job_.workDir() + "getfolder.xml";
    test::writeFile(file, request);
    // Stands after the request is written but before the script is run, which needs the fixtures.
    QP_REQUIRE_FIXTURES();
    const auto checked = test::runCommand({test::python3(), test::fakeEwsScript(), "--check", file});
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    // Checks that each of the eleven ids is there, not their order; the order is covered by the
    // tests that match names by position.
    for (const char *id : {"inbox", "drafts", "deleteditems", "journal", "notes", "outbox", "sentitems", "junkemail",
                           "calendar", "contacts", "tasks"})
        EXPECT_NE(request.find(std::string("<t:DistinguishedFolderId Id=\"") + id + "\"/>\n"), std::string::npos);
}

TEST_F(DistinguishedFolders, NamesFillTheClassFoldersAndTheEnglishTable) {
    state_.settings.d264 = true;
    // Set before the answer is read: a name that is already there must win over the "Aufgaben" of
    // the answer, while the two empty ones are filled.
    state_.settings.TasksFolderName = "My Tasks";
    ReadDistinguishedFolders(state_, write(storedAnswer(kGerman, kVersion15)));
    EXPECT_EQ(state_.settings.CalendarFolderName, "Kalender");
    EXPECT_EQ(state_.settings.ContactsFolderName, "Kontakte");
    EXPECT_EQ(state_.settings.TasksFolderName, "My Tasks");
    const auto &table = state_.logon.distinguishedFolders;
    // The missing journal still takes a row, so the table has all eleven and the indexes below
    // match kGerman.
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table[0].english, "Inbox");
    EXPECT_EQ(table[0].listed, "Posteingang");
    // The table's English names are not the ids of the request: deleteditems is "Trash" here and
    // sentitems is "Sent".
    EXPECT_EQ(table[2].english, "Trash");
    EXPECT_EQ(table[3].listed, "Journal") << "a folder the mailbox lacks keeps its English name";
    EXPECT_TRUE(job_.logHas("debug: English folder name=Sent, foreign folder name=Gesendete Elemente"));
}

TEST_F(DistinguishedFolders, WithoutD264NoTableAndMissingClassFoldersStayEmpty) {
    std::vector<std::string> names = kGerman;
    // Position 8 is the calendar. Its setting has to stay empty, so that settleClassFolderNames
    // can still choose a name for it; the contacts after it must not shift.
    names[8] = "";
    ReadDistinguishedFolders(state_, write(storedAnswer(names, kVersion15)));
    EXPECT_TRUE(state_.logon.distinguishedFolders.empty());
    EXPECT_EQ(state_.settings.CalendarFolderName, "");
    EXPECT_EQ(state_.settings.ContactsFolderName, "Kontakte");
}

TEST_F(DistinguishedFolders, ServerVersion) {
    // The major version comes from the header's attribute, with or without a minor version beside
    // it. An answer without the element and a file that does not exist both give 0.
    EXPECT_EQ(serverMajorVersion(write(storedAnswer(kGerman, kVersion15))), 15);
    EXPECT_EQ(serverMajorVersion(write(storedAnswer(kGerman, "<h:ServerVersionInfo MajorVersion=\"8\"/>"))), 8);
    EXPECT_EQ(serverMajorVersion(write(storedAnswer(kGerman, ""))), 0);
    EXPECT_EQ(serverMajorVersion(job_.workDir() + "missing.xml"), 0);
}

// ---- Class folder names and the attendee texts ----

TEST_F(DistinguishedFolders, ClassFolderNamesFromMiscDiscoveryAndDefaults) {
    FolderTable &table = state_.folders;
    // Contacts folders are added with type 1 and the task folder with type 3. The nested one, with
    // "^" in its path, comes first, so a choice by order alone would take the wrong folder.
    ASSERT_TRUE(AddFolderInfo(table, 0, "c1", "", "Inbox^Team Contacts", 1, 0, 1));
    ASSERT_TRUE(AddFolderInfo(table, 0, "c2", "", "People", 1, 0, 1));
    ASSERT_TRUE(AddFolderInfo(table, 0, "t1", "", "To Do", 3, 0, 1));
    state_.settings.CalendarFolderName = "Kalender";
    // In the Misc text a single "/" separates folders and becomes "^", while "//" stands for a
    // real slash: "Shared/Tasks//2024" gives "Shared^Tasks/2024". It also wins over the "To Do"
    // folder in the table.
    settleClassFolderNames(state_, "Shared/Tasks//2024", 100);
    EXPECT_EQ(state_.settings.TasksFolderName, "Shared^Tasks/2024") << "Misc for AdrType 100";
    EXPECT_EQ(state_.settings.ContactsFolderName, "People") << "the first top-level contacts folder";
    EXPECT_EQ(state_.settings.CalendarFolderName, "Kalender") << "the distinguished folder's name";
    EXPECT_TRUE(job_.logHas("Contacts folder: People"));
    EXPECT_TRUE(job_.logHas("task folder: Shared^Tasks/2024"));

    // With no Misc text, no folders and no names from the logon, the English defaults are left.
    EwsState empty;
    settleClassFolderNames(empty, "", 0);
    EXPECT_EQ(empty.settings.ContactsFolderName, "Contacts");
    EXPECT_EQ(empty.settings.CalendarFolderName, "Calendar");
    EXPECT_EQ(empty.settings.TasksFolderName, "Tasks");
}

TEST(AttendeeTexts, FromTheLanguageLineOrTheDefaults) {
    // The five texts stand in a fixed order between semicolons, and the line end must not stay on
    // the last one.
    const auto texts = attendeeTextsOf("Teilnehmerliste;Keine Antwort;Zugesagt;Abgelehnt;Mit Vorbehalt\r\n");
    EXPECT_EQ(texts.heading, "Teilnehmerliste");
    EXPECT_EQ(texts.noResponse, "Keine Antwort");
    EXPECT_EQ(texts.accepted, "Zugesagt");
    EXPECT_EQ(texts.declined, "Abgelehnt");
    EXPECT_EQ(texts.tentative, "Mit Vorbehalt");
    // Both an empty text between two semicolons and texts missing at the end fall back to their
    // defaults, each on its own, so the third keeps its place.
    const auto partial = attendeeTextsOf("Liste;;Oui");
    EXPECT_EQ(partial.heading, "Liste");
    EXPECT_EQ(partial.noResponse, "No response");
    EXPECT_EQ(partial.accepted, "Oui");
    EXPECT_EQ(partial.tentative, "Tentative");
}

TEST(AttendeeTexts, TheLanguageFileOfTheSystemFolder) {
    test::EngineJob job;
    // Called before the file exists to get the default. The second call must see the file written
    // in between, so the first result may not be kept.
    EXPECT_EQ(loadAttendeeTexts().heading, "Attendee List");
    // The texts are the line under their own section head; the sections before and after show that
    // the search neither takes the first line it meets nor runs on.
    test::writeFile(job.systemDir() + "local.lex",
                    "[Other]\nx\n[EWS:gAttendee]\nListe des participants;Pas de réponse;Accepté;Refusé;Provisoire\n"
                    "[Next]\n");
    const auto texts = loadAttendeeTexts();
    EXPECT_EQ(texts.heading, "Liste des participants");
    EXPECT_EQ(texts.tentative, "Provisoire");
}

// ---- Mail tips ----

TEST(MailTips, UrlBodyAndAnswer) {
    // The address is one path segment, so the space, the apostrophe and the "@" are all
    // percent-encoded.
    EXPECT_EQ(mailTipsUrl("graph.example", "ann o'neil@contoso.example"),
              "https://graph.example/v1.0/users/ann%20o%27neil%40contoso.example/getMailTips");
    EXPECT_EQ(mailTipsBody("ann@contoso.example"),
              R"({"EmailAddresses":["ann@contoso.example"],"MailTipsOptions":"maxMessageSize"})");
    EXPECT_EQ(maxMessageSizeOf(R"({"value":[{"maxMessageSize":36700160}]})"), 36'700'160);
    // A size of 0 counts as no answer, like an empty list or a text that is not JSON: all three
    // give the default.
    EXPECT_EQ(maxMessageSizeOf(R"({"value":[{"maxMessageSize":0}]})"), kDefaultMaxMessageSize);
    EXPECT_EQ(maxMessageSizeOf(R"({"value":[]})"), kDefaultMaxMessageSize);
    EXPECT_EQ(maxMessageSizeOf("not json"), kDefaultMaxMessageSize);
}

} // namespace
} // namespace qp::ews
