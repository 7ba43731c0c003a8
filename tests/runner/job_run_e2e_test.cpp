// Whole jobs through qpcmd as the agent starts it: the job control file
// names the file reader (tag ZIMBRA) as the source of every data type and
// the recording writer (CALDAV, TESTREC) as the target. Each run's job log,
// status file (decoded by the console-side reader status_file.py), result
// file, exit code and the writer's recording are checked: a clean job,
// failed logons on either side, a writer that fails items, one that stops a
// folder, and the email target's per-folder logon; and the batch commands
// before and after a job with the job values they receive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

using testconnector::readRecording;
using testconnector::Recording;

// A job's folders: the file reader's store with a folder of each class, the
// writer's output folder, the temp folder and the job control file.
class JobFolder {
public:
    JobFolder() {
        item("Inbox", "1",
             "Subject: Plan\nMessageDate: 2024-05-02 10:00:00\n"
             "Part: kind=Attachment; name=plan.pdf\nplan\n.\n");
        item("Inbox", "2", "Subject: Stop here\nMessageDate: 2024-05-03 10:00:00\n");
        item("Sent Items", "1", "Subject: Answer\nMessageDate: 2024-05-04 10:00:00\n");
        classFolder("Contacts", "contacts", "ObjectType: contact\nSubject: Ann Lee\n");
        classFolder("Calendar", "calendar",
                    "ObjectType: calendar\nSubject: Meeting\nStartDate: 2024-05-06 10:00:00\n"
                    "EndDate: 2024-05-06 11:00:00\n");
        classFolder("Tasks", "tasks", "ObjectType: task\nSubject: Call back\n");
        std::filesystem::create_directories(target());
        std::filesystem::create_directories(work());
    }

    std::string store() const { return dir_.file("store/"); }
    std::string target() const { return dir_.file("target/"); }
    std::string work() const { return dir_.file("work/"); }
    // The job's own work folder inside work() ("qpcmd-job5-" and six
    // characters), which a run under /V leaves behind; "" when there is none.
    std::string ownWorkFolder() const {
        for (const auto &entry : std::filesystem::directory_iterator(work()))
            if (entry.is_directory() && entry.path().filename().string().rfind("qpcmd-job5-", 0) == 0)
                return entry.path().string() + "/";
        return "";
    }
    std::string path(const std::string &name) const { return dir_.file(name); }
    std::string jobFile() const { return dir_.file("job5.qpd"); }
    std::string log() const { return dir_.file("job5/qplog-5.html"); }
    std::string statusFile() const { return dir_.file("job5/5.status"); }
    std::string resultFile() const { return dir_.file("job5/5.result"); }

    // The job control file: every data type from the store to the target;
    // the email target's Database may differ.
    void writeJob(const std::string &switches, const std::string &emailTarget = "") const {
        auto side = [](const std::string &name, const std::string &tag, const std::string &database,
                       const std::string &user, const std::string &password, const std::string &misc) {
            return "[" + name + "]\n" + tag + "\n" + database + "\n" + user + "\n" + password + "\n" + misc + "\n0\n";
        };
        std::string text = "[SwitchData]\n" + switches + "\n[Migrating]\n1 1 1 1\n";
        text += side("EmailFrom", "ZIMBRA", store(), "x\"; rm -rf ~; \"", "secret1", "$(touch " + path("pwned") + ")");
        text += side("EmailTo", "TESTREC", emailTarget.empty() ? target() : emailTarget, "bob", "secret2", "");
        for (const char *from : {"ABFrom", "CalFrom", "TaskFrom"})
            text += side(from, "ZIMBRA", store(), "ann", "secret1", "");
        for (const char *to : {"ABTo", "CalTo", "TaskTo"})
            text += side(to, "CALDAV", target(), "bob", "secret2", "");
        text += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(jobFile(), text);
    }

    CommandResult run(const std::vector<std::string> &extra = {}) const {
        std::vector<std::string> argv = {binDir() + "/qpcmd", "/F", jobFile(), "/JOBNO", "5", "/D", work()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runCommand(argv, "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
    }

    // The job log's lines without their time stamps.
    std::vector<std::string> logLines() const { return readLogLines(log()); }

    // The status file's records, each as field name -> value.
    std::vector<std::map<std::string, std::string>> statusRecords() const { return readStatusRecords(statusFile()); }

    void item(const std::string &folder, const std::string &name, const std::string &text) const {
        std::filesystem::create_directories(store() + folder);
        writeFile(store() + folder + "/" + name + ".item", text);
    }

private:
    void classFolder(const std::string &folder, const std::string &kind, const std::string &text) const {
        item(folder, "1", text);
        writeFile(store() + folder + "/folder.txt", "Class: " + kind + "\n");
    }

    TempDir dir_;
};

// The position of the first line equal to `want` at or after `from`; npos
// when there is none.
std::size_t findLine(const std::vector<std::string> &lines, const std::string &want, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == want)
            return i;
    return std::string::npos;
}

struct JobCase {
    const char *label;
    std::string storeControl;          // the file reader's control file ("" none)
    std::string targetControl;         // the recording writer's
    int exitCode;                      // gFailed
    std::string result;                // the result file
    std::vector<std::string> logLines; // in this order
    std::vector<std::string> absent;   // lines the log must not hold
    std::vector<std::string> written;  // "<folder>=<result>" of each item the writer recorded
    std::string emailFatalFlags;       // FatalFlags of the email data type's last record
    std::string resultLine;            // standard error's last line, between "job 5 " and "; log: "
};

void PrintTo(const JobCase &c, std::ostream *out) { *out << c.label; }

const std::vector<std::string> kEveryType = {
    "Converting calendar \"Zimbra\" to \"CalDAV Server\"",      "end Migrate_Cal",
    "Converting address book \"Zimbra\" to \"CardDAV Server\"", "end Migrate_AB",
    "Converting tasks \"Zimbra\" to \"CalDAV Server\"",         "end Migrate_Task",
    "Converting email \"Zimbra (API)\" to \"Test Recorder\"",
};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const JobCase kJobCases[] = {
    {"Clean",
     "",
     "",
     2,
     "Completed=7\n",
     join(kEveryType, {"libraries loaded successfully", "From database logged on", "To database logged on",
                       "actual folders to convert:", "   Inbox, message count=2", "   Sent Items, message count=1",
                       "qpcmd: 1: Folder Inbox: Msgs=2, Atts=1", "qpcmd: 2: Folder Sent Items: Msgs=1, Atts=0",
                       "Folders: 2; Messages: 3; Attachments: 1", "end Migrate_Email", "at CleanUp", "at FinishJob",
                       "Result code to daemon: 7", "Finished qpcmd"}),
     {},
     {"Calendar=0", "Contacts=0", "Tasks=0", "Inbox=0", "Inbox=0", "Sent Items=0"},
     "0",
     "completed: 5 folders, 6 items, 0 failed items"},
    {"SourceLogonFails",
     "logon 2\n",
     "",
     3,
     "Completed=2\n",
     {"QP Error: Invalid password", "QP Error: From logon return: 2", "QP Error: Invalid password",
      "QP Error: From logon return: 2", "Result code to daemon: 2"},
     {"To database logged on", "end Migrate_Email"},
     {},
     "",
     "failed: the source logon failed: 0 folders, 0 items, 0 failed items"},
    {"TargetLogonFails",
     "",
     "logon 3\n",
     4,
     "Completed=3\n",
     {"From database logged on", "QP Error: Invalid database or directory: <target>", "QP Error: To logon return: 3",
      "Result code to daemon: 3"},
     {"To database logged on", "end Migrate_Email"},
     {},
     "",
     "failed: the target logon failed: 0 folders, 0 items, 0 failed items"},
    {"WriterFailsItems",
     "",
     "write 1234 at 1\n",
     2,
     "Completed=7\n",
     join(kEveryType, {"qpcmd: 1: Folder Inbox: Msgs=1, Atts=1, Failed=1",
                       "Folders: 2; Messages: 2; Attachments: 1; Failed: 1", "Result code to daemon: 7"}),
     {},
     {"Calendar=0", "Contacts=0", "Tasks=0", "Inbox=0", "Inbox=1234", "Sent Items=0"},
     "",
     "completed: 5 folders, 5 items, 1 failed items"},
    {"WriterStopsFolder",
     "",
     "write 1235 at 1\n",
     1,
     "Completed=1\n",
     join(kEveryType, {"qpcmd: return from ConvertFolder: 99",
                       "QP Info: migration ended prematurely: the target stopped accepting items in folder Inbox; the "
                       "remaining folders are not converted",
                       "QP Error: the job ended early in folder Inbox: the target stopped accepting items in folder "
                       "Inbox; 1 items not tried",
                       "Folders: 0; Messages: 0; Attachments: 0; Failed: 1", "after com_Logoff", "end Migrate_Email",
                       "Result code to daemon: 1"}),
     {"qpcmd: Converting folder Sent Items"},
     {"Calendar=0", "Contacts=0", "Tasks=0", "Inbox=0", "Inbox=1235"},
     "+2",
     "ended early (the target stopped accepting items in folder Inbox): 3 folders, 4 items, 1 failed items, 1 items "
     "not tried"},
};

class JobRun : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobRun, LogStatusResultAndExitCode) {
    const JobCase &c = GetParam();
    JobFolder job;
    job.writeJob("/MAXDLIST 500");
    if (!c.storeControl.empty())
        writeFile(job.store() + "control.txt", c.storeControl);
    if (!c.targetControl.empty())
        writeFile(job.target() + "control.txt", c.targetControl);

    CommandResult result = job.run();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
    EXPECT_EQ(readFile(job.resultFile()), c.result);

    std::vector<std::string> lines = job.logLines();
    std::size_t at = 0;
    for (std::string want : c.logLines) {
        if (std::size_t mark = want.find("<target>"); mark != std::string::npos)
            want.replace(mark, 8, job.target());
        std::size_t found = findLine(lines, want, at);
        EXPECT_NE(found, std::string::npos) << "in order after line " << at << ": " << want;
        if (found != std::string::npos)
            at = found + 1;
    }
    for (const std::string &unwanted : c.absent)
        EXPECT_EQ(findLine(lines, unwanted), std::string::npos) << unwanted;
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("prebatch"), std::string::npos) << line;
    }
    // Standard error ends with the job's result line; the errors that
    // failed it come before.
    ASSERT_FALSE(result.errors.empty());
    std::string last = result.errors.substr(0, result.errors.size() - 1);
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    EXPECT_EQ(last, "qpcmd: job 5 " + c.resultLine + "; log: " + job.log());
    for (const std::string &want : c.logLines) {
        if (want.rfind("QP Error:", 0) == 0 && want.find("<target>") == std::string::npos) {
            EXPECT_NE(result.errors.find(want + "\n"), std::string::npos) << want;
        }
    }

    Recording recording = readRecording(job.target() + "recording.txt");
    std::vector<std::string> written;
    for (const auto &item : recording.items)
        written.push_back(item.folder + "=" + std::to_string(item.result));
    EXPECT_EQ(written, c.written);

    // The records: one CompletionCode 6 per data type that logged on, the
    // last one the job's failure code; the email data type adds 2 to its
    // fatal flags after a stopped folder.
    auto records = job.statusRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["CompletionCode"], std::to_string(c.exitCode));
    std::vector<std::map<std::string, std::string>> ends;
    for (auto &record : records)
        if (record["CompletionCode"] == "6")
            ends.push_back(record);
    if (!c.emailFatalFlags.empty()) {
        ASSERT_EQ(ends.size(), 4u);
        int fatal = std::stoi(ends.back()["FatalFlags"]);
        if (c.emailFatalFlags == "+2")
            EXPECT_EQ(fatal & 2, 2) << "an aborted folder adds 2";
        else
            EXPECT_EQ(std::to_string(fatal), c.emailFatalFlags);
    }
    // The report data sits next to the result; the temp folder given with
    // /D holds no file any more and the job control file is gone.
    EXPECT_TRUE(std::filesystem::exists(job.path("job5/5.dat")));
    for (const auto &entry : std::filesystem::directory_iterator(job.work()))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    EXPECT_FALSE(std::filesystem::exists(job.jobFile()));
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobRun, ::testing::ValuesIn(kJobCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The run modes: a logon test tries each side's logon and writes a line
// for each into the inventory file; an inventory lists each data type's
// folders there after the source logon alone; /RL logs on to the target
// first. Neither test nor inventory converts anything. /D172 passes over
// a folder without items.
TEST(JobRunModes, LogonTestInventoryAndReverseLogon) {
    struct ModeCase {
        const char *label;
        std::string switches;
        std::vector<std::string> arguments;
        std::vector<std::string> inventory; // lines of inv5.txt (<store> for the store)
        std::vector<std::string> logLines;  // in this order
        std::size_t written;
        bool emptyFolder = false; // the store also holds a mail folder without items
    };
    const ModeCase cases[] = {
        {"LogonTest",
         "",
         {"/LOGON", "/V"},
         {"Logon test: DataType=2, readflag=1, result=0 for user=ann, db=<store>",
          "Logon test: DataType=2, readflag=0, result=0 for user=bob, db=<target>",
          "Logon test: DataType=1, readflag=1, result=0 for user=ann, db=<store>",
          "Logon test: DataType=1, readflag=0, result=0 for user=bob, db=<target>",
          "Logon test: DataType=3, readflag=1, result=0 for user=ann, db=<store>",
          "Logon test: DataType=3, readflag=0, result=0 for user=bob, db=<target>",
          "Logon test: DataType=0, readflag=1, result=0 for user=x\"; rm -rf ~; \", db=<store>",
          "Logon test: DataType=0, readflag=0, result=0 for user=bob, db=<target>"},
         {"QP Console (version Unknown) performing logon test", "From database logged on", "To database logged on",
          "user calendar folder convert list:", "after Calendar com_Terminate", "end Migrate_Email"},
         0},
        {"Inventory",
         "",
         {"/INVENT", "/V"},
         {"2\tCalendar\t1", "1\tContacts\t1", "3\tTasks\t1", "0\tInbox\t2", "0\tSent Items\t1"},
         {"QP Console (version Unknown) performing inventory", "From database logged on",
          "starting GetFolderNames for calendar", "after Calendar com_Terminate", "end Migrate_Email"},
         0},
        {"ReverseLogon",
         "/RL",
         {},
         {},
         {"To database logged on", "From database logged on", "end Migrate_Cal", "end Migrate_Email"},
         6},
        {"EmptyFolderSkipped",
         "/D172",
         {},
         {},
         {"   Empty, message count=0", "QP Warning: empty folder Empty skipped due to no messages",
          "qpcmd: 2: Folder Inbox: Msgs=2, Atts=1", "Folders: 2; Messages: 3; Attachments: 1"},
         6,
         true},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.label);
        JobFolder job;
        if (c.emptyFolder)
            std::filesystem::create_directories(job.store() + "Empty");
        job.writeJob(c.switches);
        CommandResult result = job.run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output << result.errors;
        EXPECT_EQ(readFile(job.resultFile()), "Completed=7\n");
        std::string inventory;
        for (std::string line : c.inventory) {
            for (auto [mark, folder] : {std::pair{"<store>", job.store()}, std::pair{"<target>", job.target()}})
                if (std::size_t at = line.find(mark); at != std::string::npos)
                    line.replace(at, std::string(mark).size(), folder);
            inventory += line + "\n";
        }
        if (!c.inventory.empty()) {
            EXPECT_EQ(readFile(job.path("job5/inv5.txt")), inventory);
        }
        std::vector<std::string> lines = job.logLines();
        std::size_t at = 0;
        for (const std::string &want : c.logLines) {
            std::size_t found = findLine(lines, want, at);
            EXPECT_NE(found, std::string::npos) << "in order: " << want;
            if (found != std::string::npos)
                at = found + 1;
        }
        if (!c.inventory.empty()) {
            EXPECT_EQ(findLine(lines, "actual folders to convert:"), std::string::npos);
            EXPECT_EQ(findLine(lines, "To database logged on") == std::string::npos,
                      c.label == std::string("Inventory"));
        }
        EXPECT_EQ(readRecording(job.target() + "recording.txt").items.size(), c.written);
    }
}

// /MAILRULES rewrites the rules file in the work folder through the job's
// folder map once the email folders are done; a logon test leaves it.
TEST(JobRunMailRules, RewrittenAfterTheEmailFolders) {
    const std::string rules = "Name=Boss\r\nTypes=1 0 0\r\nAction=move Inbox\r\n^\r\n";
    for (bool logonTest : {false, true}) {
        SCOPED_TRACE(logonTest ? "logon test" : "migration");
        JobFolder job;
        job.writeJob("/MAILRULES");
        std::string text = readFile(job.jobFile());
        text.replace(text.find("[FolderMap]\n"), 12, "[FolderMap]\nInbox\tArchive\n");
        writeFile(job.jobFile(), text);
        // The rules file that a source leaves in the work folder, put there
        // by the pre-batch command (its copy runs from that folder).
        writeFile(job.path("rules.dat"), rules);
        writeFile(job.path("pre.sh"), "cp '" + job.path("rules.dat") + "' \"$(dirname \"$0\")/mboxrules.dat\"\n");
        text = readFile(job.jobFile());
        text.replace(text.find("/MAILRULES"), 10, "/MAILRULES /PREBATCH " + job.path("pre.sh"));
        writeFile(job.jobFile(), text);
        std::vector<std::string> arguments = {"/V"};
        if (logonTest)
            arguments.push_back("/LOGON");
        EXPECT_EQ(job.run(arguments).exitCode, 2);
        std::string after = readFile(job.ownWorkFolder() + "mboxrules.dat");
        if (logonTest)
            EXPECT_EQ(after, rules);
        else
            EXPECT_NE(after.find("Action=move Archive"), std::string::npos) << after;
    }
}

// An email target Database naming "$foldername" logs on to the target once
// per folder with the folder's last level in its place ("..", which could
// climb out of the target's folder, does not pass). A folder whose target
// cannot log on ends the data type with gFailed 4; the driver still shuts
// the connectors down.
TEST(JobRunPerFolder, TargetLogsOnPerFolder) {
    JobFolder job;
    job.item("Archive/x..y", "1", "Subject: Deep\nMessageDate: 2024-05-05 10:00:00\n");
    job.item("Zeta", "1", "Subject: Last\nMessageDate: 2024-05-05 10:00:00\n");
    for (const char *folder : {"out/Inbox", "out/Sent Items", "out/x_y", "out/Archive"})
        std::filesystem::create_directories(job.path(folder));
    job.writeJob("", job.path("out/$FolderName"));

    CommandResult result = job.run();
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(readFile(job.resultFile()), "Completed=3\n");
    std::vector<std::string> lines = job.logLines();
    std::size_t at = 0;
    for (const std::string &want :
         {std::string("Substituting source folder name in target database"),
          "Modified target database: " + job.path("out/Archive"),
          std::string("qpcmd: 1: Folder Archive: Msgs=0, Atts=0"), "Modified target database: " + job.path("out/x_y"),
          std::string("To database logged on"), "Modified target database: " + job.path("out/Inbox"),
          "Modified target database: " + job.path("out/Sent Items"),
          "Modified target database: " + job.path("out/Zeta"), std::string("QP Error: To logon return: 3"),
          std::string("after com_Logoff"), std::string("after Email com_Terminate"),
          std::string("end Migrate_Email")}) {
        std::size_t found = findLine(lines, want, at);
        EXPECT_NE(found, std::string::npos) << "in order: " << want;
        if (found != std::string::npos)
            at = found + 1;
    }
    EXPECT_EQ(readRecording(job.path("out/x_y/recording.txt")).items.size(), 1u);
    EXPECT_EQ(readRecording(job.path("out/Inbox/recording.txt")).items.size(), 2u);
    EXPECT_EQ(readRecording(job.path("out/Sent Items/recording.txt")).items.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(job.path("out/Zeta")));
}

// The batch commands before and after the job get every job value as an
// environment variable and run from an owner-only copy that is gone
// afterwards; a value that looks like shell code stays plain text.
TEST(JobRunBatch, CommandsGetJobValuesAsPlainText) {
    JobFolder job;
    std::string script = "#!/bin/sh\n"
                         "out=\"$1\"\n"
                         "printf '%s\\n' \"$var1\" \"$var2\" \"$var3\" \"$SourceP1\" \"$SourceP2\" \"$SourceP4\" "
                         "\"$TargetP1\" \"$TargetP2\" \"$(stat -c %a \"$0\")\" >> " +
                         job.path("batch.out") + "\n";
    writeFile(job.path("pre.sh"), script);
    writeFile(job.path("post.sh"), "echo post $var2 >> " + job.path("batch.out") + "\n");
    job.writeJob("/BATCHVARS a;;b;c /PREBATCH " + job.path("pre.sh") + " /POSTBATCH " + job.path("post.sh"));

    CommandResult result = job.run({"/V"});
    EXPECT_EQ(result.exitCode, 2) << result.output << result.errors;
    std::string expected = "a\nb\nc\n" + job.store() + "\nx\"; rm -rf ~; \"\n$(touch " + job.path("pwned") + ")\n" +
                           job.target() + "\nbob\n700\npost b\n";
    EXPECT_EQ(readFile(job.path("batch.out")), expected);
    EXPECT_FALSE(std::filesystem::exists(job.path("pwned")));
    EXPECT_FALSE(std::filesystem::exists(job.ownWorkFolder() + "prebatch.bat")) << "the copy is removed after each run";
    EXPECT_TRUE(std::filesystem::exists(job.jobFile())) << "/V keeps the job control file";

    std::vector<std::string> lines = job.logLines();
    std::size_t pre = findLine(lines, "Executing batch file " + job.path("pre.sh"));
    std::size_t first = findLine(lines, "Converting calendar \"Zimbra\" to \"CalDAV Server\"");
    std::size_t finish = findLine(lines, "at FinishJob");
    std::size_t post = findLine(lines, "Executing batch file " + job.path("post.sh"));
    ASSERT_NE(pre, std::string::npos);
    ASSERT_NE(post, std::string::npos);
    EXPECT_LT(pre, first);
    EXPECT_LT(finish, post);
    EXPECT_EQ(findLine(lines, "Batch file is completed", pre), pre + 1);
    EXPECT_EQ(findLine(lines, "Batch file is completed", post), post + 1);
}

} // namespace
} // namespace qp::test
