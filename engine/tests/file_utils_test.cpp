// Tests of the time, file and language-file exports and of the free-name
// services (com_Make_Unique_Fname, com_Smart_Rename).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/local_time.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "platform/clock.h"
#include "platform/file_times.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::test::readFile;
using qp::test::writeFile;
namespace fs = std::filesystem;

// 5 March 2024 09:07:03 UTC.
constexpr std::uint64_t kMarch5 = 133541032230000000ULL;

// Works on the process's current job instead of one of its own. What a test changes in the log
// state, globals or switches would therefore reach the next test if TearDown did not set them
// back.
class FileExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_.setTicks(kMarch5);
        platform::setClock(&clock_);
        platform::setTimeZoneSource(&utc_);
        // The job keeps its own copy of the zone's values, so every change of the source must be
        // followed by this call or local times are still reckoned with the old zone.
        refreshLocalZone();
        // A fresh state first, then the settings: the other way round the folder and the plain
        // format would be wiped again.
        currentJob().log = LogState();
        currentJob().log.settings.folder = logDir_.path();
        currentJob().log.settings.html = false;
    }
    void TearDown() override {
        currentJob().log = LogState();
        currentJob().globals = EngineGlobals();
        currentJob().switches = EngineSwitches();
        // The clock and the zone source are members of the fixture, so the platform must let go of
        // them before they are destroyed.
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
        refreshLocalZone();
    }
    std::string log() { return readFile(jobLogPath(currentJob().log)); }

    // The log gets a folder apart from the files under test, so it cannot turn up among them.
    qp::test::TempDir dir_, logDir_;
    platform::ManualClock clock_;
    // Default rules have no bias, which makes local time equal to UTC and lets the tests compare
    // clock times directly.
    platform::FixedTimeZoneSource utc_{platform::ZoneRules{}};
};

// The buffer works both ways: the text in it on entry chooses the form, and the formatted date
// replaces it. It starts zeroed and at most 31 bytes are copied in, so the preset is always
// terminated.
std::string format(FILETIME ft, const char *preset = "") {
    char buffer[32] = {};
    std::string(preset).copy(buffer, sizeof buffer - 1);
    com_FormatFILETIME(ft, buffer);
    return buffer;
}

TEST_F(FileExportsTest, BuildsAndFormatsFileTimes) {
    FILETIME ft{};
    com_Create_FileTime(3, 5, 2024, 9, 7, 3, &ft);
    EXPECT_EQ(platform::toTicks(ft), kMarch5);
    EXPECT_EQ(format(ft), "03/05/2024 09:07:03");
    EXPECT_EQ(format(ft, "SpellIt"), "Mar 05, 2024 09:07:03");
    // The preset must match as a whole; a longer word that merely begins with it gives the numeric
    // form.
    EXPECT_EQ(format(ft, "SpellItNot"), "03/05/2024 09:07:03");
    // This locale puts the day before the month. It is set back to 0 below because the rows that
    // follow expect the month first.
    currentJob().globals.locale = 1036;
    EXPECT_EQ(format(ft), "05/03/2024 09:07:03");
    currentJob().globals.locale = 0;

    struct Case {
        const char *name;
        int year;
        const char *text;
    };
    // Two-digit years turn at 80: 79 is read as 2079 and 80 as 1980. For 2101 only the date falls
    // back to 1601, while the time of day is still shown.
    const Case years[] = {{"79 is 2079", 79, "01/02/2079 03:04:05"},
                          {"80 is 1980", 80, "01/02/1980 03:04:05"},
                          {"four digits", 1999, "01/02/1999 03:04:05"},
                          {"after 2100 shows 1601", 2101, "01/01/1601 03:04:05"}};
    for (const Case &c : years) {
        SCOPED_TRACE(c.name);
        com_Create_FileTime(1, 2, c.year, 3, 4, 5, &ft);
        EXPECT_EQ(format(ft), c.text);
    }
    // Holds the value of the last row. 30 February is refused without touching the output, so a
    // caller that does not check keeps the old time.
    FILETIME before = ft;
    com_Create_FileTime(2, 30, 2024, 0, 0, 0, &ft);
    EXPECT_EQ(platform::toTicks(ft), platform::toTicks(before)) << "an impossible date leaves the value";
    // The second member is the high half, so the top bit of the 64-bit count is set; such a value
    // shows the first day of 1601 instead of failing.
    EXPECT_EQ(format(FILETIME{0, 0x80000000u}), "01/01/1601 00:00:00") << "beyond conversion";
}

TEST_F(FileExportsTest, SetTimeGoesThroughThePlatformClock) {
    // The third member of SYSTEMTIME is the day of the week, so this reads as 2 January 2025,
    // 03:04:05.
    SYSTEMTIME newTime{2025, 1, 0, 2, 3, 4, 5, 0};
    EXPECT_EQ(com_SetTime(&newTime), 0);
    // A change that succeeds is made once; the repeated tries further down belong to refusals
    // only.
    EXPECT_EQ(clock_.setSystemTimeCalls(), 1);
    EXPECT_EQ(format(clock_.now()), "01/02/2025 03:04:05");

    // A clock that refuses every change and counts the tries. com_SetTime gives up after 100, logs
    // the reason as a warning and returns the code carried by the failure, here EPERM.
    struct RefusingClock : platform::ManualClock {
        int attempts = 0;
        Status setSystemTime(const SYSTEMTIME &) override {
            ++attempts;
            return Status::failure("cannot set the clock: Operation not permitted (error 1)", EPERM);
        }
    } refusing;
    platform::setClock(&refusing);
    EXPECT_EQ(com_SetTime(&newTime), EPERM);
    EXPECT_EQ(refusing.attempts, 100);
    EXPECT_NE(log().find("QP Warning: unable to set the system time: cannot set the clock: Operation not permitted"),
              std::string::npos)
        << log();
    // The refusing clock is local to this test, so the platform goes back to the fixture's clock
    // before it disappears.
    platform::setClock(&clock_);
}

TEST_F(FileExportsTest, FileDatesAndSizes) {
    const std::string file = dir_.file("dated file.txt");
    writeFile(file, "twelve bytes");
    // The year 24 is taken as 2024 by the two-digit rule, so the file gets exactly the fixture's
    // moment.
    EXPECT_EQ(com_SetFileDate(file.c_str(), 3, 5, 24, 9, 7, 3), 0);
    EXPECT_EQ(*platform::fileLastWriteTicks(file), kMarch5);
    // A missing file is also answered with 0 and is not created, so callers cannot tell from the
    // result whether a date was set.
    EXPECT_EQ(com_SetFileDate(dir_.file("missing").c_str(), 3, 5, 24, 9, 7, 3), 0);
    EXPECT_FALSE(fs::exists(dir_.file("missing")));

    // Starts at -1 so that both the 12 and the 0 given for a missing file must have been written
    // by the call.
    int size = -1;
    EXPECT_EQ(com_GetFileSize(file.c_str(), &size), 0);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(com_GetFileSize(dir_.file("missing").c_str(), &size), 1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(com_FileExists(file.c_str()), 1);
    EXPECT_EQ(com_FileExists(dir_.path().c_str()), 0) << "a folder is not a file";
    EXPECT_EQ(com_FileExists(dir_.file("missing").c_str()), 0);
}

TEST_F(FileExportsTest, CopiesReportTheirFailures) {
    const std::string source = dir_.file("Grüße source.bin");
    // More than 65535 bytes, so a length kept in 16 bits would show, and with byte values of every
    // kind, NUL among them, so treating the data as text would show too.
    std::string data(70000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    writeFile(source, data);

    // On success com_fcopy returns the number of bytes copied, but com_Unifcopy returns 0; the two
    // results must not be tested alike.
    EXPECT_EQ(com_fcopy(source.c_str(), dir_.file("copy 1").c_str()), 70000);
    EXPECT_EQ(readFile(dir_.file("copy 1")), data);
    EXPECT_EQ(com_Unifcopy(source.c_str(), dir_.file("copy 1").c_str()), 0) << "replaces the old copy";
    EXPECT_EQ(readFile(dir_.file("copy 1")), data);

    // Opening the output would empty the very file to be read, so the same path on both sides has
    // to be refused before anything is written.
    EXPECT_EQ(com_fcopy(source.c_str(), source.c_str()), -2) << "never onto itself";
    EXPECT_EQ(readFile(source), data);

    const std::string missing = dir_.file("missing");
    const std::string nowhere = dir_.file("no folder/out");
    // com_fcopy tells an unreadable input (-1) from an output that cannot be opened (-2);
    // com_Unifcopy answers -2 for both, and only its log line says which it was.
    EXPECT_EQ(com_fcopy(missing.c_str(), dir_.file("x").c_str()), -1);
    EXPECT_EQ(com_fcopy(source.c_str(), nowhere.c_str()), -2);
    EXPECT_EQ(com_Unifcopy(missing.c_str(), dir_.file("x").c_str()), -2);
    EXPECT_EQ(com_Unifcopy(source.c_str(), nowhere.c_str()), -2);
    const std::string text = log();
    // Error 2 is "no such file or directory", for the missing input as well as for the output in a
    // folder that does not exist. Searching with the line end makes sure nothing follows the
    // number.
    for (const std::string &line :
         {"QP Info: unable to open input file: " + missing + ", error=2",
          "QP Info: unable to open output file: " + nowhere + " (input " + source + "), error=2",
          "QP Warning: unable to open (unicode) input file: " + missing + ", error=2",
          "QP Warning: unable to open (unicode) output file: " + nowhere + ", error=2"})
        EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
}

TEST_F(FileExportsTest, MakesFoldersAndTestsOutputFolders) {
    struct Case {
        const char *name;
        std::string path;
        int result;
    };
    const std::string base = dir_.path();
    // The rows depend on their order: the second expects -1 because the first has just made that
    // folder. Missing parents are made on the way, and a closing slash does no harm.
    const Case cases[] = {
        {"nested with blanks, dots and UTF-8", base + "a b/c.d/Grüße", 0},
        {"again: exists", base + "a b/c.d/Grüße", -1},
        {"trailing slash", base + "x/y/", 0},
        {"too long", base + std::string(600, 'z'), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(com_mkdir(c.path.c_str()), c.result);
    }
    EXPECT_TRUE(fs::is_directory(base + "a b/c.d/Grüße"));
    EXPECT_TRUE(fs::is_directory(base + "x/y"));

    const std::string folder = base + "a b/c.d/Grüße/";
    writeFile(folder + "test.tmp", "keep me");
    // With flag 1 the path is the folder itself. With flag 0 it is the path of an output file
    // whose folder is tested, so a path that ends in a slash is refused for want of a name.
    EXPECT_EQ(com_ValidateOutputDir(folder.c_str(), 1), 1);
    EXPECT_EQ(readFile(folder + "test.tmp"), "keep me") << "an existing file is never touched";
    EXPECT_EQ(com_ValidateOutputDir((folder + "out.eml").c_str(), 0), 1);
    EXPECT_EQ(com_ValidateOutputDir(folder.c_str(), 0), 0) << "flag 0 needs a file name";
    EXPECT_EQ(com_ValidateOutputDir((base + "nowhere/").c_str(), 1), 0);
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "test.tmp") << "no probe is left behind";
}

TEST_F(FileExportsTest, FindsTextsInFiles) {
    const std::string file = dir_.file("find.txt");
    // The text goes on well past "the hit", so that the 20 bytes read after a hit exist and the
    // 80-byte context has to drop its oldest bytes.
    writeFile(file, "Header: aaab\r\nLine two\tend of the file, which goes on for a while after the hit"
                    " and then some more so that the ring is full");
    struct Case {
        const char *name, *text;
        int caseFlag, found;
    };
    // In "aaab" the search for "aab" fails at the third "a" and must keep the two it already has;
    // starting afresh there would miss the hit. An empty search text finds nothing.
    const Case cases[] = {
        {"in a failed partial match", "aab", 1, 1},
        {"case ignored", "HEADER: AAAB", 0, 1},
        {"case kept", "HEADER", 1, 0},
        {"CR skipped, LF a blank", "aaab Line", 1, 1},
        {"tab is not a blank", "two end", 1, 0},
        {"absent", "zzz", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char context[QP_FIND_CONTEXT_BUFFER] = "untouched";
        EXPECT_EQ(com_Find_String(file.c_str(), c.text, context, c.caseFlag), c.found);
    }
    char context[QP_FIND_CONTEXT_BUFFER];
    ASSERT_EQ(com_Find_String(file.c_str(), "aab", context, 1), 1);
    // CR, LF and tab each appear as a dot, so the CR is in the context although the comparison
    // skips it. The part after the hit, from the two dots to "th", is 20 bytes long.
    EXPECT_STREQ(context, "Header: aaab..Line two.end of th") << "the bytes read, 20 after the hit";
    ASSERT_EQ(com_Find_String(file.c_str(), "the hit", context, 1), 1);
    // The 80 bytes are the 60 that end with the hit and the 20 read after it; all earlier text has
    // fallen out.
    EXPECT_STREQ(context, "two.end of the file, which goes on for a while after the hit and then some more ")
        << "the last 80 bytes";
    EXPECT_EQ(com_Find_String(dir_.file("missing").c_str(), "a", context, 0), 0);
}

TEST_F(FileExportsTest, LoadsLanguageTexts) {
    currentJob().globals.systemDir = dir_.path();
    // A key stands on a line of its own and its text runs to the next key. The second
    // [EWS:gAttendee] entry is there to show that the first one wins.
    writeFile(dir_.file("local.lex"), "[EWS:gAttendee]\r\nAttendees;Accepted\r\n"
                                      "second line\r\n[EWS:gInviteeMsg]\r\nYou are invited.\r\n"
                                      "[EWS:gAttendee]\r\nignored second entry\r\n");
    // The buffer goes in with a default text, which survives when the key or the file is missing.
    // `size` is the limit told to the export, not the real size of the array.
    auto load = [](const char *key, int size) {
        char text[64] = "built-in";
        com_LoadLanguage(key, text, size);
        return std::string(text);
    };
    EXPECT_EQ(load("[EWS:gAttendee]", 64), "Attendees;Accepted\nsecond line\n");
    EXPECT_EQ(load("[EWS:gInviteeMsg]", 64), "You are invited.\n");
    EXPECT_EQ(load("[EWS:gattendee]", 64), "built-in") << "keys are compared exactly";
    EXPECT_EQ(load("[EWS:gMissing]", 64), "built-in");
    // The first line takes 19 bytes with its LF, so it needs a size of 20 to leave room for the
    // NUL. The second adds 12, making 31, and needs 32. The key was found, so the default text is
    // gone even when no line fits.
    EXPECT_EQ(load("[EWS:gAttendee]", 19), "") << "a line that would reach the size is not taken";
    EXPECT_EQ(load("[EWS:gAttendee]", 20), "Attendees;Accepted\n");
    EXPECT_EQ(load("[EWS:gAttendee]", 31), "Attendees;Accepted\n");
    EXPECT_EQ(load("[EWS:gAttendee]", 32), "Attendees;Accepted\nsecond line\n");
    currentJob().globals.systemDir = dir_.file("elsewhere/");
    EXPECT_EQ(load("[EWS:gAttendee]", 64), "built-in") << "no file";
}

TEST_F(FileExportsTest, MakesTimeNames) {
    char path[QP_PATH_BUFFER], name[QP_PATH_BUFFER];
    const std::string folder = dir_.file("msg dir");
    ASSERT_EQ(com_mkdir(folder.c_str()), 0);
    EXPECT_EQ(com_Make_Unique_Fname(folder.c_str(), path, name, ".msg"), 0);
    // The clock stands at 09:07:03, and the name is 9, 7 and 3 without leading zeros, followed by
    // a 0. Once that file exists the last number goes up to 1.
    EXPECT_STREQ(name, "9730.msg");
    EXPECT_EQ(std::string(path), folder + "/9730.msg");
    writeFile(path, "");
    EXPECT_EQ(com_Make_Unique_Fname((folder + "/").c_str(), path, name, ".msg"), 0);
    EXPECT_STREQ(name, "9731.msg");
}

TEST_F(FileExportsTest, SmartRenameMovesPartsWithoutOverwriting) {
    const std::string work = dir_.path();
    const std::string detach = dir_.file("detach dir/");
    ASSERT_EQ(com_mkdir(detach.c_str()), 0);
    // Two names are taken beforehand, with contents that would show an overwriting; they are read
    // again after the loop.
    writeFile(detach + "report.pdf", "older file");
    writeFile(detach + "notes", "older file");

    struct Case {
        const char *name, *partName, *expected;
    };
    // A number goes before the extension, and the dot stays even if there is none: "notes" becomes
    // "notes2.". A dot at the start and each slash turn into "-", so "../../etc/passwd" ends up as
    // one plain name inside the folder.
    const Case cases[] = {
        {"free name", "Grüße Übersicht.xlsx", "Grüße Übersicht.xlsx"},
        {"taken name gets a number", "report.pdf", "report2.pdf"},
        {"taken name without extension", "notes", "notes2."},
        {"leading dot", ".hidden", "-hidden"},
        {"folder parts cannot climb out", "../../etc/passwd", "-.-..-etc-passwd"},
        {"bad characters", "a:b*c?.txt", "a-b-c-.txt"},
    };
    int partNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shortName = "PRT00101" + std::to_string(partNumber++) + ".TMP";
        // Each part file holds the name of its row, so reading the result proves that this very
        // file was moved.
        writeFile(work + shortName, c.name);
        char out[QP_PATH_BUFFER];
        EXPECT_EQ(com_Smart_Rename(c.partName, work.c_str(), detach.c_str(), shortName.c_str(), out), 1);
        EXPECT_EQ(std::string(out), detach + c.expected);
        EXPECT_EQ(readFile(out), c.name);
        EXPECT_FALSE(fs::exists(work + shortName)) << "the part file is removed";
    }
    EXPECT_EQ(readFile(detach + "report.pdf"), "older file");
    EXPECT_EQ(readFile(detach + "notes"), "older file");
    EXPECT_NE(log().find("debug2: com_Smart_Rename: partname=report.pdf, dirname=" + work), std::string::npos);

    writeFile(work + "PRT00201.TMP", "kept");
    char out[QP_PATH_BUFFER];
    // Without a target folder the answer is 0 and `out` names the part file where it still lies,
    // so the caller has a usable path in both cases.
    EXPECT_EQ(com_Smart_Rename("x.pdf", work.c_str(), (work + "no such dir/").c_str(), "PRT00201.TMP", out), 0);
    EXPECT_EQ(std::string(out), work + "PRT00201.TMP");
    EXPECT_EQ(readFile(work + "PRT00201.TMP"), "kept") << "a failed copy keeps the part file";
}

TEST_F(FileExportsTest, NamesItemFiles) {
    auto record = std::make_unique<MessageRecord>();
    ItemFields &fields = record->Fields;
    qp::record::setText(fields.Subject, "Re: Lunch/Dinner?");
    qp::record::setText(fields.SenderName, "Ann Lee");
    qp::record::setText(fields.UID, "uid:42/7");
    fields.MessageDate = qp::record::fileTime(kMarch5);
    const std::string folder = dir_.file("Mail Items");
    ASSERT_EQ(com_mkdir(folder.c_str()), 0);

    // Joins result and path into one text, so a single comparison checks both. On failure the path
    // must come back empty, which the preset word would reveal.
    auto name = [&](const std::string &inFolder) {
        char path[QP_PATH_BUFFER] = "untouched";
        int result = com_UniqueFname(record.get(), inFolder.c_str(), "eml", path);
        return std::to_string(result) + " " + std::string(path);
    };
    struct Case {
        const char *name;
        bool useUid, chooseParts;
        const char *parts, *expected;
    };
    // The letters choose the parts: D the date, T the time, N the sender, S the subject, joined by
    // " - ". Characters such as "/", ":" and "?" become "-" in each of them, the UID included.
    const Case cases[] = {
        {"subject", false, false, "", "Re- Lunch-Dinner-.eml"},
        {"uid under /D205", true, false, "", "uid-42-7.eml"},
        {"date, sender, subject under /D75", false, true, "DNS", "2024-03-05 - Ann Lee - Re- Lunch-Dinner-.eml"},
        {"time and subject", false, true, "TS", "09-07 - Re- Lunch-Dinner-.eml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All three switches are set in every row, so nothing is left over from the row before.
        currentJob().switches.d205 = c.useUid;
        currentJob().switches.uniqueNameChoice = c.chooseParts;
        currentJob().switches.uniqueNameParts = c.parts;
        EXPECT_EQ(name(folder + "/"), "0 " + folder + "/" + c.expected);
    }
    currentJob().switches = EngineSwitches();
    writeFile(folder + "/Re- Lunch-Dinner-.eml", "");
    writeFile(folder + "/Re- Lunch-Dinner-(2).eml", "");
    // The plain name and (2) are taken, so numbering, which begins at 2, arrives at (3).
    EXPECT_EQ(name(folder), "0 " + folder + "/Re- Lunch-Dinner-(3).eml") << "numbers while taken";
    writeFile(folder + "/Re- Lunch-Dinner-(3).eml", "");
    EXPECT_EQ(name(folder), "0 " + folder + "/Re- Lunch-Dinner-(4).eml") << "on after the last number taken";
    std::remove((folder + "/Re- Lunch-Dinner-(2).eml").c_str());
    std::remove((folder + "/Re- Lunch-Dinner-(3).eml").c_str());
    // The plain name is still taken, but (2) and (3) are free again. The answer (2) shows that the
    // files present decide, not just the last number given out.
    EXPECT_EQ(name(folder), "0 " + folder + "/Re- Lunch-Dinner-(2).eml") << "numbers freed are taken again";

    // The date is the item's local time under the job's zone rules.
    platform::ZoneRules plusOne;
    // The bias is the minutes to add to local time to get UTC, so -60 lies one hour ahead: 09:07
    // UTC becomes "10-07".
    plusOne.bias = -60;
    platform::FixedTimeZoneSource zone{plusOne};
    platform::setTimeZoneSource(&zone);
    refreshLocalZone();
    currentJob().switches.uniqueNameChoice = true;
    currentJob().switches.uniqueNameParts = "T";
    EXPECT_EQ(name(folder), "0 " + folder + "/10-07.eml");

    // Under /D75 sender and subject are cut until folder and name fit 240 bytes.
    currentJob().switches.uniqueNameParts = "NS";
    qp::record::setText(fields.SenderName, std::string(63, 's'));
    qp::record::setText(fields.Subject, std::string(254, 'u'));
    // Drops the "0 " that the helper puts in front, leaving the path. The limit of 240 bytes is
    // measured without the extension, hence the subtraction below.
    std::string cut = name(folder).substr(2);
    EXPECT_LE(cut.size() - std::string(".eml").size(), 240u) << cut;
    EXPECT_EQ(cut.rfind(folder + "/sssss", 0), 0u) << cut;
    // A folder path that is already over the limit leaves nothing to cut, so the call answers 1
    // with an empty path.
    EXPECT_EQ(name(dir_.file(std::string(250, 'f'))), "1 ") << "no room for a name";
}

} // namespace
} // namespace qp::engine
