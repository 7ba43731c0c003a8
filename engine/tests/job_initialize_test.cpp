// Job start through com_Initialize: folders, the log and its banner, the
// command-line log with its secrets masked, the report data file, and the
// problems job start reports instead of failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/job/engine_job.h"
#include "engine/log/secret_masking.h"
#include "engine/record/body_text.h"
#include "engine/record/message_record.h"
#include "engine/services/timezone_database.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/file_times.h"
#include "platform/windows_zone_map.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::engine {
namespace {

namespace fs = std::filesystem;

// Whether a text has a shape in which each "#" stands for one digit.
bool hasShape(const std::string &text, const std::string &shape) {
    // The length check comes first so that the loop may index shape with text's positions. A text
    // one character longer or shorter than its shape fails here.
    if (text.size() != shape.size())
        return false;
    // A "#" in the shape needs a digit in the text, and any other character must be equal: "12:5"
    // fits "##:#" but "1a:5" does not. The cast matters because isdigit is undefined for a
    // negative char, as bytes above 127 can be.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

// Gives each test its own bin, sys and work folders and the two folder buffers that com_Initialize
// reads and may rewrite. Tests run jobs through start and then look at the log file, the buffers
// and currentJob().
class JobStartTest : public test::EngineTest {
protected:
    // The base fixture goes first because the folders are made under its dir_. firstJobOfProcess
    // is set back to true since a start in an earlier test of the same process may have cleared
    // it, and the log file box depends on it.
    void SetUp() override {
        test::EngineTest::SetUp();
        firstJobOfProcess() = true;
        fs::create_directories(dir_.path() + "bin");
        fs::create_directories(dir_.path() + "sys");
        fs::create_directories(dir_.path() + "work");
        std::snprintf(system_, sizeof system_, "%s", (dir_.path() + "sys/").c_str());
        std::snprintf(work_, sizeof work_, "%s", (dir_.path() + "work/").c_str());
    }
    // com_Initialize splits the parameter text in place, so it gets a writable copy with its own
    // final NUL instead of the caller's string. An empty exe stands for the bin folder. Every job
    // started here must return 0, even when it reports problems; those show up in the log and in
    // the job's flags.
    void start(const std::string &parameters, const std::string &exe = "") {
        std::vector<char> text(parameters.begin(), parameters.end());
        text.push_back('\0');
        std::string exeDir = exe.empty() ? dir_.path() + "bin" : exe;
        EXPECT_EQ(com_Initialize(system_, work_, text.data(), exeDir.c_str()), 0);
    }
    std::string sys() const { return dir_.path() + "sys/"; }

    // Both buffers are input and output: an empty one comes back with the default folder, and a
    // missing final "/" is added. They keep their content between two starts in one test, so a
    // later start sees what the earlier one left.
    char system_[256] = "";
    char work_[256] = "";
};

TEST_F(JobStartTest, PlainLogHasTheOpeningLinesInOrder) {
    // The file's content is of no interest, but it must exist for the create date line further
    // down to carry a date.
    qp::test::writeFile(dir_.path() + "bin/libqpcom.so", "engine");
    // The leading "^" yields no blank entry: the first token logged is /JOBNO. The proxy value
    // holds a password so that both places that print it, the command line and the "Proxy Server"
    // line, are checked for masking.
    start("^/JOBNO^12^/LTEXT^/DEDUP^/DEBUG^/D62^/PROXY^host=proxy.example.org;port=3128;password=pw1");
    std::string text = logText();
    // Calling rfind with position 0 tests for a prefix without searching the rest of the text.
    // Here the byte-order mark must come before the first time stamp.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF"
                         "3/5/2024 09:07:03:045: Command Line:\r\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(jobLogPath(currentJob().log), sys() + "qplog.txt");

    std::vector<std::string> lines = logLines();
    // These lines carry no time stamp, because logLines gives the text after it. An entry that
    // ends in a blank is compared as a prefix.
    std::vector<std::string> expected = {
        "Command Line:",
        "    /JOBNO",
        "    12",
        "    /LTEXT",
        "    /DEDUP",
        "    /DEBUG",
        "    /D62",
        "    /PROXY",
        "    host=proxy.example.org;port=3128;password=*****",
        "Running libqpcom.so, compile time ", // the build's time, checked below
        "Converter version 12.9 (build 1562) started at Tue Mar  5 09:07:03 2024",
    };
    // The 21 lines after the 11 expected ones are 3 library version lines and the 18 entries of
    // rest. It is an assertion because the loop below indexes lines without a check of its own.
    ASSERT_EQ(lines.size(), expected.size() + 21);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].back() == ' ')
            EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
        else
            EXPECT_EQ(lines[i], expected[i]) << i;
    }
    // From here i is the running position in the log, moved on by the version checks and then by
    // the loop over rest, so a line added or dropped in the middle shifts all later comparisons.
    std::size_t i = expected.size();
    EXPECT_EQ(lines[i++].rfind("libcurl version: ", 0), 0u);
    EXPECT_EQ(lines[i++].rfind("SSL version: ", 0), 0u);
    EXPECT_EQ(lines[i++].rfind("ZLIB version ", 0), 0u);
    std::vector<std::string> rest = {
        "Executable directory: " + dir_.path() + "bin/",
        "", // the engine file's date, checked below
        "host name: mailhost.example.org",
        "IP Address: 192.0.2.7",
        "System Locale: ", // checked below
        "Time zone name: Eastern Standard Time (America/New_York)",
        "WorkDir: " + dir_.path() + "work/",
        "SystemDir: " + sys(),
        "Proxy Server: host=proxy.example.org;port=3128;password=*****",
        "Daylight Offset=-60, GMT Offset=300",
        "Start of Standard time: mon=11, dayofweek=0, day=1, hr=2, standard bias: 0",
        "Start of Daylight time: mon=3, dayofweek=0, day=2, hr=2, daylight bias: -60",
        "Dup-checking MD5 hash file: " + sys() + "md5.dat",
        "Metadata file: " + sys() + "metadata.csv",
        "Dedup file: " + sys() + "md5.dat",
        "In LoadTZDb",
        "End LoadTZDb, nTZDb=" + std::to_string(platform::windowsZoneDatabase().size()),
        "Opened XML data file " + dir_.path() + "work/job12.dat",
    };
    // Two entries are markers instead of literal text. The empty one asks for the date shape, and
    // "System Locale: " asks for digits to the end of the line: that label is 15 characters long,
    // so a 19-character line gets four "#".
    for (const auto &line : rest) {
        ASSERT_LT(i, lines.size());
        if (line.empty())
            EXPECT_TRUE(hasShape(lines[i], "libqpcom.so create date: ##/##/#### ##:##:##")) << lines[i];
        else if (line == "System Locale: ")
            EXPECT_TRUE(hasShape(lines[i], "System Locale: " + std::string(lines[i].size() - 15, '#'))) << lines[i];
        else
            EXPECT_EQ(lines[i], line);
        ++i;
    }
    EXPECT_EQ(i, lines.size());
    EXPECT_EQ(text.find("pw1"), std::string::npos);

    // Report data file: its first line is the start time stamp.
    EXPECT_TRUE(currentJob().log.reportOn);
    // The report is closed before it is read, so that the comparison sees the complete file.
    closeReport(currentJob().log);
    EXPECT_EQ(qp::test::readFile(dir_.path() + "work/job12.dat"), "3/5/2024 09:07:03:045\r\n");
}

// A machine zone whose changes its rules cannot hold is reported right
// after its transitions.
TEST_F(JobStartTest, AZoneItsRulesCannotHoldIsReportedAfterItsTransitions) {
    platform::ZoneRules zone = test::newYorkZone();
    zone.ianaName = "America/New_York";
    // The third field is the day of the week, so these are 3 and 10 March 2024, both at 07:00.
    SYSTEMTIME from{2024, 3, 0, 3, 7, 0, 0, 0}, to{2024, 3, 0, 10, 7, 0, 0, 0};
    FILETIME fromTime, toTime;
    ASSERT_TRUE(platform::systemTimeToFileTime(from, &fromTime));
    ASSERT_TRUE(platform::systemTimeToFileTime(to, &toTime));
    // The departure is a week at UTC-04:00, given as -240 minutes, while the rule still says
    // UTC-05:00. It ends where the rule itself changes: the second Sunday of March 2024 is the
    // 10th, and 02:00 at UTC-05:00 is 07:00 UTC.
    zone.departures = {{platform::toTicks(fromTime), platform::toTicks(toTime), -240}};
    platform::FixedTimeZoneSource source(zone);
    // The source must be in place before start, because the zone is read and reported during job
    // start.
    platform::setTimeZoneSource(&source);
    start("^/JOBNO^12");
    const std::vector<std::string> lines = logLines();
    const auto daylight = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("Start of Daylight time: ", 0) == 0;
    });
    // This check has to precede the next one, since stepping past end() is undefined. The next one
    // makes sure that a line follows the daylight line before it is read.
    ASSERT_NE(daylight, lines.end());
    ASSERT_NE(daylight + 1, lines.end());
    EXPECT_EQ((daylight + 1)
                  ->rfind("QP Info: time zone America/New_York: yearly rules cannot hold its changes; "
                          "the rule used is UTC-05:00, and UTC-04:00 from the second Sunday of March 02:00 "
                          "to the first Sunday of November 02:00, which is off from 2024-03-03 07:00 to "
                          "2024-03-10 07:00 UTC at UTC-04:00",
                          0),
              0u);
    platform::setTimeZoneSource(&zone_);
}

// The engine file's date is written by com_FormatFILETIME's rules: day
// first under the French locale, empty when the file is missing.
TEST_F(JobStartTest, EngineFileDateFollowsTheLocale) {
    const std::string engine = dir_.path() + "bin/libqpcom.so";
    qp::test::writeFile(engine, "engine");
    // On 5 March, day and month differ and both could be a month, so swapping them gives 03/05 or
    // 05/03 and the two locales can be told apart.
    SYSTEMTIME written{2024, 3, 0, 5, 9, 7, 3, 0};
    FILETIME ft;
    ASSERT_TRUE(platform::systemTimeToFileTime(written, &ft));
    ASSERT_TRUE(platform::setFileTimes(engine, platform::toTicks(ft)).ok());
    // The row without the file must stay last: the file is removed for good and is not written
    // again.
    struct Row {
        const char *locale;
        bool present;
        const char *line;
    } rows[] = {{"en_US.UTF-8", true, "libqpcom.so create date: 03/05/2024 09:07:03"},
                {"fr_FR.UTF-8", true, "libqpcom.so create date: 05/03/2024 09:07:03"},
                {"en_US.UTF-8", false, "libqpcom.so create date: "}};
    for (const Row &row : rows) {
        qp::test::ScopedEnv locale("LC_ALL", row.locale);
        if (!row.present)
            fs::remove(engine);
        // Without /LAP each start replaces the log, so a line found below comes from this row and
        // not from an earlier one.
        start("/LTEXT");
        std::vector<std::string> lines = logLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << row.locale << " " << row.line;
    }
}

TEST_F(JobStartTest, HtmlLogIsTheDefault) {
    fs::create_directories(dir_.path() + "logs");
    // The name covers several rules at once: $DATE becomes 3-5-2024 and $time becomes 09-07, in
    // either letter case, and both endings, ".TXT" and ".old", give way to ".html".
    start("/LN^" + dir_.path() + "logs/Run-$DATE-$time.TXT.old");
    EXPECT_EQ(currentJob().log.settings.name, "Run-3-5-2024-09-07.html");
    std::string text = logText();
    // Without /LTEXT the file opens with the META line instead of a byte-order mark, and log lines
    // end in <BR> before the line break.
    EXPECT_EQ(text.rfind("<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n<HTML>\r\n"
                         "3/5/2024 09:07:03:045: Command Line:<BR>\r\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(currentJob().log.fatalFlags, 0);
}

TEST_F(JobStartTest, FoldersDefaultWhenEmpty) {
    system_[0] = '\0';
    work_[0] = '\0';
    start("/LTEXT");
    // The defaults are written back into the caller's buffers as well as into the job's globals,
    // and the missing data folder is created on the way.
    EXPECT_EQ(std::string(system_), dir_.path() + "data/");
    EXPECT_TRUE(fs::is_directory(dir_.path() + "data"));
    EXPECT_EQ(std::string(work_), dir_.path() + "work/");
    EXPECT_EQ(currentJob().globals.systemDir, dir_.path() + "data/");
    EXPECT_EQ(jobLogPath(currentJob().log), dir_.path() + "data/qplog.txt");

    // A system folder without its final "/" gets one.
    std::snprintf(system_, sizeof system_, "%s", (dir_.path() + "sys").c_str());
    start("/LTEXT");
    EXPECT_EQ(std::string(system_), sys());
}

TEST_F(JobStartTest, ItemLeftByAStoppedJobIsFreed) {
    start("/LTEXT");
    // These references are read again after the second start, so they show the reset only because
    // the job's records are cleared in place.
    RecordState &records = currentJob().records;
    ItemFields &fields = records.record.Fields;
    fields.MessageNumber = 4;
    // The part is allocated before its recipient, which belongs to part 0. The counts are set by
    // hand so that the record looks like that of a job stopped in the middle of an item.
    ASSERT_TRUE(allocPart(records, records.record));
    fields.PartCount = 1;
    ASSERT_TRUE(allocRecip(records, records.record, 0));
    fields.RecipientCount = 1;
    // The file name is built from message number 4 and part 0, the same values as in the record.
    // The next start has to remove the file along with the memory.
    std::string partFile = qp::record::partFileName(currentJob().globals.workDir, 4, 0);
    qp::test::writeFile(partFile, "left over");
    start("/LTEXT");
    EXPECT_EQ(qp::record::get(fields.MessageNumber), 0);
    EXPECT_EQ(qp::record::get(fields.PartCount), 0);
    EXPECT_EQ(qp::record::get(fields.RecipientCount), 0);
    EXPECT_EQ(records.record.Parts[0], nullptr);
    EXPECT_FALSE(fs::exists(partFile));
}

TEST_F(JobStartTest, ParameterStringIsSplitInPlace) {
    char parameters[] = "^/LTEXT^/DEBUG";
    // Called directly, because start would hide the change in its private copy. The "^" at index 0
    // and the one at index 7 become NULs, so the string at index 1 reads "/LTEXT".
    com_Initialize(system_, work_, parameters, "");
    EXPECT_STREQ(parameters, "");
    EXPECT_STREQ(parameters + 1, "/LTEXT");
    EXPECT_TRUE(currentJob().switches.debug);
}

TEST_F(JobStartTest, PreviousLogIsDeletedUnlessAppending) {
    // The /D numbers serve as marks here: each job logs its command line, so finding a number
    // tells whether that job's log survived.
    start("/LTEXT^/D191");
    start("/LTEXT^/D87");
    EXPECT_EQ(logText().find("/D191"), std::string::npos);
    start("/LTEXT^/LAP^/D155");
    std::string text = logText();
    EXPECT_NE(text.find("/D87"), std::string::npos);
    EXPECT_NE(text.find("/D155"), std::string::npos);
    // A fresh log begins with the byte-order mark even when it is not the
    // process's first; an appended job adds none.
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), 0u);
    // The first and the last occurrence are both at 0, so there is exactly one mark although two
    // jobs wrote to the file.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF"), 0u);
}

TEST_F(JobStartTest, QpGuiKeepsTheLogName) {
    // With /QPGUI the name given by /LN is passed over and the log stays at its default place in
    // the system folder.
    start("/QPGUI^/LN^" + dir_.path() + "other.txt^/LTEXT");
    EXPECT_EQ(jobLogPath(currentJob().log), sys() + "qplog.txt");
}

TEST_F(JobStartTest, SettingsStartAgainForEachJob) {
    start("/LTEXT^/DEBUG^/WT^70^/DETACH^" + dir_.path() + "att");
    EXPECT_TRUE(currentJob().switches.debug);
    EXPECT_EQ(currentJob().globals.detachDir, dir_.path() + "att/");
    // No parameter sets these two; they are turned on by hand to stand for state left by the
    // previous job.
    currentJob().bodyText.headerMode = true;
    currentJob().bodyText.sentItemsFolder = true;
    start("/LTEXT");
    EXPECT_FALSE(currentJob().switches.debug);
    EXPECT_EQ(currentJob().switches.wrapWidth, 0);
    EXPECT_EQ(currentJob().globals.detachDir, "");
    EXPECT_FALSE(currentJob().bodyText.headerMode);
    EXPECT_FALSE(currentJob().bodyText.sentItemsFolder);

    // ResetJobState itself empties the per-job tables.
    EXPECT_FALSE(currentJob().timeZones.entries.empty());
    resetJobState(currentJob());
    EXPECT_TRUE(currentJob().timeZones.entries.empty());
    EXPECT_TRUE(currentJob().parameters.tokens.empty());
}

TEST_F(JobStartTest, ReportNeedsAJobNumber) {
    // /NOXMLREPORT wins over a job number, and without a number there is no report either.
    start("/LTEXT^/JOBNO^5^/NOXMLREPORT");
    EXPECT_FALSE(currentJob().log.reportOn);
    start("/LTEXT");
    EXPECT_FALSE(currentJob().log.reportOn);
    EXPECT_FALSE(fs::exists(dir_.path() + "work/job-1.dat"));

    // The work folder is not created when it is missing, so opening the report fails. The job
    // still starts, with a warning in the log and the report off.
    std::snprintf(work_, sizeof work_, "%s", (dir_.path() + "missing/").c_str());
    start("/LTEXT^/JOBNO^6");
    EXPECT_FALSE(currentJob().log.reportOn);
    EXPECT_NE(logText().find("QP Warning: unable to open xml data file " + dir_.path() + "missing/job6.dat, err=2"),
              std::string::npos);
}

TEST_F(JobStartTest, DetachFolderIsCreatedOrRefused) {
    qp::test::writeFile(dir_.path() + "bin/DetachText.htm", "<p>moved</p>");
    // Both levels, att and new, are missing and get created. The notice text comes from
    // DetachText.htm in the executable's folder.
    start("/LTEXT^/DETACH^" + dir_.path() + "att/new");
    EXPECT_TRUE(fs::is_directory(dir_.path() + "att/new"));
    EXPECT_EQ(currentJob().globals.detachNotice, "<p>moved</p>");
    EXPECT_TRUE(currentJob().globals.detachNoticeIsHtml);
    EXPECT_NE(logText().find("Detach directory: " + dir_.path() + "att/new/"), std::string::npos);

    // A plain file in the middle of the path makes it impossible to create the folder. The setting
    // is then emptied, and the logged error sets bit 1 of fatalFlags.
    qp::test::writeFile(dir_.path() + "plain", "x");
    start("/LTEXT^/DETACH^" + dir_.path() + "plain/sub");
    EXPECT_TRUE(currentJob().globals.invalidDetachDir);
    EXPECT_EQ(currentJob().switches.detachFolder, "");
    EXPECT_NE(logText().find("QP Error: Invalid detach directory"), std::string::npos);
    EXPECT_EQ(currentJob().log.fatalFlags & 1, 1);
}

TEST_F(JobStartTest, SkipSubjectsDefaultFileIsInTheSystemFolder) {
    // The token after /SKIPSUBS begins with "/", so it counts as the next switch and not as a file
    // name, which leaves the default.
    start("/LTEXT^/SKIPSUBS^/DEBUG");
    EXPECT_EQ(currentJob().switches.skipSubjectsPath, sys() + "skipsubs.txt");
}

TEST_F(JobStartTest, ShowLogFileBoxAtTheFirstJobOnly) {
    start("/LTEXT^/SHOWLOGFILE");
    start("/LTEXT^/SHOWLOGFILE");
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].caption, "Logging to file");
    EXPECT_EQ(boxes_.shown()[0].text, sys() + "qplog.txt");

    // Setting the flag again lets one test play a second process. The boxes add up over the test,
    // so the new one is at index 1.
    firstJobOfProcess() = true;
    start("/LTEXT^/SHOWLOGFILE^/LNO");
    ASSERT_EQ(boxes_.shown().size(), 2u);
    EXPECT_EQ(boxes_.shown()[1].caption, "Error");
    EXPECT_EQ(boxes_.shown()[1].text, "Logging NOT enabled");
}

TEST_F(JobStartTest, LoggingOffWritesNothingButStillCounts) {
    start("/LTEXT^/LNO");
    EXPECT_FALSE(fs::exists(sys() + "qplog.txt"));
    // A "QP Warning" text sets bit 2 even though nothing is written; errors set bit 1.
    com_Log("QP Warning: counted");
    EXPECT_EQ(currentJob().log.fatalFlags, 2);
}

TEST_F(JobStartTest, OverlongTokenIsReportedAfterTheCommandLine) {
    // The 300-character value is the third token and the 1100-character one the fourth. The first
    // fits the 1023 limit for a token but not the 255 allowed for /CCMAP, so it is still listed at
    // index 3; the other is left out of the list, which puts /DEBUG at index 4.
    start("/LTEXT^/CCMAP^" + std::string(300, 'm') + "^" + std::string(1100, 't') + "^/DEBUG");
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[4], "    /DEBUG");
    EXPECT_EQ(lines[5], "QP Error: job parameter 4 is 1100 characters long, more than the 1023 allowed; it is ignored");
    EXPECT_EQ(lines[6], "QP Error: the value of /CCMAP is 300 characters long, more than the 255 allowed; the setting "
                        "is ignored");
    EXPECT_EQ(currentJob().log.errorCount, 2);
    // A switch after an ignored token still takes effect.
    EXPECT_TRUE(currentJob().switches.debug);
}

TEST_F(JobStartTest, UnwritableLogFolderIsReportedOnStandardError) {
    // A log folder that is a file cannot hold the log, whoever runs the job.
    qp::test::writeFile(dir_.path() + "locked", "x");
    // The capture must begin before start, because the message is written while the job starts.
    testing::internal::CaptureStderr();
    start("/LTEXT^/LN^" + dir_.path() + "locked/qplog.txt");
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("QP Error: unable to open the job log " + dir_.path() + "locked/qplog.txt: Not a directory"),
              std::string::npos)
        << errors;
    EXPECT_EQ(currentJob().log.fatalFlags & 1, 1);
    EXPECT_GE(currentJob().log.errorCount, 1);
}

// ---- Secrets in the command-line log ----

struct MaskCase {
    // Becomes part of the test's name through the generator below, so it must be unique and made
    // of letters, digits and underscores.
    const char *name;
    // The token before the one shown, which decides how that one is masked; empty for a token that
    // follows none.
    const char *previous;
    const char *token;
    const char *shown;
};

class SecretMaskingTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SecretMaskingTest, ShowsNoSecret) {
    EXPECT_EQ(maskParameterForLog(GetParam().previous, GetParam().token), GetParam().shown);
}

// The user part stays readable and the secret becomes five stars whatever its length. A "|" takes
// precedence over "/" as the separator, so "tenant/id|secret" keeps "tenant/id". With nothing
// before the separator, or no separator at all, the whole value is masked. For /MASTERUSER the cut
// is at the blank, and everything after it is hidden, "/" and "|" included. Field names match in
// any letter case, and a masked field ends at the next ";".
const MaskCase kMaskCases[] = {
    {"user_bar_password", "/ADMINPASSWORD", "ann|s3cret", "ann|*****"},
    {"user_slash_password", "/AUTHEWSI", "ann/s3cret", "ann/*****"},
    {"bar_first_then_slash", "/AUTHEWSO", "tenant/id|secret", "tenant/id|*****"},
    {"separator_first_character", "/PASSWORD", "|s3cret", "*****"},
    {"bare_secret", "/XOAUTH", "s3cret", "*****"},
    {"password_field", "/AUTHIMAP", "user=ann;password=s3cret;port=993", "user=ann;password=*****;port=993"},
    {"key_file_password", "/D334", "s3cret", "*****"},
    {"proxy_user_password", "/PROXYUSERPWD", "ann:s3cret", "*****"},
    {"certificate_password", "/SMIME", "cert.p12|s3cret", "cert.p12|*****"},
    {"scrambled_proxy", "/PROXY", "~6f7474", "*****"},
    {"master_user_and_password", "/MASTERUSER", "*admin pass/word|x", "*admin *****"},
    {"master_user_without_blank", "/MASTERUSER", "*admin|x", "*****"},
    {"proxy_password_field", "/PROXY", "host=p;PassWord=s3cret", "host=p;PassWord=*****"},
    {"missing_value_is_a_switch", "/PASSWORD", "/DEBUG", "/DEBUG"},
    {"ordinary_value", "/LN", "/home/ann/qplog.txt", "/home/ann/qplog.txt"},
    {"ordinary_switch", "", "/DEBUG", "/DEBUG"},
};

INSTANTIATE_TEST_SUITE_P(Tokens, SecretMaskingTest, ::testing::ValuesIn(kMaskCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(JobStartTest, NoSecretReachesTheLogWithOrWithoutHpw) {
    // The outcome must be the same with and without /HPW. The second start replaces the first log,
    // so each round reads its own text.
    for (const char *hpw : {"", "/HPW^"}) {
        start(std::string("/LTEXT^") + hpw +
              "/ADMINPASSWORD^ann|pw-one^/AUTHIMAP^password=pw-two;x=1^/D334^pw-three^/PROXY^~6f7474");
        std::string text = logText();
        for (const char *secret : {"pw-one", "pw-two", "pw-three", "6f7474", "hwa"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " with '" << hpw << "'";
        // The user name must remain, which shows that the value was masked and not dropped from
        // the log.
        EXPECT_NE(text.find("    ann|*****\r\n"), std::string::npos);
        EXPECT_EQ(text.find("Proxy Server"), std::string::npos) << "a scrambled proxy is not shown";
    }
}

} // namespace
} // namespace qp::engine
