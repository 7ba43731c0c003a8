// The plug-in qpzoh.so driven through the engine's exports, as the runner
// drives a reader: loaded as row 56 beside the Transport File writer, its
// logon (a probe, then the real call) on the fake Zoho account, the folder
// list with its counts and the folder paths, the readers still to come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/zoho/tests/zoho_fixture.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"

namespace qp::zoho::test {
namespace {

constexpr int kZohoRow = 56;
constexpr int kTransportFileRow = 22;

// The callback gets the text and no context, so it finds its vector through this pointer. It must
// be set before com_GetFolderNames runs, and is cleared afterwards because the vector is a local
// of the test.
std::vector<std::string> *collected = nullptr;
void collect(char *text) { collected->push_back(text); }

class ZohoThroughTheEngine : public ZohoAccountTest {
protected:
    qp::test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
};

TEST_F(ZohoThroughTheEngine, LogonAndFolderListOfTheAccount) {
    // The message counts 4 and 2 seeded here come back in the folder texts below.
    seedMail("Inbox", 4);
    seedMail("Inbox/Work", 2, 10);
    seedCalendar("Main",
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:One\r\n"
                 "DTSTART:20240108T100000Z\r\nDTEND:20240108T110000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                 R"({"name": "Work calendar", "isdefault": true})");
    seedFile("contacts.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nEND:VCARD\r\n");
    seedFile("tasks.json", R"([{"title": "Call Bob"}])");
    QP_REQUIRE_ZOHO_FAKE();
    qp::test::EngineJob job;
    // A failed load ends the test here, since the calls below need both libraries; the engine's
    // log is printed as the reason.
    ASSERT_EQ(com_LoadLibraries(kZohoRow, kTransportFileRow), 0) << qp::test::readFile(job.systemDir() + "qplog.txt");
    const conformance::LogonText logon{"", "", kAnn, "", "ZOHO", 0};
    // The probe names no account, passes 0 as its last argument and gets 1 back. The real call
    // names kAnn, passes 1 and has to return 0 before folders can be listed.
    EXPECT_EQ(conformance::logonOnce(true, conformance::LogonText{"", "", "", "", "ZOHO", 0}, 0), 1);
    ASSERT_EQ(conformance::logonOnce(true, logon, 1), 0) << qp::test::readFile(job.systemDir() + "qplog.txt");

    std::vector<std::string> texts;
    collected = &texts;
    char database[1024] = "";
    (void)com_GetFolderNames(database, collect);
    collected = nullptr;
    // A text is the folder's name, its item count and its class: Inbox with four messages gives
    // "Inbox {QP:4:FCLASS:0}". The calendar, contacts and tasks come before the mail folders. The
    // default calendar is listed as "Calendar", although it was seeded as "Main" with the name
    // "Work calendar".
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Calendar {QP:1:FCLASS:2}", "Contacts {QP:1:FCLASS:1}", "Tasks {QP:1:FCLASS:3}",
                                        "Inbox {QP:4:FCLASS:0}", "Inbox^Work {QP:2:FCLASS:0}"}));
    // Folder numbers count from 0 in the order of the list above, so 4 is the fifth text. The path
    // comes back without the braces and the counts.
    char path[FlowFolderPathSize] = "";
    (void)com_GetTrueFolder(4, path);
    EXPECT_STREQ(path, "Inbox^Work");
    expectNoRefusal();
    EXPECT_EQ(com_Logoff(0), 0);
    EXPECT_TRUE(job.logHas("at Logoff for QPZOH"));
}

// The type "MRO7x" in place of "ZOHO" makes this a report-only logon. It succeeds without
// contacting the account, yet the fake has to run, because its empty request list is the proof.
TEST_F(ZohoThroughTheEngine, ReportOnlyLogonSendsNothing) {
    QP_REQUIRE_ZOHO_FAKE();
    qp::test::EngineJob job;
    ASSERT_EQ(com_LoadLibraries(kZohoRow, kTransportFileRow), 0);
    EXPECT_EQ(conformance::logonOnce(true, conformance::LogonText{"", "", kAnn, "", "MRO7x", 0}, 1), 0);
    EXPECT_TRUE(job.logHas("Logon for Migration Report Only"));
    EXPECT_TRUE(fake_->requests().empty());
    EXPECT_EQ(com_Logoff(0), 0);
}

} // namespace
} // namespace qp::zoho::test
