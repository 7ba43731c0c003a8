// qpcmd runs an OUTLOOK job (a profile on a stand-in store) into the
// recording writer (TESTREC): every mail item arrives with its subject,
// sender, date, body and attachments (the attachment's SHA-1 that of its
// bytes), and the folder tallies count them.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Builds made-up stores, runs the qpcmd program on them as a separate process and checks what
// reaches the target. The first test reads the items back from a recording and looks up recipient
// and part details through this helper, which returns the value of the first pair with the given
// name, or an empty string when there is none. The second test kills a job, repeats it over the
// same files, has a Python script list the result and counts the subjects in that listing.
std::string attribute(const testconnector::Attributes &attributes, const std::string &name) {
    for (const auto &[key, value] : attributes)
        if (key == name)
            return value;
    return "";
}

TEST(QpexhQpcmdMail, OutlookToRecordingWriter) {
    MapiWorld world;
    // The keys are MAPI property tags whose low four hex digits give the type: 001F is Unicode
    // text, 0040 a time and 0003 a 32-bit integer. The attachment data is base64 for the nine
    // bytes "plan data", whose SHA-1 is compared below.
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
                            dir.file("out") +
                            "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                            "[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
    const std::string log = qp::test::readFile(dir.file("job1/qplog-1.txt")) + run.output + run.errors;
    EXPECT_EQ(run.exitCode, 2) << log; // a job that ran to its end

    const testconnector::Recording recording = testconnector::readRecording(dir.file("out/recording.txt"));
    // The map points into recording.items, so the recording must stay alive and unchanged while
    // the map is used.
    std::map<std::string, const testconnector::RecordedItem *> bySubject;
    for (const testconnector::RecordedItem &item : recording.items)
        bySubject[item.field("Subject")] = &item;
    // A lost item stops the test here, before at() can throw on its missing subject.
    ASSERT_EQ(bySubject.size(), 3u) << log;
    const testconnector::RecordedItem &plans = *bySubject.at("Quarterly plans");
    EXPECT_EQ(plans.folder, "Inbox");
    // Numbers start at 1 within the folder; the second Inbox message is expected as 2 below.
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
        // A hit from an earlier part is carried along, so the order of body and attachment does
        // not matter.
        body = body || attribute(part, "name") == "Message Text";
    }
    EXPECT_TRUE(attachment && body) << log;
    EXPECT_EQ(bySubject.at("Deep")->folder, "Projects^Alpha");
    EXPECT_EQ(bySubject.at("Second")->number, 2);
}

// A job into a Transport File killed mid-folder and run again with
// /DEDUP: the second run passes over what the first recorded, and the file
// holds every item once (the one being written when the job died may come
// twice).
TEST(QpexhQpcmdMail, KilledJobRunAgainHoldsEveryItemOnce) {
    constexpr int kItems = 60;
    const char *const kTrfPassword = "trf-password";
    MapiWorld world;
    std::string messages;
    // The items share date and body and differ only in subject, so a duplicate check that ignored
    // the subject would leave fewer than 60 subjects below. Item 0 gets no comma, which keeps the
    // JSON array valid.
    for (int i = 0; i < kItems; ++i)
        messages += std::string(i ? ", " : "") + R"({"props": {"0x001A001F": "IPM.Note", "0x0037001F": "Item )" +
                    std::to_string(i) + R"(", "0x0E060040": "2024-03-01 10:00:00", "0x1000001F": "text"}})";
    world.profile("Outlook",
                  world.store("outlook.mst", R"({"folders": [{"path": "Inbox", "messages": [)" + messages + "]}]}"));
    qp::test::TempDir dir;
    std::filesystem::create_directories(dir.file("work"));
    const std::string trf = dir.file("mail.trf");
    qp::test::writeFile(dir.file("job7.qpd"),
                        "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n1 0 0 0\n[EmailFrom]\nOUTLOOK\n"
                        "Outlook\n\n\n\n0\n[EmailTo]\nTF\n" +
                            trf + "\nann\n" + kTrfPassword +
                            "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                            "[TranslationTable]\n");
    // Both runs use the same job file, job number, work folder and target, so the second can meet
    // what the first left behind. A null crashAt gives a plain run.
    auto run = [&](const char *crashAt) {
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return qp::test::runCommand(
            {qp::test::binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/")}, "",
            env);
    };
    const auto killed = run("after-close:30:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    const auto again = run(nullptr);
    const std::string log = qp::test::readFile(dir.file("job7/qplog-7.txt"));
    const auto checked = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
    // A file the script rejects ends the test before its output is parsed.
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << again.output << log;
    std::map<std::string, int> subjects;
    for (std::size_t at = 0; at < checked.output.size();) {
        std::size_t end = checked.output.find('\n', at);
        // A last line without a line end runs to the end of the output; at then becomes size + 1
        // and the loop ends.
        if (end == std::string::npos)
            end = checked.output.size();
        const std::string line = checked.output.substr(at, end - at);
        at = end + 1;
        const std::size_t start = line.find("\tsubject=");
        // The 9 is the length of the tab plus "subject=". With the tab before "subject=" at 6 and
        // the next tab at 21, the value starts at 15 and is 21 - 6 - 9 = 6 characters long, as in
        // "Item 5". When no tab follows, find gives npos, the length becomes huge and substr cuts
        // it at the end of the line.
        if (line.rfind("item\t", 0) == 0 && start != std::string::npos)
            ++subjects[line.substr(start + 9, line.find('\t', start + 9) - start - 9)];
    }
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kItems)) << checked.output << log;
    int twice = 0;
    // A subject seen once adds 0, so the sum is the number of extra copies; one seen three times
    // adds 2 and breaks both limits.
    for (const auto &[subject, count] : subjects) {
        EXPECT_LE(count, 2) << subject;
        twice += count - 1;
    }
    EXPECT_LE(twice, 1);
    EXPECT_NE(log.find("Duplicates skipped"), std::string::npos) << log;
}

} // namespace
} // namespace qp::exh::test
