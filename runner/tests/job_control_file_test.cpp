// Jobs from their control files: each row is a small job control file and
// command line, run through qpcmd's set-up, with the sides, the data-type
// flags, the batch variables, the runner's switches, the parameter string
// and the log lines it must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

// A row is a whole run: arguments and job file go in, and the lines that describeJob makes of the
// state and the log come out. Lines that a row does not name are not checked, so each row lists
// just what it is about.
struct JobCase {
    const char *label;
    std::vector<std::string> arguments; // after "/F <job file>"
    std::string jobText;
    // A line must match in full but may stand anywhere, since the test looks up each one by
    // itself. <dir> stands for the test's own folder.
    std::vector<std::string> expected; // lines of the job's description (describeJob)
    // These are matched in full as well, so a changed wording in the runner would let such a check
    // pass unnoticed. Most rows with a failing set-up use it to show that a later step was not
    // reached.
    std::vector<std::string> absent = {};
    // A bare name after /TT, such as tt.txt, is looked up in <dir>/data, so the table has to be
    // written there.
    std::string tableFile = {}; // written as <dir>/data/tt.txt when set
};

// The standard arguments of the rows: job 12 of user1 with a duplicate store.
std::vector<std::string> standard(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"/JOBNO", "12", "/USER", "user1", "/DUPSW", "1"};
    // These come after the standard ones, so a row can repeat an option and win: with /JOBNO 2
    // added, the parameter string holds /JOBNO^2 and not 12.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Keeps the fixed line order of a side section: header, tag, then the Database, UserId, Password
// and Misc texts and the check value. The default texts give each side a Database, so describeJob
// reports an unknown tag as such and not as a section left out.
std::string side(const char *header, const char *tag, const char *texts = "db\nuser\npw\nmisc\n0\n") {
    return std::string(header) + "\n" + tag + "\n" + texts;
}

// The empty lines in the side texts count: they leave Misc empty, and for the target the Database
// too, so that the 0 still lands in the check value.
const std::string kExample =
    "[SwitchData]\n/MAXDLIST 500 /D172\n[Migrating]\n1 0 0 0\n" +
    side("[EmailFrom]", "IMAP8", "imap.example.org\nann\nsecret1\n\n0\n") +
    side("[EmailTo]", "EWSO", "\nann@example.com\nsecret2\n\n0\n") +
    "[FolderConvert]\n*Inbox\n*Sent Items\n[FolderExclude]\nJunk E-mail\n[FolderMap]\nSent Items\tSent\n"
    "[TranslationTable]\n";

const JobCase kJobCases[] = {
    {"ImapToMicrosoft365",
     standard(),
     kExample,
     {"exit=1",
      "params=^/JOBNO^12^/LN^<dir>/job12/qplog-12.html^/MAXDLIST^500^/D172^/LTEXT^/D254^/QPC^/DEDUP^<dir>/job12/user1.dup^",
      "migrating=1 0 0 0 0 0 0", "[EmailFrom] IMAP8 -> IMAP8 18 \"IMAP Server (Generic)\"",
      "[EmailFrom] texts=imap.example.org|ann|secret1| check=0", "[EmailTo] EWSO -> EWSO 40 \"Microsoft 365\"",
      "[ABFrom] (none)", "switches=MaxDList=500 skipEmptyFolders", "inprogress=process id",
      "log: Running in Agent version 2 mode, status file is <dir>/job12/12.status",
      "log: QP Console (version Unknown) performing migration", "log: opening configuration file <dir>/job12.qpd",
      "log: 0 Translation Table entries loaded", "log: QP Error: Unable to load migration dlls",
      "log: Result code to daemon: 1"}},

    {"EverySideSectionAndFlag",
     standard(),
     "[Migrating]\n1 1 1 1 1 1 1\n" + side("[EmailFrom]", "GOOGLE") + side("[EmailTo]", "GRF") +
         side("[ABFrom]", "EUDORA") + side("[ABTo]", "CALDAV") + side("[CalFrom]", "VCSG") + side("[CalTo]", "VCS") +
         side("[TaskFrom]", "VCS") + side("[TaskTo]", "MRO", "a\nb\nc\nd\n7\n") + side("[FilesFrom]", "M365") +
         side("[FilesTo]", "DRIVE") + side("[RulesFrom]", "GOOGLE") + side("[RulesTo]", "FS") + "[TranslationTable]\n",
     {"migrating=1 1 1 1 1 1 1", "[EmailFrom] GOOGLE -> GOOGLE 42 \"Gmail Single User\"",
      "[EmailTo] GRF -> GRF 53 \"Microsoft 365 (via Graph API)\"", "[ABFrom] EUDORA -> EUDORA 3 \"Eudora 3.0+\"",
      "[ABTo] CALDAV -> CALDAV 48 \"CardDAV Server\"", "[CalFrom] VCSG -> VCSG 16 \"GoDaddy\"",
      "[CalTo] VCS -> VCS 16 \"vCalendar VCS/ICS\"", "[TaskFrom] VCS -> VCS 16 \"VCS/ICS\"",
      "[TaskTo] MRO -> MRO3 43 \"Migration Report Only\"", "[TaskTo] texts=a|b|c|d check=7",
      "[FilesFrom] M365 -> M365 40 \"Microsoft 365 OneDrive\"", "[FilesTo] DRIVE -> DRIVE -2 \"Google Drive\"",
      "[RulesFrom] GOOGLE -> GOOGLE 42 \"Gmail Single User\"", "[RulesTo] FS -> FS -2 \"Local Drive\""}},

    {"MigratingLineWithoutDriveFlag",
     standard(),
     "[Migrating]\n1 1 1 1\n[TranslationTable]\n",
     {"migrating=1 1 1 1 0 0 0",
      "log: EmailFromIdx=0, ABFromIdx=0, CalFromIdx=0, TaskFromIdx=0, FilesFromIdx=0, RulesFromIdx=0"}},

    {"MigratingLineEmailAndDriveFiles",
     standard(),
     "[Migrating]\n1 0 0 0 1 0 0\n[TranslationTable]\n",
     {"migrating=1 0 0 0 1 0 0"}},

    {"LegacyNumbersAndTagRules",
     standard(),
     "[Migrating]\n1 1 1 1\n" + side("[EmailFromX]", "11") + side("[EmailTo]", "MRO") + side("[ABFrom]", "3") +
         side("[ABTo]", "mro") + side("[CalFrom]", "0") + side("[CalTo]", "17") + side("[TaskFrom]", "UNLISTED") +
         side("[TaskTo]", "6") + side("[FilesFrom]", "11") + "[TranslationTable]\n",
     {"[EmailFrom] TF -> TF 22 \"Transport File\"", "[EmailTo] MRO -> MRO14 43 \"Migration Report Only\"",
      "[ABFrom] LDIF -> LDIF 2 \"LDIF\"", "[ABTo] mro -> none", "[CalFrom] (empty tag) -> none",
      "[CalTo] (empty tag) -> none", "[TaskFrom] UNLISTED -> none", "[TaskTo] VCS -> VCS 16 \"VCS/ICS\"",
      "[FilesFrom] 11 -> none"}},

    {"LegacyNumberOfNoListedTag",
     standard(),
     "[Migrating]\n1 0 0 0\n" + side("[EmailFrom]", "10") + side("[EmailTo]", "10") + "[TranslationTable]\n",
     {"[EmailFrom] IMAP -> none", "[EmailTo] GENERIC -> GENERIC 17 \"Text (generic)\""}},

    {"VaultSourceSetsTheVaultModeWithEmailOff",
     standard(),
     "[Migrating]\n0 1 0 0\n" + side("[EmailFrom]", "GVAULT") + "[TranslationTable]\n",
     {"vault=1", "[EmailFrom] GVAULT -> GVAULT 42 \"Google Vault\""}},

    {"InventoryModeTakesEmptyTagsAsUnlisted",
     standard({"/INVENT"}),
     "[Migrating]\n1 0 0 0\n[EmailFrom]\n\ndb\nu\np\nm\n0\n[TranslationTable]\n",
     {"[EmailFrom] UNLISTED -> none", "[EmailFrom] texts=db|u|p|m check=0", "inventory file=<dir>/job12/inv12.txt",
      "log: QP Console (version Unknown) performing inventory"}},

    {"LogonTestWinsTheStartMessage",
     standard({"/LOGON", "/INVENT", "/QPCVER", "9.1"}),
     "[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"log: QP Console (version 9.1) performing logon test"}},

    {"PlaceholdersFromBatchDataAndTheEmailSides",
     standard({"/QP12", "/JOBNO", "2"}),
     "[SwitchData]\n/INCLUDE $VAR1 Inbox\n[Migrating]\n1 0 0 0\n"
     "[EmailFrom]\nIMAP8\n$var1.example.org\n$var2\n$var3\n$var4\n0\n"
     "[EmailTo]\nEWSO\n$SourceP2@example.com\n$sourcep1/$var1\n$SourceP3\n\n0\n"
     "[ABFrom]\nOUTLOOK\n$TargetP1\n$TargetP2 $var8\n$TARGETP3\n\n0\n"
     "[BatchData]\nx1\tx2\t\nmail\tann\tpw3\tlast\n[TranslationTable]\n",
     {"params=^/JOBNO^2^/LN^<dir>/job12/qplog-2.html^/INCLUDE^Inbox^/LTEXT^/D254^/QPC^/DEDUP^<dir>/job12/user1.dup^",
      "vars=mail|ann|pw3|last|||||", "switches=includePrefix=Inbox",
      "[EmailFrom] texts=mail.example.org|ann|pw3|last check=0",
      "[EmailTo] texts=ann@example.com|mail.example.org/mail|pw3| check=0",
      "[ABFrom] texts=ann@example.com|mail.example.org/mail |pw3| check=0", "inprogress file=<dir>/data/2.inprogress"}},

    {"BatchDataIgnoredWithoutLocalRun",
     standard({"/JOBNO", "1"}),
     "[TranslationTable]\n[BatchData]\na\tb\t\n[Migrating]\n1 0 0 0\n[EmailFrom]\nIMAP8\n$var1\n",
     {"vars=||||||||", "[EmailFrom] texts=||| check=0"}},

    {"StateFilesFollowTheSelectorsAndFlags",
     standard({"/SYNSW", "1", "/THRSW", "1", "/ERRSW", "1", "/QPLT", "/DEBUG"}),
     "[SwitchData]\n/D120B /D257B\n/D320B\n/D %TEMP%\n/s c\n[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"params=^/JOBNO^12^/LN^<dir>/job12/qplog-12.html^/D120B^/D257B^/D320B^/QPLT^/LTEXT^/D254^/QPC^"
      "/DEDUP^<dir>/job12/user1.dup^/D257^<dir>/job12/user1.syn^/D320^<dir>/job12/user1.thr^/DEBUG^",
      "switches=d120b d257b d320b"}},

    {"FailedItemsFileNeedsBothSelectorAndFlag",
     {"/JOBNO", "12", "/ERRSW", "1"},
     "[SwitchData]\n/D280B /D327\n[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"params=^/JOBNO^12^/LN^<dir>/job12/qplog-12.html^/D280B^/D327^/LTEXT^/D254^/QPC^"}},

    {"SyncFileWithOneFlag",
     {"/JOBNO", "12", "/SYNSW", "1", "/USER", "u"},
     "[SwitchData]\n/D280B /D327B\n[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"params=^/JOBNO^12^/LN^<dir>/job12/qplog-12.html^/D280B^/D327B^/LTEXT^/D254^/QPC^/D280^<dir>/job12/u.syn^"}},

    {"RunnerSwitchesAndTheirValues",
     standard(),
     "[SwitchData]\n"
     "/RL /D186 /D264 /NOINVENTORY /MAILRULES /FAKESTALL /ULMEX\n"
     "/RCPAUSE 30 /MAXATTACHSIZE 2048 /MSGSTORE 0\n"
     "/PREBATCH /home/ann/pre.sh /POSTBATCH post.sh\n"
     "/BATCHVARS a;b /RCM365REGION usgov /RCM365REGION2 china /RCOPTIONS --fast-list\n"
     "/FILEDATE 2024-01-01 /RCWARNINGS slow /RCMODE MOVE\n"
     "/SOURCEFOLDER /Shared/Docs/ /TARGETFOLDER Archive\\\n"
     "/UNDO^/TTDEBUG^/rcdebug^/DATADEBUG^/SKIPIFNOTRANSLATION^/SKIPIFOWNER^/TT2^\n"
     "/LTEXT\n"
     "[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"switches=MaxAttachSize=2048 batchVars=a;b d186 d264 dataDebug driveScope=drive fakeStall fileDate=2024-01-01 "
      "mailRules noInventory postBatch=post.sh preBatch=/home/ann/pre.sh rcDebug rcM365Region2=china rcM365Region=usgov "
      "rcMode=move rcOptions=--fast-list rcPauseMinutes=1 rcWarnings=slow reverseLogon skipIfNoTranslation skipIfOwner "
      "sourceFolder=/Shared/Docs sourceRootName=Docs targetFolder=Archive ttDebug ulmex undo",
      "logPath=<dir>/job12/qplog-12.txt",
      "params=^/JOBNO^12^/LN^<dir>/job12/qplog-12.txt^/RL^/D186^/D264^/NOINVENTORY^/MAILRULES^/FAKESTALL^/ULMEX^"
      "/RCPAUSE^30^/MAXATTACHSIZE^2048^/MSGSTORE^0^/PREBATCH^/home/ann/pre.sh^/POSTBATCH^post.sh^"
      "/BATCHVARS^a;b^/RCM365REGION^usgov^/RCM365REGION2^china^/RCOPTIONS^--fast-list^"
      "/FILEDATE^2024-01-01^/RCWARNINGS^slow^/RCMODE^MOVE^/SOURCEFOLDER^/Shared/Docs/^/TARGETFOLDER^Archive\\^"
      "/UNDO^/TTDEBUG^/rcdebug^/DATADEBUG^/SKIPIFNOTRANSLATION^/SKIPIFOWNER^/TT2^/LTEXT^/LTEXT^/D254^/QPC^"
      "/DEDUP^<dir>/job12/user1.dup^"}},

    {"UnknownModeIsCopyAndPauseOfZero",
     standard(),
     "[SwitchData]\n/RCMODE Mirror /RCPAUSE 0 /MSGSTORE 3\n[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"switches=messageStore=3"}},

    {"TranslationSectionRows",
     standard(),
     "[Migrating]\n1 0 0 0\n[TranslationTable]\nold@a.example\tnew@b.example\textra\nName One;one@b.example\n"
     "two@a.example,two@b.example\n\n[BatchData]\nafter@a.example\tafter@b.example\n",
     {"exit=1", "log: 2 Translation Table entries loaded", "log: Sorted 2 translation table entries"}},

    {"TranslationFileNamedByTT",
     standard(),
     "[SwitchData]\n/TT tt.txt\n[Migrating]\n1 0 0 0\n[TranslationTable]\nignored\tignored@b.example\n",
     {"exit=1", "log: Reading translation table from <dir>/data/tt.txt", "log: 3 Translation Table entries loaded"},
     {},
     "one@a.example;one@b.example\ntwo@a.example,two@b.example\nthree@a.example\tthree@b.example\n"},

    {"TranslationRowRefused",
     standard(),
     "[SwitchData]\n/TT tt.txt\n[Migrating]\n1 0 0 0\n",
     {"exit=1", "log: Translation table failed at line 2",
      "log: QP Error: the translation table <dir>/data/tt.txt refuses its line 2 \"no separator\": write each line as "
      "the old address, a tab (a \";\" in a table file) and the new address",
      "log: Result code to daemon: 1"},
     {"log: 1 Translation Table entries loaded"},
     "a@a.example;b@b.example\n\nno separator\n"},

    {"TranslationTableMissing",
     standard(),
     "[Migrating]\n1 0 0 0\n",
     {"exit=1", "log: QP Error: <dir>/job12.qpd has no [TranslationTable] section: write the section, empty when no "
                "address is translated, or name a table file with /TT"},
     {"log: 0 Translation Table entries loaded"}},

    {"TranslationFileMissing",
     standard(),
     "[SwitchData]\n/TT /nowhere/tt.txt\n[Migrating]\n1 0 0 0\n[TranslationTable]\n",
     {"exit=1", "log: QP Error: Unable to open translation table file /nowhere/tt.txt: No such file or directory"}},

    {"NoMigratingLine",
     standard(),
     "[SwitchData]\n/DEBUG\n[Migrating]\n",
     {"exit=1", "log: Unable to read config file <dir>/job12.qpd: it ends right after its [Migrating] header"},
     {"log: at CleanUp"}},

    {"LogonTextTooLongOncePlaceholdersAreReplaced",
     standard(),
     "[Migrating]\n1 0 0 0\n[EmailFrom]\nIMAP8\n" + std::string(60000, 'x') +
         "\nu\np\nm\n0\n[EmailTo]\nEWSO\n$SourceP1$SourceP1\n[TranslationTable]\n",
     {"exit=1",
      "log: QP Error: the Database text of [EmailTo] is longer than 100000 characters once its placeholders are replaced",
      "log: Unable to read config file <dir>/job12.qpd: a logon text of [EmailTo] is too long"}},
};

void PrintTo(const JobCase &c, std::ostream *out) { *out << c.label; }

class JobControlFile : public test::RunnerTest, public ::testing::WithParamInterface<JobCase> {
protected:
    // The job as the runner holds it after its set-up, as lines.
    std::vector<std::string> describeJob(int exitCode) {
        // Must be called after run, since the state, the mark files and the log are read as the
        // run left them.
        const RunnerState &s = state();
        std::vector<std::string> lines;
        lines.push_back("exit=" + std::to_string(exitCode));
        // Carets separate the parts, and the blanks between switches and values become carets too:
        // /MAXDLIST 500 gives /MAXDLIST^500. The job number and the log path come first, then the
        // file's switches, then what the runner adds. /DUPSW 1 with the user user1 adds /DEDUP and
        // the path of user1.dup. The lines /D %TEMP% and /s c are left out.
        lines.push_back("params=" + s.parameterString);
        // Ends in .html, or in .txt when the job's own switches hold /LTEXT. The /LTEXT that the
        // runner adds to the parameter string does not change the path.
        lines.push_back("logPath=" + s.settings.logPath);
        // Flags that the [Migrating] line leaves out are 0, so 1 1 1 1 is shown as 1 1 1 1 0 0 0.
        const MigratingFlags &m = s.job.migrating;
        // Room for seven 32-bit values: the start takes 10 characters, the blanks 6 and each value
        // at most 11, which makes 93 and the closing zero.
        char flags[128];
        std::snprintf(flags, sizeof flags, "migrating=%d %d %d %d %d %d %d", m.email, m.contacts, m.calendar, m.tasks,
                      m.driveFiles, m.sharedDrives, m.rules);
        lines.push_back(flags);
        std::string vars = "vars=";
        // A bar follows each value, so empty slots stay visible: without batch data the eight
        // variables give eight bars. The /QP12 row fills them from the line below the column names
        // in [BatchData].
        for (const std::string &v : s.job.batchVariables)
            vars += v + "|";
        lines.push_back(vars);
        // Read through com_GetGlobal and not from RunnerState. A GVAULT source makes it 1 even
        // when the email flag is 0.
        lines.push_back("vault=" + std::to_string(com_GetGlobal(17, nullptr)));
        for (SideSection section : kSideSections) {
            const SideSpec &side = s.job.side(section);
            std::string head = "[" + std::string(sideSectionName(section)) + "] ";
            // The position found by the set-up counts within this section's own tag list, so one
            // tag can lead to different rows: MRO gives MRO14 for [EmailTo] and MRO3 for [TaskTo].
            // A null row means that the list has no such tag.
            const SystemTagRow *row = tagRowAt(systemTagList(section), side.position);
            // The tag is the one the set-up settled on, not always the text of the file: 3 under
            // [ABFrom] shows as LDIF, 17 under [CalTo] as an empty tag, and an empty line under
            // /INVENT as UNLISTED. Case counts, so mro is not found.
            std::string tag = side.tag.empty() ? "(empty tag)" : side.tag;
            // A side without a row is either absent or unlisted. The test for absence needs the
            // Database as well as the tag: 17 under [CalTo] also ends with an empty tag, and its
            // Database text is what keeps it from being shown as (none).
            if (row)
                lines.push_back(head + tag + " -> " + std::string(row->tag) + " " + std::to_string(row->systemNumber) +
                                " \"" + std::string(row->displayText) + "\"");
            else if (side.tag.empty() && side.Database.empty())
                lines.push_back(head + "(none)");
            else
                lines.push_back(head + tag + " -> none");
            // Placeholders are already replaced here. With mail as the first variable,
            // $var1.example.org becomes mail.example.org, $SourceP1 then takes that finished text,
            // and [ABFrom] takes the finished texts of [EmailTo] through $TargetP1 to $TargetP3.
            // Case is ignored, and the unset $var8 becomes empty but leaves the blank before it.
            lines.push_back(head + "texts=" + side.Database + "|" + side.UserId + "|" + side.Password + "|" +
                            side.Misc + " check=" + std::to_string(side.CheckValue));
        }
        lines.push_back("switches=" + describeSwitches(s.switches));
        // The line is added only when the mark holds exactly the process id and a line end, so a
        // wrong mark shows up as a line not found.
        std::string mark = qp::test::readFile(s.jobFolder + "12.inprogress");
        if (mark == std::to_string(s.processId) + "\n")
            lines.push_back("inprogress=process id");
        // In the /QP12 row job 2 has its mark in the temp folder, not in the job folder.
        if (std::filesystem::exists(s.settings.tempFolder + "2.inprogress"))
            lines.push_back("inprogress file=" + s.settings.tempFolder + "2.inprogress");
        // The inventory is written in the job's own work folder and kept in
        // the job folder at the job's end.
        if (std::filesystem::exists(s.jobFolder + "inv12.txt"))
            lines.push_back("inventory file=" + s.jobFolder + "inv12.txt");
        for (const std::string &line : logLines())
            lines.push_back("log: " + line);
        // Done last, over all the lines, because paths stand in the parameter string, the log and
        // the file lines alike; the rows can then say <dir> wherever the tests run.
        for (std::string &line : lines)
            line = relative(line);
        return lines;
    }

    // The switches that differ from their defaults, in name order.
    static std::string describeSwitches(const RunnerSwitches &s) {
        // The yardstick is a default-made object, so a switch set to its default value is not
        // shown: /MSGSTORE 0 leaves no trace, while /MSGSTORE 3 gives messageStore=3.
        const RunnerSwitches d;
        // Sorts by byte value, capitals first, so MaxAttachSize comes before batchVars. Rows must
        // use that order, as the switches form one line that is compared whole.
        std::set<std::string> set;
        auto flag = [&](const char *name, bool RunnerSwitches::*f) {
            if (s.*f != d.*f)
                set.insert(name);
        };
        auto number = [&](const char *name, int RunnerSwitches::*f) {
            if (s.*f != d.*f)
                set.insert(std::string(name) + "=" + std::to_string(s.*f));
        };
        // Shows the text as the runner stores it, which can differ from the job file: /RCMODE MOVE
        // gives rcMode=move, and /SOURCEFOLDER /Shared/Docs/ loses its last slash and also sets
        // sourceRootName to Docs.
        auto text = [&](const char *name, std::string RunnerSwitches::*f) {
            if (s.*f != d.*f)
                set.insert(std::string(name) + "=" + s.*f);
        };
        // A field without a call here could change without any row noticing, so a new member of
        // RunnerSwitches needs its own line.
        flag("d120b", &RunnerSwitches::d120b), flag("d257b", &RunnerSwitches::d257b);
        flag("d280b", &RunnerSwitches::d280b), flag("d303b", &RunnerSwitches::d303b);
        flag("d320b", &RunnerSwitches::d320b), flag("d327b", &RunnerSwitches::d327b);
        flag("undo", &RunnerSwitches::undo), flag("ttDebug", &RunnerSwitches::ttDebug);
        flag("rcDebug", &RunnerSwitches::rcDebug), flag("dataDebug", &RunnerSwitches::dataDebug);
        flag("skipIfNoTranslation", &RunnerSwitches::skipIfNoTranslation);
        flag("skipIfOwner", &RunnerSwitches::skipIfOwner), flag("reverseLogon", &RunnerSwitches::reverseLogon);
        flag("skipEmptyFolders", &RunnerSwitches::skipEmptyFolders), flag("d186", &RunnerSwitches::d186);
        flag("d264", &RunnerSwitches::d264), flag("noInventory", &RunnerSwitches::noInventory);
        flag("mailRules", &RunnerSwitches::mailRules), flag("fakeStall", &RunnerSwitches::fakeStall);
        flag("ulmex", &RunnerSwitches::ulmex);
        number("rcPauseMinutes", &RunnerSwitches::rcPauseMinutes);
        number("MaxAttachSize", &RunnerSwitches::MaxAttachSize), number("MaxDList", &RunnerSwitches::MaxDList);
        number("messageStore", &RunnerSwitches::messageStore);
        text("translationTablePath", &RunnerSwitches::translationTablePath);
        text("includePrefix", &RunnerSwitches::includePrefix), text("preBatch", &RunnerSwitches::preBatch);
        text("postBatch", &RunnerSwitches::postBatch), text("batchVars", &RunnerSwitches::batchVars);
        text("rcM365Region", &RunnerSwitches::rcM365Region), text("rcM365Region2", &RunnerSwitches::rcM365Region2);
        text("rcOptions", &RunnerSwitches::rcOptions), text("fileDate", &RunnerSwitches::fileDate);
        text("rcWarnings", &RunnerSwitches::rcWarnings), text("rcMode", &RunnerSwitches::rcMode);
        text("driveScope", &RunnerSwitches::driveScope), text("sourceFolder", &RunnerSwitches::sourceFolder);
        text("sourceRootName", &RunnerSwitches::sourceRootName);
        text("targetFolder", &RunnerSwitches::targetFolder);
        std::string out;
        for (const std::string &item : set)
            out += (out.empty() ? "" : " ") + item;
        return out;
    }
};

TEST_P(JobControlFile, GivesItsSidesSwitchesAndParameterString) {
    const JobCase &c = GetParam();
    writeJob(c.jobText);
    if (!c.tableFile.empty()) {
        // The folder must exist before the file is written, and both before run, which reads the
        // table during the set-up.
        std::filesystem::create_directories(dir() + "data");
        qp::test::writeFile(dir() + "data/tt.txt", c.tableFile);
    }
    int exitCode = run(c.arguments);
    std::vector<std::string> lines = describeJob(exitCode);
    std::string all;
    // The whole description goes into the failure message, so that a line that differs only
    // slightly from the wanted one can be spotted.
    for (const std::string &line : lines)
        all += "  " + line + "\n";
    for (const std::string &want : c.expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << "missing: " << want << "\n" << all;
    for (const std::string &unwanted : c.absent)
        EXPECT_EQ(std::find(lines.begin(), lines.end(), unwanted), lines.end()) << "unexpected: " << unwanted;
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobControlFile, ::testing::ValuesIn(kJobCases),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::runner
