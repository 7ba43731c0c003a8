// qpcmd runs an OUTLOOK job (a profile on a stand-in store) into the
// recording writer (TESTREC): every mail item arrives with its subject,
// sender, date, body and attachments (the attachment's SHA-1 that of its
// bytes), and the folder tallies count them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/connectors/common/item_text.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

std::string attribute(const testconnector::Attributes &attributes, const std::string &name) {
    for (const auto &[key, value] : attributes)
        if (key == name)
            return value;
    return "";
}

TEST(QpexhQpcmdMail, OutlookToRecordingWriter) {
    MapiWorld world;
    const std::string store = world.store("outlook.mst", R"({"folders": [
      {"path": "Inbox", "messages": [
        {"props": {"0x001A001F": "IPM.Note", "0x0037001F": "Quarterly plans", "0x0C1A001F": "Ann Lee",
                   "0x0C1F001F": "ann@example.org", "0x0E060040": "2024-03-01 10:00:00",
                   "0x1000001F": "See the plan."},
         "recipients": [{"props": {"0x3001001F": "Bob Roe", "0x3003001F": "bob@example.org",
                                   "0x3002001F": "SMTP", "0x0C150003": 1}}],
         "attachments": [{"props": {"0x37050003": 1, "0x3707001F": "plan.txt"}, "data": "cGxhbiBkYXRh"}]},
        {"props": {"0x001A001F": "IPM.Note", "0x0037001F": "Second", "0x0E060040": "2024-03-02 10:00:00"}}]},
      {"path": "Projects^Alpha", "messages": [
        {"props": {"0x001A001F": "IPM.Note", "0x0037001F": "Deep", "0x0E060040": "2024-03-03 10:00:00"}}]}]})");
    world.profile("Outlook", store);
    qp::test::TempDir dir;
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::create_directories(dir.file("out"));
    const std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOUTLOOK\nOutlook\n\n\n\n0\n"
                            "[EmailTo]\nTESTREC\n" +
                            dir.file("out") + "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
    const std::string log = qp::test::readFile(dir.file("job1/qplog-1.txt")) + run.output + run.errors;
    EXPECT_EQ(run.exitCode, 2) << log; // a job that ran to its end

    const testconnector::Recording recording = testconnector::readRecording(dir.file("out/recording.txt"));
    std::map<std::string, const testconnector::RecordedItem *> bySubject;
    for (const testconnector::RecordedItem &item : recording.items)
        bySubject[item.field("Subject")] = &item;
    ASSERT_EQ(bySubject.size(), 3u) << log;
    const testconnector::RecordedItem &plans = *bySubject.at("Quarterly plans");
    EXPECT_EQ(plans.folder, "Inbox");
    EXPECT_EQ(plans.number, 1);
    EXPECT_EQ(plans.field("SenderName"), "Ann Lee");
    EXPECT_EQ(plans.field("SenderAddress"), "ann@example.org");
    ASSERT_EQ(plans.recipients.size(), 1u);
    EXPECT_EQ(attribute(plans.recipients[0], "address"), "bob@example.org");
    bool attachment = false, body = false;
    for (const auto &part : plans.parts) {
        if (attribute(part, "name") == "plan.txt") {
            attachment = true;
            EXPECT_EQ(attribute(part, "sha1"), "1b38af88b9f630a7644ad95eb1d05d716c79da5a"); // of "plan data"
        }
        body = body || attribute(part, "name") == "Message Text";
    }
    EXPECT_TRUE(attachment && body) << log;
    EXPECT_EQ(bySubject.at("Deep")->folder, "Projects^Alpha");
    EXPECT_EQ(bySubject.at("Second")->number, 2);
}

} // namespace
} // namespace qp::exh::test
