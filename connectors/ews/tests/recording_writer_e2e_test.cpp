// EWS jobs through qpcmd into the recording writer (TESTREC). A writer that
// refuses an item: with 1234 the folder goes on, with 1235 it ends with 99
// and the job ends early; either way the refused item, named by its item id
// and change key as the fake EWS server gave them, and each converted
// folder's end line are in the job's failed-items file (/ERRSW with
// /D327B). A job's message dates (/MSGDATE): the listing asks the server on
// DateTimeSent and the items it left out are reported out of range at the
// folder's end; under a /D325 subject prefix the listing asks for every
// item and the engine's own date test takes those out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// In these jobs the fake server is the source, so the account stands in [EmailFrom]; the recording
// writer's section has a user and password of its own.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Ews-Pw-3";

// The subject is also the left part of the Message-ID, so it should be a single word and differ
// within a test. The date test finds the text "02 Mar 2021" in the result and replaces it, so the
// two have to change together.
std::string message(const std::string &subject) {
    return "From: Bob <bob@contoso.example>\r\nTo: ann@contoso.example\r\nSubject: " + subject +
           "\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\nMessage-ID: <" + subject + "@contoso.example>\r\n\r\ntext\r\n";
}

// "Id;ChangeKey" of each item of the GetItem requests, in order.
std::vector<std::string> fetchedIds(const std::vector<RecordedRequest> &requests) {
    // An element <t:ItemId Id="AB" ChangeKey="CD"/> gives "AB;CD", the form in which the
    // failed-items file names an item. Id has to be the first attribute, with ChangeKey after it.
    std::vector<std::string> ids;
    const std::string marker = "<t:ItemId Id=\"";
    for (const auto &request : requests) {
        if (request.operation != "GetItem")
            continue;
        // One request may name several items, so the search goes on behind each hit until the body
        // has no more.
        for (std::size_t at = request.body.find(marker); at != std::string::npos;
             at = request.body.find(marker, at + 1)) {
            const std::size_t id = at + marker.size(), idEnd = request.body.find('"', id);
            // 11 is the length of ChangeKey=" and moves the position on to the first character of
            // the value.
            const std::size_t key = request.body.find("ChangeKey=\"", idEnd) + 11;
            ids.push_back(request.body.substr(id, idEnd - id) + ";" +
                          request.body.substr(key, request.body.find('"', key) - key));
        }
    }
    return ids;
}

// The block of `folder` in a failed-items file, without its header line.
std::vector<std::string> blockOf(const std::string &text, const std::string &folder) {
    // Returns an empty list both for a folder that has no header line in the text and for one with
    // nothing below its header.
    std::vector<std::string> lines, block;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a line break runs to the end of the text, and a line break at the
        // very end adds no empty line.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    bool inside = false;
    for (const std::string &line : lines) {
        if (line.rfind("FolderNumber=", 0) == 0) {
            // The size test keeps the subtraction from wrapping below zero. For Inbox and a header
            // of 20 characters the comparison starts at 20 - 5 - 1 = 14, on the semicolon, which
            // is included so that a folder called Old Inbox does not match. Each header sets the
            // flag anew, so the block ends where the next folder starts.
            inside = line.size() > folder.size() &&
                     line.compare(line.size() - folder.size() - 1, std::string::npos, ";" + folder) == 0;
            continue;
        }
        if (inside)
            block.push_back(line);
    }
    return block;
}

// A qpcmd job from the fake EWS server seeded from `seed` into the recording
// writer, which follows `control` (tests/connectors/README.md).
struct RecordingJob {
    // Has to stay the first member: members are initialised in the order of their declaration, and
    // the next one already calls dir.file.
    TempDir dir;
    std::string target = dir.file("target/");
    CommandResult run;
    std::string logText;
    std::vector<std::string> recorded; // "folder/subject=result"
    std::vector<RecordedRequest> requests;

    // The server lives only as long as this call, so everything the tests look at afterwards is
    // copied into the members before it returns.
    void start(const std::string &seed, const std::string &switches, const std::string &control) {
        FakeEwsServer server(seed, kUser, kPassword);
        // GTEST_SKIP leaves only this method, not the test that called it, so callers check
        // IsSkipped before they read any result.
        if (!server.running())
            GTEST_SKIP() << server.why();
        fs::create_directories(target);
        // Written before the job starts, as the writer takes its answers from it. The date test
        // passes an empty text, and its item is then accepted with 0.
        writeFile(target + "control.txt", control);
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
        writeFile(dir.file("job5.qpd"),
                  "[SwitchData]\n/LTEXT " + switches +
                      "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" + std::to_string(server.port()) + "\n" +
                      kUser + "\n" + kPassword + "\n\n0\n[EmailTo]\nTESTREC\n" + target +
                      "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                      "[TranslationTable]\n");
        run = runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/"),
                          "/ERRSW", "1", "/USER", "ann"},
                         "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            logText += line + "\n";
        // The writer notes an item along with the answer it gave, so refused items are in this
        // list too, such as "Inbox/two=1234".
        for (const auto &item : testconnector::readRecording(target + "recording.txt").items)
            recorded.push_back(item.folder + "/" + item.field("Subject") + "=" + std::to_string(item.result));
        requests = server.requests();
        for (const auto &request : requests)
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
    std::size_t logCount(const std::string &part) const {
        std::size_t count = 0;
        for (std::size_t at = logText.find(part); at != std::string::npos; at = logText.find(part, at + 1))
            ++count;
        return count;
    }
};

// One answer of the writer and what must follow from it: the items that reach the writer, the
// runner's log line, and whether the folder after Inbox is still converted.
struct RefusalCase {
    const char *name;
    int answer;
    std::vector<std::string> recorded; // "folder/subject=result"
    const char *convertResult;         // the runner's line for Inbox
    bool projectsConverted;
};
// GoogleTest finds this overload through the namespace of the type and shows the case's name in
// its messages in place of the object's raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }
class EwsToRecordingWriter : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EwsToRecordingWriter, RefusedItemIsListedAndTheFolderEndsAsTheAnswerSays) {
    const RefusalCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string seed = dir.file("seed/");
    fs::create_directories(seed + "Inbox");
    writeFile(seed + "Inbox/1.eml", message("one"));
    writeFile(seed + "Inbox/2.eml", message("two"));
    writeFile(seed + "Inbox/3.eml", message("three"));
    fs::create_directories(seed + "Projects");
    writeFile(seed + "Projects/plan.eml", message("plan"));
    RecordingJob job;
    // For the first case the control line reads "write 1234 subject two", so only the middle one
    // of the three Inbox items is refused.
    job.start(seed, "/D327B", "write " + std::to_string(c.answer) + " subject two\n");
    if (HasFatalFailure() || IsSkipped())
        return;
    // After 1235 neither "three" nor "plan" may appear: the folder breaks off at the refused item
    // and the job does not go on to Projects.
    EXPECT_EQ(job.recorded, c.recorded) << job.run.errors << job.logText;
    EXPECT_NE(job.logText.find(c.convertResult), std::string::npos) << job.logText;

    // The second item fetched is "two" (the folders go in name order, one
    // item per GetItem).
    const std::vector<std::string> ids = fetchedIds(job.requests);
    ASSERT_GE(ids.size(), 2u);
    // A semicolon at the very start or end would mean an empty id or change key. Both must be
    // there, or the comparison below could pass on a line that names no item.
    ASSERT_NE(ids[1].find(';'), 0u);
    ASSERT_NE(ids[1].back(), ';');
    const std::string failed = readFile(job.dir.file("job5/ann.err"));
    // With id AB and change key CD the expected lines are "msgid=AB;CD;two" and the folder's end
    // line "msgid=;;". The end line is there for 1235 as well, although that folder was not read
    // to its end.
    EXPECT_EQ(blockOf(failed, "Inbox"), (std::vector<std::string>{"msgid=" + ids[1] + ";two", "msgid=;;"})) << failed;
    EXPECT_EQ(blockOf(failed, "Projects"),
              c.projectsConverted ? std::vector<std::string>{"msgid=;;"} : std::vector<std::string>{})
        << failed;
    // This folder is not seeded by the test, and even without items it gets its end line. It comes
    // before Inbox in name order, so it is done by the time the writer stops the job, and the
    // check holds for both cases.
    EXPECT_NE(failed.find("FolderType=0;Deleted Items\nmsgid=;;\n"), std::string::npos) << failed;
}

// With 1234 the Inbox line counts "one" and "three" as Msgs=2 and "two" as Failed=1. The case name
// becomes part of the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, EwsToRecordingWriter,
    ::testing::Values(
        RefusalCase{"ItemFailed",
                    1234,
                    {"Inbox/one=0", "Inbox/two=1234", "Inbox/three=0", "Projects/plan=0"},
                    "qpcmd: 3: Folder Inbox: Msgs=2, Atts=0, Failed=1",
                    true},
        RefusalCase{
            "StopFolder", 1235, {"Inbox/one=0", "Inbox/two=1235"}, "qpcmd: return from ConvertFolder: 99", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The same items are left out in both cases; what differs is who does it. `logged` counts log
// lines, not items.
struct DateRangeCase {
    const char *name;
    const char *switches;
    bool restrictionSent;
    const char *logPart; // how the items out of range were reported
    std::size_t logged;
};
void PrintTo(const DateRangeCase &c, std::ostream *out) { *out << c.name; }
class EwsDateRange : public ::testing::TestWithParam<DateRangeCase> {};

TEST_P(EwsDateRange, ListingRestrictedUnlessASubjectPrefixIsSet) {
    const DateRangeCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string seed = dir.file("seed/");
    fs::create_directories(seed + "Inbox");
    std::string before = message("before"), after = message("after");
    // 11 is the length of "02 Mar 2021". The three messages are then dated 2 February, 2 March and
    // 2 April, one on each side of the range and one within it.
    before.replace(before.find("02 Mar 2021"), 11, "02 Feb 2021");
    after.replace(after.find("02 Mar 2021"), 11, "02 Apr 2021");
    writeFile(seed + "Inbox/1.eml", before);
    writeFile(seed + "Inbox/2.eml", message("inside"));
    writeFile(seed + "Inbox/3.eml", after);
    RecordingJob job;
    // The switch takes the month first, so the range is 1 to 5 March 2021, as the constants in the
    // expected restriction show.
    job.start(seed, std::string("/MSGDATE 3/1/2021-3/5/2021 ") + c.switches, "");
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(job.recorded, std::vector<std::string>{"Inbox/inside=0"}) << job.run.errors << job.logText;
    std::vector<std::string> restrictions;
    for (const auto &request : job.requests) {
        // Keeps the listings that address a folder by its id and passes over requests that name a
        // distinguished folder.
        if (request.operation != "FindItem" || request.body.find("<t:FolderId Id=") == std::string::npos ||
            request.body.find("DistinguishedFolderId") != std::string::npos)
            continue;
        const std::size_t at = request.body.find("<Restriction>");
        restrictions.push_back(at == std::string::npos ? "none" : request.body.substr(at));
    }
    ASSERT_EQ(restrictions.size(), 4u) << "a FindItem for each folder";
    // The last day counts in full up to 23:59:00, not just to its midnight. Both comparisons are
    // strict, so the two limits themselves lie outside the range.
    const std::string restriction =
        "<Restriction>\n<t:And>\n<t:IsGreaterThan>\n<t:FieldURI FieldURI=\"item:DateTimeSent\"/>\n"
        "<t:FieldURIOrConstant>\n<t:Constant Value=\"2021-03-01T00:00:00Z\"/>\n</t:FieldURIOrConstant>\n"
        "</t:IsGreaterThan>\n<t:IsLessThan>\n<t:FieldURI FieldURI=\"item:DateTimeSent\"/>\n<t:FieldURIOrConstant>\n"
        "<t:Constant Value=\"2021-03-05T23:59:00Z\"/>";
    // A kept text runs on to the end of the request, so only its beginning is compared. The
    // shorter "none" comes through substr unchanged.
    for (const std::string &sent : restrictions)
        EXPECT_EQ(sent.substr(0, restriction.size()), c.restrictionSent ? restriction : "none");
    // The server-side filter gives a single line with the total 2, whereas the engine's own test
    // writes one line for each of the two items it takes out.
    EXPECT_EQ(job.logCount(c.logPart), c.logged) << job.logText;
}

INSTANTIATE_TEST_SUITE_P(
    Listing, EwsDateRange,
    ::testing::Values(DateRangeCase{"Restricted", "", true, "Messages skipped due to server-side date filter: 2", 1},
                      DateRangeCase{"SubjectPrefixSendsNone", "/D325 [DRAFT]", false, "is outside requested range", 2}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::test
