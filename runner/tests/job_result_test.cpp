// The runner's job from the data types to its end, run in-process where no
// connector has to load: the data types' order and their refusals, the
// batch commands with the values they get, the result file, the temp
// folder's cleaning and the runaway copy; and the small rules the drivers
// and logons go by, as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "runner/batch_commands.h"
#include "runner/data_type_drivers.h"
#include "runner/job_end.h"
#include "runner/logon_pair.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

TEST(JobResult, ResultCodesOfFailureCodes) {
    const std::pair<int, int> cases[] = {{2, 7}, {1, 1}, {3, 2}, {4, 3}, {6, 6}, {0, 0}, {5, 0}, {-1, 0}};
    for (auto [failure, result] : cases)
        EXPECT_EQ(resultCode(failure), result) << failure;
}

TEST(JobResult, BatchVariablesFromTheSwitch) {
    struct Case {
        const char *value;
        std::vector<std::string> vars;
    } cases[] = {
        {"a;;b", {"a", "b", "", "", "", "", "keep7", "keep8"}},
        {"1;2;3;4;5;6;7", {"1", "2", "3", "4", "5", "6", "keep7", "keep8"}},
        {";;", {"", "", "", "", "", "", "keep7", "keep8"}},
        {"x\"; rm -rf ~; \"", {"x\"", " rm -rf ~", " \"", "", "", "", "keep7", "keep8"}},
    };
    for (const Case &c : cases) {
        JobDescription job;
        job.batchVariables[6] = "keep7";
        job.batchVariables[7] = "keep8";
        splitBatchVariables(job, c.value);
        EXPECT_EQ(std::vector<std::string>(job.batchVariables.begin(), job.batchVariables.end()), c.vars) << c.value;
    }
}

TEST(JobResult, LogonAddressTypes) {
    struct Case {
        int dataType;
        const char *tag;
        int adrType;
    } cases[] = {{DataTypeEmail, "IMAP8", 0},     {DataTypeCalendar, "VCS", 99},  {DataTypeTasks, "VCS", 100},
                 {DataTypeContacts, "LDIF", 3},   {DataTypeContacts, "NOTES", 4}, {DataTypeContacts, "M365", 1},
                 {DataTypeContacts, "GAPPS", 18}, {DataTypeContacts, "ldif", 1}};
    for (const Case &c : cases)
        EXPECT_EQ(logonAddressType(c.dataType, c.tag), c.adrType) << c.dataType << " " << c.tag;
}

TEST(JobResult, TargetFolderNames) {
    EXPECT_EQ(cutMailStoreSuffixes("Archive.mbox^messages"), "Archive");
    EXPECT_EQ(cutMailStoreSuffixes("Old.MBOX^Mbox^x"), "Old");
    EXPECT_EQ(cutMailStoreSuffixes("Inbox^#msgs"), "Inbox");
    EXPECT_EQ(cutMailStoreSuffixes("Inbox^Projects"), "Inbox^Projects");
    EXPECT_EQ(lastFolderLevel("Inbox^Old"), "Old");
    EXPECT_EQ(lastFolderLevel("Inbox"), "Inbox");
    EXPECT_EQ(folderNameForPath("Old"), "Old");
    EXPECT_EQ(folderNameForPath("../../etc"), "____etc");
    EXPECT_EQ(folderNameForPath("a/b..c"), "a_b_c");
    EXPECT_TRUE(hasTargetTwin(40));
    EXPECT_TRUE(hasTargetTwin(47));
    EXPECT_FALSE(hasTargetTwin(22));
}

class LogonTest : public test::RunnerTest {};

// A logon test of a side with no database, user or password counts as done
// without asking the engine, with result 3 in its line.
TEST_F(LogonTest, EmptySideCountsAsDone) {
    std::string path = dir() + "inv.txt";
    state().settings.logonTestMode = true;
    state().InventoryFile = std::fopen(path.c_str(), "w");
    ASSERT_NE(state().InventoryFile, nullptr);
    EXPECT_EQ(DoLogon(state(), DataTypeEmail, "", "", "", "misc", 0, 1), 1);
    std::fclose(state().InventoryFile);
    state().InventoryFile = nullptr;
    EXPECT_EQ(qp::test::readFile(path), "Logon test: DataType=0, readflag=1, result=3 for user=, db=\n");
}

class JobEnd : public test::RunnerTest {
protected:
    void SetUp() override {
        test::RunnerTest::SetUp();
        platform::setProgramStarter(&starter_);
    }
    void TearDown() override {
        platform::setProgramStarter(nullptr);
        test::RunnerTest::TearDown();
    }
    // The index of the first log line equal to `want`, or -1.
    int lineAt(const std::string &want) {
        std::vector<std::string> lines = logLines();
        auto found = std::find(lines.begin(), lines.end(), want);
        return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
    }
    std::string side(const char *header, const char *tag, const std::string &texts = "db\nuser\npw\nmisc\n0\n") {
        return std::string(header) + "\n" + tag + "\n" + texts;
    }
    // A job that completes without loading a connector: it asks for the
    // mail rules alone, which only log that they are not migrated.
    std::string rulesOnly(const std::string &more = "") {
        return "[Migrating]\n0 0 0 0 0 0 1\n" + side("[RulesFrom]", "GOOGLE") + side("[RulesTo]", "FS") + more +
               "[TranslationTable]\n";
    }
    platform::RecordingProgramStarter starter_;
};

// No connector of the job can load here: every data type fails on its
// own and the next still runs, in the fixed order; an email job between
// two sides of one system without a twin is refused before loading.
TEST_F(JobEnd, DataTypesInOrderEachFailingAlone) {
    writeJob("[Migrating]\n1 1 1 1\n" + side("[EmailFrom]", "TF") + side("[EmailTo]", "TF") + side("[ABFrom]", "LDIF") +
             side("[ABTo]", "VCARD") + side("[CalFrom]", "VCS") + side("[CalTo]", "VCS") + side("[TaskFrom]", "VCS") +
             side("[TaskTo]", "VCS") + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    EXPECT_EQ(run({"/JOBNO", "12"}), 1);
    int calendar = lineAt("Converting calendar \"vCalendar VCS/ICS\" to \"vCalendar VCS/ICS\"");
    int contacts = lineAt("Converting address book \"LDIF\" to \"Vcard/VCF\"");
    int tasks = lineAt("Converting tasks \"VCS/ICS\" to \"VCS/ICS\"");
    int email = lineAt("Converting email \"Transport File\" to \"Transport File\"");
    ASSERT_NE(calendar, -1);
    std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QP Error: Unable to load migration dlls"), 3);
    EXPECT_LT(calendar, contacts);
    EXPECT_LT(contacts, tasks);
    EXPECT_LT(tasks, email);
    EXPECT_EQ(lines[static_cast<std::size_t>(email) + 1], "QP Error: Cannot convert same to same");
    EXPECT_EQ(qp::test::readFile(dir() + "job12/12.result"), "Completed=1\n");
    EXPECT_EQ(lineAt("end Migrate_Cal"), -1) << "a failed load returns at once";
}

// A failed translation table skips the pre-batch command and the data
// types, never the engine's end, the post-batch command or the result.
TEST_F(JobEnd, FailedTranslationTableStillEndsTheJob) {
    qp::test::writeFile(dir() + "pre.sh", "echo pre\n");
    qp::test::writeFile(dir() + "post.sh", "echo post $var1\n");
    writeJob("[SwitchData]\n/PREBATCH " + dir() + "pre.sh /POSTBATCH " + dir() +
             "post.sh /BATCHVARS v1\n"
             "[Migrating]\n1 0 0 0\n" +
             side("[EmailFrom]", "TF") + side("[EmailTo]", "PDF"));
    EXPECT_EQ(run({"/JOBNO", "12"}), 1);
    ASSERT_EQ(starter_.started().size(), 1u);
    EXPECT_EQ(starter_.started()[0], (std::vector<std::string>{"/bin/sh", state().workFolder + "prebatch.bat"}));
    EXPECT_LT(lineAt("at FinishJob"), lineAt("Executing batch file " + dir() + "post.sh"));
    EXPECT_EQ(lineAt("Converting email \"Transport File\" to \"PDF Text\""), -1);
    EXPECT_EQ(qp::test::readFile(dir() + "job12/12.result"), "Completed=1\n");
}

// The batch command's copy holds the script as written; the job's values
// travel beside it in the environment.
TEST_F(JobEnd, BatchCopyKeepsTheScriptValuesGoToTheEnvironment) {
    qp::test::writeFile(dir() + "pre.sh", "echo \"$var2\" \"$SourceP2\"\r\necho done\n");
    writeJob("[SwitchData]\n/PREBATCH " + dir() + "pre.sh /BATCHVARS a;b\n" +
             rulesOnly(side("[EmailFrom]", "TF", "store\nann $var1\nsecret\nm\n0\n") + side("[EmailTo]", "PDF")));
    EXPECT_EQ(run({"/JOBNO", "12"}), 2);
    std::string copy = state().workFolder + "prebatch.bat";
    ASSERT_EQ(starter_.environments().size(), 1u);
    const platform::EnvironmentValues &values = starter_.environments()[0];
    auto value = [&](const std::string &name) {
        for (const auto &[n, v] : values)
            if (n == name)
                return v;
        return std::string("<none>");
    };
    EXPECT_EQ(value("var1"), "a");
    EXPECT_EQ(value("var2"), "b");
    EXPECT_EQ(value("var8"), "");
    EXPECT_EQ(value("SourceP1"), "store");
    EXPECT_EQ(value("SourceP2"), "ann ") << "the job file's own placeholders were filled when it was read";
    EXPECT_EQ(value("SourceP3"), "secret");
    EXPECT_EQ(value("TargetP2"), "user");
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_NE(lineAt("Executing batch file " + dir() + "pre.sh"), -1);
    EXPECT_NE(lineAt("Batch file is completed"), -1);
}

struct EndCase {
    const char *label;
    std::vector<std::string> arguments;
    bool cleaned; // the job's own work folder is gone
    bool jobFileKept;
    std::string resultPath;
};

void PrintTo(const EndCase &c, std::ostream *out) { *out << c.label; }

class JobEndFolders : public JobEnd, public ::testing::WithParamInterface<EndCase> {};

// The job's work files go into a folder of its own made inside the temp
// folder (given or the default, the data folder), which the job end removes
// whole unless /V or /QP12 keeps it; nothing else of the temp folder is
// touched. Where the result goes, and whether the job control file stays.
TEST_P(JobEndFolders, RemovesOnlyItsOwnWorkFolder) {
    const EndCase &c = GetParam();
    std::string temp = dir() + "temp/";
    std::filesystem::create_directories(temp + "sub");
    std::filesystem::create_directories(dir() + "data");
    qp::test::writeFile(temp + "left.txt", "x");
    qp::test::writeFile(temp + "sub/kept.txt", "x");
    qp::test::writeFile(dir() + "data/registry.txt", "x");
    writeJob(rulesOnly());
    std::vector<std::string> args = {"/JOBNO", "12"};
    for (const std::string &a : c.arguments)
        args.push_back(a == "<temp>" ? temp : a == "<job>" ? dir() + "job12/" : a);
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(qp::test::readFile(dir() + c.resultPath), "Completed=7\n");
    const std::string tempFolder = c.arguments.empty()         ? dir() + "data/"
                                   : c.arguments[1] == "<job>" ? dir() + "job12/"
                                                               : temp;
    const std::string work = state().workFolder;
    EXPECT_EQ(work.rfind(tempFolder + "qpcmd-job12-", 0), 0u) << work;
    EXPECT_EQ(!std::filesystem::exists(work + "job12.dat"), c.cleaned);
    EXPECT_EQ(!std::filesystem::exists(work), c.cleaned);
    EXPECT_TRUE(std::filesystem::exists(temp + "left.txt"));
    EXPECT_TRUE(std::filesystem::exists(temp + "sub/kept.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir() + "data/registry.txt"));
    EXPECT_EQ(std::filesystem::exists(jobFile()), c.jobFileKept);
    EXPECT_EQ(lineAt("Cleaning directory " + work) != -1, c.cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JobEndFolders,
    ::testing::Values(EndCase{"GivenTemp", {"/D", "<temp>"}, true, false, "job12/12.result"},
                      EndCase{"DefaultTemp", {}, true, false, "job12/12.result"},
                      EndCase{"Verbose", {"/D", "<temp>", "/V"}, false, true, "job12/12.result"},
                      EndCase{"LocalRun", {"/D", "<temp>", "/QP12"}, false, true, "temp/12.result"},
                      EndCase{"TempIsTheJobFolder", {"/D", "<job>"}, true, false, "job12/12.result"}),
    [](const auto &info) { return std::string(info.param.label); });

// More than 200 folder map rows keep the job control file as a runaway copy
// named after the time (UTC) without leading zeros; a clean job's last
// status record carries the failure code 2.
TEST_F(JobEnd, RunawayCopyAndLastStatusRecord) {
    std::string map;
    for (int i = 0; i < 201; ++i)
        map += "Old" + std::to_string(i) + "\tNew" + std::to_string(i) + "\n";
    std::string text = rulesOnly("[FolderConvert]\n[FolderExclude]\n[FolderMap]\n" + map);
    writeJob(text);
    EXPECT_EQ(run({"/JOBNO", "12"}), 2);
    EXPECT_EQ(qp::test::readFile(dir() + "job12/runaway147.qpd"), text);
    EXPECT_NE(lineAt("Possible runaway error, configuration saved to " + dir() + "job12/runaway147.qpd"), -1);
    EXPECT_EQ(state().status.record.CompletionCode, 2);
    EXPECT_NE(lineAt("Finished qpcmd"), -1);
}

} // namespace
} // namespace qp::runner
