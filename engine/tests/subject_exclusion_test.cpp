// The skip-subjects list of /SKIPSUBS: loading at job start and
// com_ExcludeSubject.
#include <gtest/gtest.h>

#include <string>

#include "engine/tests/translation_fixture.h"

namespace qp::engine {
namespace {

using SubjectExclusion = test::TranslationTest;

// A subject is excluded when it begins with an entry, letter case ignored. The file has six lines
// but gives four entries: the blank line and the one-letter line X are dropped.
TEST_F(SubjectExclusion, PrefixesFromTheListFile) {
    std::string path = dir_.path() + "subjects.txt";
    // The byte-order mark must not become part of the first entry, or "Re: lunch" would not match.
    // An entry ends at its three stars, so "[spam]*** more text" works as "[spam]".
    qp::test::writeFile(path, "\xEF\xBB\xBFRe: ***\r\n"
                              "X\r\n"
                              "\r\n"
                              "Weekly report\r\n"
                              "\xEF\xBC\xB2"
                              "eport\r\n" // begins with a full-width R, not a byte-order mark
                              "[spam]*** more text");
    startJob("/SKIPSUBS^" + path);
    EXPECT_EQ(logLinesStarting("Loaded "),
              std::vector<std::string>{"Loaded 4 entries from skip subjects file " + path});

    struct Case {
        const char *subject;
        int result;
    };
    // "Weekly" is shorter than its entry, and "Fwd: Re: lunch" has the entry in the middle, so
    // neither is excluded.
    const Case cases[] = {
        {"Re: lunch", 1},
        {"RE: Lunch", 1},
        {"Fwd: Re: lunch", 0},
        {"weekly REPORT for March", 1},
        {"Weekly", 0},
        {"\xEF\xBC\xB2"
         "eport 5",
         1},
        {"[SPAM] buy now", 1},
        {"X marks the spot", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(com_ExcludeSubject(c.subject), c.result) << c.subject;
}

// With nothing before the stars the prefix is empty, which fits any subject that has text; an
// empty subject is still let through.
TEST_F(SubjectExclusion, StarsAloneMatchEverySubject) {
    std::string path = dir_.path() + "subjects.txt";
    qp::test::writeFile(path, "***\n");
    startJob("/SKIPSUBS^" + path);
    EXPECT_EQ(com_ExcludeSubject("anything"), 1);
    EXPECT_EQ(com_ExcludeSubject(""), 0);
}

TEST_F(SubjectExclusion, DefaultFileMissingFileAndNoSwitch) {
    std::filesystem::create_directories(sys());
    qp::test::writeFile(sys() + "skipsubs.txt", "Out of office\n");
    // /DEBUG is a switch and not a path, so /SKIPSUBS has no value here and the default file in
    // the system folder is read.
    startJob("/SKIPSUBS^/DEBUG");
    EXPECT_EQ(logLinesStarting("Loaded "),
              std::vector<std::string>{"Loaded 1 entries from skip subjects file " + sys() + "skipsubs.txt"});
    EXPECT_EQ(com_ExcludeSubject("Out of office: back Monday"), 1);

    // A second job start has to drop the entries of the first, which would still match here.
    startJob("");
    EXPECT_EQ(com_ExcludeSubject("Out of office: back Monday"), 0) << "the list is loaded only with /SKIPSUBS";

    std::string missing = dir_.path() + "none.txt";
    startJob("/SKIPSUBS^" + missing);
    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QP Info: Unable to open Exclude Subjects file '" + missing + "'"),
              lines.end());
    EXPECT_EQ(com_ExcludeSubject("Out of office"), 0);
}

TEST_F(SubjectExclusion, ListIsCutAtItsLimit) {
    std::string path = dir_.path() + "subjects.txt";
    std::string text;
    // The loop writes one line more than the limit. The "!" closes each number: without it the
    // entry "Subject 1" would also match "Subject 1000" and hide the cut.
    for (std::size_t i = 0; i <= kMaxSkipSubjects; ++i)
        text += "Subject " + std::to_string(i) + "!\n";
    qp::test::writeFile(path, text);
    SkipSubjects list;
    loadSkipSubjects(list, path);
    EXPECT_EQ(list.entries.size(), kMaxSkipSubjects);
    EXPECT_TRUE(subjectExcluded(list, "subject 999!"));
    EXPECT_FALSE(subjectExcluded(list, "Subject 1000!"));
}

} // namespace
} // namespace qp::engine
