// The EWS writer's target folders through the engine: the plug-in loaded
// as reader (row 40) and writer (row 41), the writer logged on to the fake
// EWS server, then com_InitWrite for each folder of a case and
// com_CloseWrite after it. Each case says which CreateFolder requests the
// fake received (the level's name, its parent: the listing's root or a
// folder, and its class), what InitWrite returned and which lines the job
// log holds; a fresh reader logon lists the tree the server holds then.
// Every request must pass the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

// Checks how the EWS writer turns a folder path and an item type into CreateFolder requests on a
// fake server. The fixture starts the server, writes the settings, loads the plug-in in both rows
// and logs on; after that each com_InitWrite is paired with a com_CloseWrite. What happened is
// read from three places: the requests the server recorded, the job log and a folder listing taken
// by a new reader logon. A table drives the naming and placement rules, and two separate tests
// cover awkward names and a request refused over HTTP.
constexpr int kEwsRow = 40;
constexpr int kEwsTwinRow = 41;
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Target-Pw-9";

// The listing callback receives only the text, so its destination has to be a global. tree() sets
// it just for the duration of the call; outside that it is null and collectFolder must not run.
std::vector<std::string> *listed = nullptr;
void collectFolder(char *text) {
    std::string path = text;
    // The engine's text carries a " {QP:" suffix after the path. If there is none, find returns
    // npos and the whole text is kept.
    listed->push_back(path.substr(0, path.find(" {QP:")));
}

// Shared fixture. A test calls start() first, then logon(0) for the writer, then initWrite() per
// folder; created() and tree() look at the outcome afterwards.
class EwsTargetFolders : public ::testing::Test {
protected:
    bool start(const std::string &config, const std::string &parameters) {
        server_ = std::make_unique<qp::test::FakeEwsServer>(seed_.path(), kUser, kPassword, config);
        // Leaves job_ empty, which is how TearDown knows that there is no plug-in to log off.
        if (!server_->running())
            return false;
        qp::test::writeFile(data_.file("settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
        // Both variables are set before the job is built and the libraries are loaded, and stay
        // set until the fixture is destroyed.
        dataDir_ = std::make_unique<qp::test::ScopedEnv>("QP_DATA_DIR", data_.path());
        clock_ = std::make_unique<qp::test::ScopedEnv>("QP_TEST_CLOCK", "manual");
        job_ = std::make_unique<qp::test::EngineJob>(parameters);
        // com_LoadLibraries reports success as 0, which becomes true here.
        return com_LoadLibraries(kEwsRow, kEwsTwinRow) == 0;
    }
    void TearDown() override {
        if (job_)
            (void)com_Logoff(0);
    }

    // The probe and the real logon of one side.
    int logon(int readflag) {
        // Zeroed buffers for the text arguments of com_Logon. Only user, password, server with
        // port, and the "EWS" text are filled; the rest are passed as empty strings.
        char text[12][1024] = {};
        int number = 0;
        (void)qp::copyToBuffer(text[0], kUser);
        (void)qp::copyToBuffer(text[1], kPassword);
        (void)qp::copyToBuffer(text[2], "127.0.0.1:" + std::to_string(server_->port()));
        (void)qp::copyToBuffer(text[10], "EWS");
        int result = LogonContinue;
        // Both calls share the same buffers, so whatever the first one leaves there is seen by the
        // second. The result of the second call is the one returned.
        for (int param : {0, 1})
            result = com_Logon(readflag, text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7],
                               &number, text[8], text[9], 0, param, 0, text[10], nullptr);
        return result;
    }
    int initWrite(const std::string &folder, int type) {
        std::vector<char> name(folder.begin(), folder.end());
        // com_InitWrite takes a writable buffer, so the name is copied and padded with zeros to at
        // least FlowFolderPathSize. The maximum with size + 1 keeps the terminator even for a name
        // longer than that.
        name.resize(std::max<std::size_t>(name.size() + 1, FlowFolderPathSize), '\0');
        const int result = com_InitWrite(name.data(), 0, type);
        // Called after a refused folder as well: closing must return 0 whether or not the folder
        // could be opened.
        EXPECT_EQ(com_CloseWrite(type), 0);
        return result;
    }

    // Each CreateFolder as "<name>@<parent>:<class>": the parent "root"
    // (a distinguished folder: "root" for msgfolderroot, else its id) or
    // "folder" (a FolderId).
    std::vector<std::string> created() const {
        std::vector<std::string> out;
        for (const auto &request : server_->requests()) {
            if (request.operation != "CreateFolder")
                continue;
            // Only the first match in the body counts, which is the parent given in the request. A
            // distinguished id other than msgfolderroot stays as it is, for instance
            // "publicfoldersroot"; with no distinguished id at all the parent was named by a
            // FolderId.
            std::string where = between(request.body, "<t:DistinguishedFolderId Id=\"", "\"");
            if (where == "msgfolderroot")
                where = "root";
            else if (where.empty())
                where = "folder";
            out.push_back(between(request.body, "<t:DisplayName>", "</t:DisplayName>") + "@" + where + ":" +
                          between(request.body, "<t:FolderClass>", "</t:FolderClass>"));
        }
        return out;
    }
    // Returns the text between the first open and the next close after it. For "a[b]c" with "["
    // and "]", start is 1 and end is 3, so 3 - 1 - 1 = 1 character, "b", is returned. A missing
    // open gives an empty string, a missing close gives everything up to the end.
    static std::string between(const std::string &text, const std::string &open, const std::string &close) {
        const std::size_t start = text.find(open);
        if (start == std::string::npos)
            return "";
        const std::size_t end = text.find(close, start + open.size());
        return text.substr(start + open.size(),
                           end == std::string::npos ? std::string::npos : end - start - open.size());
    }
    // The folders a fresh reader logon lists.
    std::vector<std::string> tree() {
        // A new logon with the read flag set, so the listing shows what the server holds now and
        // not what the writer remembers.
        EXPECT_EQ(logon(1), LogonOk);
        std::vector<std::string> folders;
        listed = &folders;
        // An array and not a literal, because the engine's parameter is a plain char pointer.
        char nothing[] = "";
        (void)com_GetFolderNames(nothing, collectFolder);
        listed = nullptr;
        return folders;
    }
    // Covers all requests the server has recorded up to this call, so it belongs after the last
    // step whose requests matter.
    void expectSchemaValid() const {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << ": " << request.body;
    }

    // Members are destroyed in reverse order: the job goes first, then the environment settings
    // and the server, and the temporary directories they use go last.
    qp::test::TempDir seed_, data_;
    std::unique_ptr<qp::test::FakeEwsServer> server_;
    std::unique_ptr<qp::test::ScopedEnv> dataDir_, clock_;
    std::unique_ptr<qp::test::EngineJob> job_;
};

// One com_InitWrite call. The type decides the class of a created folder: 0 gives IPF.Note, 1
// IPF.Contact, 2 IPF.Appointment and 3 IPF.Task. The result is 0 for success and 1 for a folder
// that could not be opened.
struct Step {
    std::string folder;
    int type;
    int result;
};

// The created list must match exactly and in order, so an extra request fails the case. The log
// lines are only looked for one by one, and an empty inTree skips the fresh listing altogether.
struct TargetCase {
    const char *name;
    std::string config;     // the fake's
    std::string parameters; // the job's switches
    bool readerFirst;       // the reader logs on first and InitRead sets the record's GroupFolder
    std::vector<Step> steps;
    std::vector<std::string> created;
    std::vector<std::string> logLines;
    std::vector<std::string> inTree; // paths a fresh listing shows
};
void PrintTo(const TargetCase &c, std::ostream *out) { *out << c.name; }

// A mailbox that already has its three class folders. Cases using it expect no CreateFolder for
// Contacts, Calendar or Tasks themselves.
const std::string kClassFolders = R"({"folders": [
    {"path": "Contacts", "class": "IPF.Contact", "distinguished": "contacts"},
    {"path": "Calendar", "class": "IPF.Appointment", "distinguished": "calendar"},
    {"path": "Tasks", "class": "IPF.Task", "distinguished": "tasks"}]})";

// Each level costs one request, and only if it is missing: with Projects present, Projects^2024^Q1
// sends two. Repeated steps prove the second look-up finds the folder, also in other letter case
// ("projects^2024"). /D49^2 removes up to two leading levels but keeps the last one:
// One^Two^Three^Four becomes Three^Four, and One^Two becomes Two. In the refusal case the first
// answer has no codes and lets Shared through, the second refuses Board, so Shared remains on the
// server although the step returns 1.
const TargetCase kCases[] = {
    {"ThreeLevelsInOrder",
     "{}",
     "",
     false,
     {{"Projects^2024^Q1", 0, 0}, {"Projects^2024^Q1", 0, 0}, {"projects^2024", 0, 0}},
     {"Projects@root:IPF.Note", "2024@folder:IPF.Note", "Q1@folder:IPF.Note"},
     {"Created new folder: Projects^2024^Q1", "Existing folder found"},
     {"Projects", "Projects^2024", "Projects^2024^Q1"}},
    {"ExistingTopLevelCreatesTwo",
     R"({"folders": [{"path": "Projects"}]})",
     "",
     false,
     {{"Projects^2024^Q1", 0, 0}},
     {"2024@folder:IPF.Note", "Q1@folder:IPF.Note"},
     {"Created new folder: Projects^2024^Q1"},
     {"Projects^2024^Q1"}},
    {"SentAndSentMailGoToSentItems",
     "{}",
     "",
     false,
     {{"Sent", 0, 0}, {"sent mail", 0, 0}, {"Sent Items", 0, 0}},
     {},
     {"Existing folder found"},
     {}},
    {"D264SentItemsFallsBackToSent",
     R"({"omit_folders": ["Sent Items"], "folders": [{"path": "Sent"}]})",
     "/D264",
     false,
     {{"Sent Items", 0, 0}, {"Sent", 0, 0}},
     {},
     {"QP Info: could not find Sent Items, looking for Sent", "Existing folder found"},
     {}},
    {"D264DeletedItemsFallsBackToTrash",
     R"({"omit_folders": ["Deleted Items"], "folders": [{"path": "Trash"}]})",
     "/D264",
     false,
     {{"Deleted Items", 0, 0}},
     {},
     {"QP Info: could not find Deleted Items, looking for 'Trash'", "Existing folder found"},
     {}},
    {"D264OtherNamesMatchTheListedName",
     R"({"omit_folders": ["Inbox"], "folders": [{"path": "Posteingang", "distinguished": "inbox"}]})",
     "/D264",
     false,
     {{"Posteingang", 0, 0}},
     {},
     {"Modified folder name Posteingang to Inbox", "Existing folder found"},
     {}},
    {"D49SuppressesLeadingLevels",
     "{}",
     "/D49^2",
     false,
     {{"One^Two^Three^Four", 0, 0}, {"One^Two", 0, 0}},
     {"Three@root:IPF.Note", "Four@folder:IPF.Note", "Two@root:IPF.Note"},
     {"Created new folder: Three^Four", "Created new folder: Two"},
     {"Three^Four", "Two"}},
    {"GroupFolderGoesInFrontUnlessRooted",
     "{}",
     "/GN^Old",
     true,
     {{"Inbox^X", 0, 0}, {"root^Y", 0, 0}},
     {"Old@root:IPF.Note", "Inbox@folder:IPF.Note", "X@folder:IPF.Note", "Y@root:IPF.Note"},
     {"Created new folder: Old^Inbox^X", "Created new folder: Y"},
     {"Old^Inbox^X", "Y"}},
    {"MailFolderNamedLikeAContactsFolder",
     kClassFolders,
     "",
     false,
     {{"Contacts", 0, 0}, {"Contacts", 0, 0}},
     {"Contacts-Email@root:IPF.Note"},
     {"Checking for folder Contacts-Email", "Created new folder: Contacts-Email", "Existing folder found"},
     {"Contacts-Email"}},
    {"FolderExistsRetriesWithTheSuffix",
     R"({"answers": [{"operation": "CreateFolder", "codes": ["ErrorFolderExists"], "times": 1}]})",
     "",
     false,
     {{"Projects^Q1", 0, 0}},
     {"Projects@root:IPF.Note", "Projects-Email@root:IPF.Note", "Q1@folder:IPF.Note"},
     {"QP Info: folder  already exists, changing name to Projects-Email", "Created new folder: Projects-Email^Q1"},
     {"Projects-Email^Q1"}},
    {"ClassFoldersGoUnderTheirClassFolder",
     kClassFolders,
     "",
     false,
     {{"Friends", 1, 0}, {"Holidays^2024", 2, 0}, {"Chores", 3, 0}, {"Contacts^Family", 1, 0}},
     {"Friends@folder:IPF.Contact", "Holidays@folder:IPF.Appointment", "2024@folder:IPF.Appointment",
      "Chores@folder:IPF.Task", "Family@folder:IPF.Contact"},
     {"Created new folder: Contacts^Friends", "Created new folder: Calendar^Holidays^2024",
      "Created new folder: Tasks^Chores"},
     {}},
    {"D219FlattensClassFolders",
     kClassFolders,
     "/D219",
     false,
     {{"Work^Team", 1, 0}},
     {"Work-Team@root:IPF.Contact"},
     {"Created new folder: Work-Team"},
     {}},
    {"PublicFoldersFlattenClassFolders",
     R"({"public_folders": [{"path": "Sales"}]})",
     "/EWSPUB2",
     false,
     {{"Sales^Visits", 2, 0}},
     {"Sales-Visits@publicfoldersroot:IPF.Appointment"},
     {"Writing to Public Folders", "Created new folder: Sales-Visits"},
     {}},
    {"RefusedLevelFailsTheFolder",
     R"({"answers": [{"operation": "CreateFolder", "times": 1},
                     {"operation": "CreateFolder", "codes": ["ErrorAccessDenied"], "times": 1}]})",
     "",
     false,
     {{"Shared^Board", 0, 1}},
     {"Shared@root:IPF.Note", "Board@folder:IPF.Note"},
     {"QP Info: the server refused folder Shared^Board (ErrorAccessDenied)", "Unable to create folder, ret=2",
      "QP Error: cannot create folder \"Shared^Board\""},
     {"Shared"}},
};

// Adds the parameter to the fixture by a second base, so the plain TEST_F tests below can use
// EwsTargetFolders without one.
class EwsTargetCases : public EwsTargetFolders, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(EwsTargetCases, FindOrCreateTheTarget) {
    const TargetCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start(c.config, c.parameters)) << server_->why();
    // The group folder is taken over from the reading side, so the reader has to log on and start
    // a read before the writer's logon. With /GN^Old, Inbox^X then becomes Old^Inbox^X, while
    // root^Y bypasses the prefix.
    if (c.readerFirst) {
        ASSERT_EQ(logon(1), LogonOk);
        char work[3][256] = {};
        (void)com_InitRead(work[0], work[1], work[2], 0);
    }
    ASSERT_EQ(logon(0), LogonOk);
    // A wrong result does not stop the loop, so the request list below is compared after all steps
    // of the case have run.
    for (const Step &step : c.steps)
        EXPECT_EQ(initWrite(step.folder, step.type), step.result) << step.folder;
    EXPECT_EQ(created(), c.created);
    for (const std::string &line : c.logLines)
        EXPECT_TRUE(job_->logHas(line)) << line;
    // Taken after created() was compared, because the listing logs on again and sends requests of
    // its own.
    if (!c.inTree.empty()) {
        const std::vector<std::string> folders = tree();
        for (const std::string &path : c.inTree)
            EXPECT_NE(std::find(folders.begin(), folders.end(), path), folders.end()) << path;
    }
    // Last, so that the requests of the fresh listing are checked along with the writer's.
    expectSchemaValid();
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, EwsTargetCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TargetCase> &info) { return info.param.name; });

} // namespace

namespace {

// Names as they come from sources: each is created as XML can carry it, or
// refused with a "QP Error:" line naming it, and never sent broken.
struct NameCase {
    std::string folder;
    // Expected from com_InitWrite: 0 for a name that is created, 1 for one that is refused.
    int result;
    std::string listed; // the path a fresh listing shows ("" for none)
    // An empty text means that the log is not checked for this name.
    std::string logLine;
};

TEST_F(EwsTargetFolders, NamesAreEscapedOrRefusedByName) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start("{}", "")) << server_->why();
    ASSERT_EQ(logon(0), LogonOk);
    // 1 + 1021 + 1 = 1023 characters, the longest path accepted; tooLong has 1024 and must be
    // refused.
    const std::string longest = "L" + std::string(1021, 'o') + "g";
    const std::string tooLong = longest + "!";
    // A slash is an ordinary character, only "^" separates levels. Carriage return, line feed and
    // tab each become one space, hence the two spaces in "Line  Break Tab". Blanks and line ends
    // around a level are trimmed, and empty levels are dropped unless nothing remains, as with
    // "^^".
    const NameCase cases[] = {
        {"Q&A <draft> \"2024\" 'x'", 0, "Q&A <draft> \"2024\" 'x'", ""},
        {"Clients/Acme", 0, "Clients/Acme", ""},
        {"B\xC3\xBC"
         "cher^\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82\xD1\x8B^\xE6\x97\xA5\xE6\x9C\xAC",
         0,
         "B\xC3\xBC"
         "cher^\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82\xD1\x8B^\xE6\x97\xA5\xE6\x9C\xAC",
         ""},
        {"Line\r\nBreak\tTab", 0, "Line  Break Tab", ""},
        {"  Spaced ^Out\r\n", 0, "Spaced^Out", ""},
        {"A^^B^", 0, "A^B", "QP Info: empty levels of folder A^^B^ left out"},
        {longest, 0, longest, ""},
        {tooLong, 1, "",
         "QP Error: cannot create folder \"" + tooLong + "\": the path is longer than 1,023 characters"},
        {"Bell\x07", 1, "", "QP Error: cannot create folder \"Bell\x07\": the name holds a control character"},
        {"Latin\xE9", 1, "", "QP Error: cannot create folder \"Latin\xE9\": the name is not UTF-8 text"},
        {"^^", 1, "", "QP Error: cannot create folder \"^^\": the name has no level"},
    };
    for (const NameCase &c : cases) {
        EXPECT_EQ(initWrite(c.folder, 0), c.result) << c.folder;
        if (!c.logLine.empty()) {
            EXPECT_TRUE(job_->logHas(c.logLine)) << c.logLine;
        }
    }
    expectSchemaValid();
    // The accepted names add up to 1 + 1 + 3 + 1 + 2 + 2 + 1 = 11 levels. None of them shares a
    // level with another, so each level needs its own request.
    EXPECT_EQ(created().size(), 11u) << "one request per level created, none for a refused name";
    const std::vector<std::string> folders = tree();
    // Refused names have an empty listed path and are passed over; for them the request count
    // above is the evidence.
    for (const NameCase &c : cases)
        if (!c.listed.empty()) {
            EXPECT_NE(std::find(folders.begin(), folders.end(), c.listed), folders.end()) << c.listed;
        }
}

} // namespace

namespace {

// Here the whole HTTP request fails, unlike the refusal inside a normal answer in the table above.
// The fault is set up for nine requests, so a repeated attempt would be refused as well.
TEST_F(EwsTargetFolders, RefusedRequestKeepsTheAnswerAndFailsTheFolder) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(
        start(R"({"answers": [{"operation": "CreateFolder", "status": 403, "fault": "Forbidden", "times": 9}]})", ""))
        << server_->why();
    ASSERT_EQ(logon(0), LogonOk);
    EXPECT_EQ(initWrite("Archive", 0), 1);
    // The server's answer is kept in the user's debug directory, and the error line must give
    // exactly this path.
    const std::string copy = job_->systemDir() + "debug/ann/createfolder_error0.js";
    EXPECT_TRUE(job_->logHas("QP Error: unable to create folder, http error 403, see " + copy));
    EXPECT_NE(qp::test::readFile(copy).find("Forbidden"), std::string::npos);
    EXPECT_TRUE(job_->logHas("Unable to create folder, ret=2"));
    EXPECT_TRUE(job_->logHas("QP Error: cannot create folder \"Archive\""));
    // The request file in the work directory has to be removed on the failure path too.
    EXPECT_FALSE(std::filesystem::exists(job_->workDir() + "create.xml"));
    expectSchemaValid();
}

} // namespace
