// The numbered global settings, run-time changes, the extended error, the
// system-folder path rule and the scrambled text form, through the exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/job/engine_job.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/utilities/scramble.h"
#include "qp/com_job.h"

namespace qp::engine {
namespace {

class GlobalSlotsTest : public test::EngineTest {
protected:
    // com_GetGlobal's integer result and text.
    std::pair<int, std::string> get(int slot) {
        // The buffer starts with "junk" so that a slot without text must write an empty string;
        // leaving the buffer alone would fail the comparison.
        char buffer[1024] = "junk";
        int value = com_GetGlobal(slot, buffer);
        return {value, buffer};
    }
};

TEST_F(GlobalSlotsTest, SlotsReadTheJobValues) {
    EngineGlobals &g = currentJob().globals;
    g.exeDir = "/opt/qp/bin/";
    g.workDir = "/tmp/work/";
    g.systemDir = "/var/lib/quorvane/";
    g.timeZoneBias = 300;
    g.daylightBias = -60;
    g.convertFrom = 22;
    g.convertTo = 36;
    g.proxy = "host=proxy;port=8080";
    g.timeZoneCity = "America/New_York";
    g.detachDir = "/srv/att/";
    g.maxMessageSize = 25600;
    g.targetDir = "/srv/out/";
    g.vaultMode = 1;
    currentJob().log.settings.folder = "/srv/logs/";
    currentJob().log.settings.name = "qplog.html";
    currentJob().log.errorCount = 4;
    currentJob().log.warningCount = 9;

    // Slot 3 joins two values with the daylight bias first, and slot 11 joins log folder and file
    // name. Numeric slots also empty the text, text slots return 0, and slots with nothing to
    // read, -1 included, give 0 and an empty text.
    struct Row {
        int slot;
        int number;
        const char *text;
    } rows[] = {
        {1, 0, "/opt/qp/bin/"},
        {2, 0, "/srv/logs/"},
        {3, 0, "-60 300"},
        {4, 22, ""},
        {5, 36, ""},
        {6, 0, "/tmp/work/"},
        {7, 0, "host=proxy;port=8080"},
        {8, 0, "America/New_York"},
        {9, 0, ""},
        {10, 0, "/var/lib/quorvane/"},
        {11, 0, "/srv/logs/qplog.html"},
        {12, 4, ""},
        {13, 9, ""},
        {14, 0, "/srv/att/"},
        {15, 25600, ""},
        {16, 0, "/srv/out/"},
        {17, 1, ""},
        {18, 0, ""},
        {20, 0, ""},
        {31, 0, ""},
        {-1, 0, ""},
    };
    for (const auto &row : rows) {
        auto [number, text] = get(row.slot);
        EXPECT_EQ(number, row.number) << "slot " << row.slot;
        EXPECT_EQ(text, row.text) << "slot " << row.slot;
    }
    // A numeric slot can be read without a text buffer.
    EXPECT_EQ(com_GetGlobal(12, nullptr), 4);
}

TEST_F(GlobalSlotsTest, SlotsSetTheirValues) {
    // Reading and writing the same number can reach different values. Slot 12 sets the converter
    // switch but reads the error count.
    com_SetGlobal(12, 1, nullptr);
    EXPECT_TRUE(currentJob().switches.rtfConverter);
    EXPECT_EQ(get(12).first, 0) << "slot 12 reads the error count, not the converter";
    // Slot 13 is split in the same way: it sets failedCount, while reading it gives the log's
    // warning count. The check therefore looks at the field and not at get(13).
    com_SetGlobal(13, 7, nullptr);
    EXPECT_EQ(currentJob().globals.failedCount, 7);
    com_SetGlobal(15, 4096, nullptr);
    EXPECT_EQ(get(15).first, 4096);
    com_SetGlobal(16, 0, "/srv/mailfiles/");
    EXPECT_EQ(get(16).second, "/srv/mailfiles/");
    com_SetGlobal(17, 1, nullptr);
    EXPECT_EQ(get(17).first, 1);
    com_SetGlobal(18, 0, "ann@example.org");
    com_SetGlobal(19, 0, "ann@example.net");
    EXPECT_EQ(currentJob().globals.sourceAddress, "ann@example.org");
    EXPECT_EQ(currentJob().globals.targetAddress, "ann@example.net");
    // The address just set through slot 18 is not readable through it.
    EXPECT_EQ(get(18), (std::pair<int, std::string>{0, ""}));
    com_SetGlobal(21, 1, nullptr);
    EXPECT_EQ(currentJob().globals.translationDebug, 1);
    // Slot 25 lands in element 5 of objectCounts.
    com_SetGlobal(25, 11, nullptr);
    EXPECT_EQ(currentJob().globals.objectCounts[5], 11);
    com_SetGlobal(26, 1500, nullptr);
    EXPECT_FLOAT_EQ(currentJob().globals.totalKB, 1500.0f);
    com_SetGlobal(27, 0, "EWS");
    com_SetGlobal(28, 0, "GMAIL");
    com_SetGlobal(29, 0, "ann");
    EXPECT_EQ(currentJob().globals.sourceDescription, "EWS");
    EXPECT_EQ(currentJob().globals.targetDescription, "GMAIL");
    EXPECT_EQ(currentJob().globals.userName, "ann");
    com_SetGlobal(30, 2048, nullptr);
    EXPECT_EQ(currentJob().globals.fileKBTransferred, 2048u);
    // A negative count must not be stored; the value is still 0 before the valid 5 is set.
    com_SetGlobal(31, -5, nullptr);
    EXPECT_EQ(currentJob().globals.messagesOutOfRange, 0);
    com_SetGlobal(31, 5, nullptr);
    EXPECT_EQ(currentJob().globals.messagesOutOfRange, 5);
    // An unknown slot is accepted quietly; the call only has to return.
    com_SetGlobal(99, 5, "nothing");

    // Slot 20: a log path; the log becomes plain text.
    com_SetGlobal(20, 0, "/srv/jobs/12/run.txt");
    EXPECT_EQ(get(2).second, "/srv/jobs/12/");
    EXPECT_EQ(currentJob().log.settings.name, "run.txt");
    EXPECT_FALSE(currentJob().log.settings.html);
    // A name without a slash empties the folder set just before, and slot 11 then gives the bare
    // name.
    com_SetGlobal(20, 0, "bare.txt");
    EXPECT_EQ(get(2).second, "");
    EXPECT_EQ(get(11).second, "bare.txt");
}

TEST_F(GlobalSlotsTest, OverlongTextIsRefused) {
    currentJob().log.settings.html = false;
    com_SetGlobal(29, 0, "ann");
    // The text is one character over the limit of 1023, which with its NUL fills a 1024-byte
    // buffer. It is refused as a whole, not cut, so "ann" stays.
    com_SetGlobal(29, 0, std::string(1024, 'n').c_str());
    EXPECT_EQ(currentJob().globals.userName, "ann");
    com_Reconfigure(1, 0, std::string(2000, 'd').c_str());
    EXPECT_EQ(currentJob().globals.detachDir, "");
    // Each refusal counts as one error, the one through com_SetGlobal and the one through
    // com_Reconfigure.
    EXPECT_EQ(currentJob().log.errorCount, 2);
    EXPECT_NE(logText().find("QP Error: global setting 29: a text of 1024 characters is longer than the 1023 allowed"),
              std::string::npos);
}

TEST_F(GlobalSlotsTest, AlternativeDetachFolder) {
    currentJob().log.settings.html = false;
    currentJob().switches.alternativeDetachFolder = dir_.path() + "att/dyn/";
    // While the alternative folder is set, it wins over the text passed for slot 14. The folder is
    // created on the way, including its missing parent att.
    com_SetGlobal(14, 5, "ignored");
    EXPECT_EQ(get(14).second, dir_.path() + "att/dyn/");
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "att/dyn"));

    // A plain file stands where a parent folder is needed, so creating the directory must fail.
    // The detach folder then becomes empty and does not keep the earlier one.
    qp::test::writeFile(dir_.path() + "file", "x");
    currentJob().switches.alternativeDetachFolder = dir_.path() + "file/sub/";
    com_SetGlobal(14, 0, nullptr);
    EXPECT_EQ(get(14).second, "");
    auto lines = logLines();
    // Stops the test before the indexing below could run past the end of a short log.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "QP Info: now writing attachments to " + dir_.path() + "att/dyn/");
    EXPECT_EQ(lines[1], "QP Error: unable to create /DETACH directory");
    EXPECT_EQ(lines[2], "QP Info: now writing attachments to ");
}

TEST_F(GlobalSlotsTest, Reconfigure) {
    com_Reconfigure(1, 0, "/srv/att2/");
    EXPECT_EQ(currentJob().globals.detachDir, "/srv/att2/");
    com_Reconfigure(2, 0, "renamed.txt");
    EXPECT_EQ(currentJob().log.settings.name, "renamed.txt");
    com_Reconfigure(3, 1, nullptr);
    EXPECT_EQ(currentJob().globals.messageTextConversion, 1);
    // Logging is switched off first to show that setting the log folder turns it on again.
    currentJob().log.settings.enabled = false;
    com_Reconfigure(4, 0, "/srv/logs2/");
    EXPECT_TRUE(currentJob().log.settings.enabled);
    EXPECT_EQ(currentJob().log.settings.folder, "/srv/logs2/");
    currentJob().parameters.tokens = {"/DEBUG"};
    // The text is percent-decoded, %41 being "A", and added after the tokens already there.
    com_Reconfigure(7, 0, "/x%41");
    EXPECT_EQ(currentJob().parameters.tokens, (std::vector<std::string>{"/DEBUG", "/xA"}));
    com_Reconfigure(8, 3, nullptr);
    EXPECT_EQ(currentJob().globals.skippedCount, 3);
    EXPECT_EQ(com_Reconfigure(5, 1, "x"), 0);
}

TEST_F(GlobalSlotsTest, ExtendedErrorIsTakenOnce) {
    EXPECT_EQ(com_IsForensic(), 0);
    com_SetExtendedError(305, 110, "connection timed out");
    int detail = -1;
    char text[1024] = "junk";
    // Reading hands over code, detail and text and clears all three, so the second call finds 0, 0
    // and an empty text.
    EXPECT_EQ(com_GetExtendedError(&detail, text), 305);
    EXPECT_EQ(detail, 110);
    EXPECT_STREQ(text, "connection timed out");
    EXPECT_EQ(com_GetExtendedError(&detail, text), 0);
    EXPECT_EQ(detail, 0);
    EXPECT_STREQ(text, "");

    // An overlong error text is cut to 1023 characters, where the global settings refuse one. The
    // code must still get through.
    com_SetExtendedError(401, 0, std::string(2000, 'e').c_str());
    EXPECT_EQ(com_GetExtendedError(&detail, text), 401);
    EXPECT_EQ(std::string(text), std::string(1023, 'e'));
}

TEST_F(GlobalSlotsTest, AddSystemDir) {
    currentJob().globals.systemDir = "/var/lib/quorvane/";
    char path[512] = "md5.dat";
    // The result is 1 when the folder was put in front. The second call finds it already there,
    // returns 0 and does not add it twice.
    EXPECT_EQ(com_AddSystemDir(path), 1);
    EXPECT_STREQ(path, "/var/lib/quorvane/md5.dat");
    EXPECT_EQ(com_AddSystemDir(path), 0);
    EXPECT_STREQ(path, "/var/lib/quorvane/md5.dat");

    // A result of more than 511 characters is refused and the path stays.
    currentJob().log.settings.html = false;
    // The folder has 18 characters, so the joined path would need 518, more than the 512-byte
    // buffer can hold with its NUL.
    std::string name(500, 'n');
    std::snprintf(path, sizeof path, "%s", name.c_str());
    EXPECT_EQ(com_AddSystemDir(path), 0);
    EXPECT_EQ(std::string(path), name);
    EXPECT_EQ(currentJob().log.errorCount, 1);
}

TEST(Scramble, RoundTripsAnyBytesAndKnownForms) {
    // The change is made in place. An empty text still gets the "~" mark, so the buffer needs room
    // beyond the text itself.
    char text[16] = "";
    encrypt2(1, text);
    EXPECT_STREQ(text, "~");

    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t length : {1u, 25u, 26u, 27u, 300u, 4095u}) {
        std::string original(length, '\0');
        for (auto &c : original)
            c = static_cast<char>(1 + random() % 255); // C texts hold no NUL
        // The scrambled form needs one "~", two hex digits for each byte and a NUL, so 300 bytes
        // take 602. The vector starts zeroed, which also ends the copied original with a NUL.
        std::vector<char> buffer(2 * length + 2);
        std::copy(original.begin(), original.end(), buffer.begin());
        encrypt2(1, buffer.data());
        std::string scrambled = buffer.data();
        ASSERT_EQ(scrambled.size(), 1 + 2 * length);
        EXPECT_EQ(scrambled.find_first_not_of("~0123456789abcdef"), std::string::npos);
        encrypt2(0, buffer.data());
        EXPECT_EQ(std::string(buffer.data()), original) << length;
    }
    // Three bytes become the mark and six digits. A fixed pair is needed because a round trip
    // alone would still pass if both directions changed together.
    EXPECT_EQ(scrambleText("hwa"), "~6f7474");
    EXPECT_EQ(UnscrambleHex("~6f7474"), "hwa");
    // The 4000 digits stand for 2000 bytes, but the result ends at the limit.
    EXPECT_EQ(UnscrambleHex("~" + std::string(4000, '7')).size(), kUnscrambleHexLimit);
    // The digits split into "6f" and a lone "7", which makes two bytes.
    EXPECT_EQ(unscrambleText("~6f7").size(), 2u) << "an odd last digit is read alone";
}

} // namespace
} // namespace qp::engine
