// Folder-name maps: com_FMLookup, and the contact/calendar map of /CCMAP as
// job start loads it and com_ConCalMap applies it.
#include <gtest/gtest.h>

#include <string>

#include "engine/tests/translation_fixture.h"

namespace qp::engine {
namespace {

using FolderMap = test::TranslationTest;

// The buffer starts as "untouched", so a call that leaves it alone shows up in the returned text
// and not as a lucky match. The result code is checked in here, which lets callers compare the
// text alone.
std::string mapped(const char *folder, int expectedResult) {
    char out[QP_FOLDER_NAME_BUFFER] = "untouched";
    EXPECT_EQ(com_ConCalMap(folder, out), expectedResult) << folder;
    return out;
}

TEST_F(FolderMap, ContactCalendarMapFromJobStart) {
    std::string path = dir_.path() + "ccmap.txt";
    // The file mixes CRLF, LF and a last line with no line end. All five lines count as loaded,
    // even the one without a comma, which then maps nothing.
    qp::test::writeFile(path, "Contacts,Kontakte\r\n"
                              "Calendar, Kalender\r\n"
                              "NoComma\r\n"
                              "Tasks,  Aufgaben\n"
                              "Shared^Team,Team Calendar");
    startJob("/CCMAP^" + path);
    EXPECT_EQ(logLinesStarting("Loaded "), std::vector<std::string>{"Loaded 5 entries from contact/calendar map"});

    struct Case {
        const char *folder;
        int result;
        const char *out;
    };
    // Names match by exact case, and a name without a match comes back unchanged with 0. One blank
    // after the comma is dropped: " Kalender" gives "Kalender", while the two blanks before
    // Aufgaben leave one.
    const Case cases[] = {
        {"Contacts", 1, "Kontakte"}, {"Calendar", 1, "Kalender"},
        {"calendar", 0, "calendar"}, {"NoComma", 0, "NoComma"},
        {"Tasks", 1, " Aufgaben"},   {"Shared^Team", 1, "Team Calendar"},
        {"Inbox", 0, "Inbox"},       {"", 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mapped(c.folder, c.result), c.out) << c.folder;

    startJob("");
    EXPECT_EQ(mapped("Contacts", 0), "Contacts") << "the next job starts without the map";
}

TEST_F(FolderMap, LoadLimitsAndMissingFile) {
    std::string path = dir_.path() + "ccmap.txt";
    std::string text;
    // Loading stops at 100 entries, so Folder101 and the overlong line after it are not in the
    // map.
    for (int i = 1; i <= 101; ++i)
        text += "Folder" + std::to_string(i) + ",New" + std::to_string(i) + "\r\n";
    text += std::string(600, 'x') + ",long\r\n";
    qp::test::writeFile(path, text);
    startJob("/CCMAP^" + path);
    EXPECT_EQ(logLinesStarting("Loaded "), std::vector<std::string>{"Loaded 100 entries from contact/calendar map"});
    EXPECT_EQ(mapped("Folder100", 1), "New100");
    EXPECT_EQ(mapped("Folder101", 0), "Folder101");

    startJob("/CCMAP^" + dir_.path() + "missing.txt");
    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QP Warning: Unable to open Contact/Calendar folder map"),
              lines.end());
    // Folder1 was mapped by the job before, so getting it back unchanged shows that a failed load
    // leaves no old entries behind.
    EXPECT_EQ(mapped("Folder1", 0), "Folder1");
}

TEST_F(FolderMap, LongLinesAreCut) {
    ContactCalendarMap map;
    std::string path = dir_.path() + "ccmap.txt";
    // The line has 604 characters. It must stay one entry cut to the limit, with the rest not
    // turning into a second entry.
    qp::test::writeFile(path, "Old," + std::string(600, 'n') + "\n");
    loadContactCalendarMap(map, path);
    ASSERT_EQ(map.lines.size(), 1u);
    EXPECT_EQ(map.lines[0].size(), kMaxContactCalendarMapLine);
}

TEST_F(FolderMap, FMLookupGivesTheNameBack) {
    char out[QP_FOLDER_NAME_BUFFER] = "untouched";
    EXPECT_EQ(com_FMLookup("Inbox^Projects", out), 0);
    EXPECT_STREQ(out, "Inbox^Projects");
}

} // namespace
} // namespace qp::engine
